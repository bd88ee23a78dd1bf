/*
 * Starts the main window against prepared settings and scratch folders, and checks which folder
 * the music library ends up in. A test writes the settings, installs the answers for the message
 * box and the folder prompt, and then calls makeWindow(). The window's constructor settles the
 * location before it returns, so the answers must be in place before that call. The outcome is
 * then read from the settings in memory, the settings file and LibraryManager. These outlive a
 * single test, so init() and cleanup() clear what the previous one left.
 */
#include <memory>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "RavixTest.h"
#include "core/CommandLineArgs.h"
#include "core/FileLogger.h"
#include "core/SettingsManager.h"
#include "library/LibraryManager.h"
#include "ui/main/MainWindow.h"
#include "ui/main/StartupSteps.h"

namespace {

// Lies under the test environment's own configuration folder.
QString perUserSettingsFile()
{
    return RavixTest::testEnvironment().configHome() + QStringLiteral("/RAVIX/RAVIX.ini");
}

QString storedTrackStorePath()
{
    // Opens the file anew instead of asking SettingsManager, which shows that a value was really
    // saved. A missing key reads as an empty string.
    QSettings file(perUserSettingsFile(), QSettings::IniFormat);
    return file.value(QStringLiteral("Player/trackStorePath")).toString();
}

QAbstractButton* buttonWithText(QMessageBox* box, const QString& text)
{
    // The text must match in full, including the dots of "Locate library...". Null means that the
    // box has no such button.
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

// A small SQLite database with one row, as an old library left it.
bool writeDatabase(const QString& path, const QString& value)
{
    bool isWritten = false;
    {
        // The inner block ends the lives of the connection and the query before removeDatabase(),
        // because Qt requires that nothing still uses a connection when it is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old-library"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            // CREATE TABLE fails if the table is already there, so the path must not hold a
            // database written earlier by this function.
            isWritten = query.exec(QStringLiteral("CREATE TABLE marker (value TEXT)")) &&
                        query.exec(QStringLiteral("INSERT INTO marker VALUES ('%1')").arg(value));
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old-library"));
    return isWritten;
}

// Returns an empty string if the file cannot be opened, has no marker table or has no row. SQLite
// creates a missing file when it opens it, so a test for existence has to come before this call.
QString databaseValue(const QString& path)
{
    QString value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("read-library"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT value FROM marker"), db);
            if (query.next()) {
                value = query.value(0).toString();
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("read-library"));
    return value;
}

} // namespace

// Where the music library lives, decided by the main window's start before anything opens it.
class MainWindowLibraryLocationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void missingFolderAsksUntilItIsBack();
    void locatedFolderIsStoredAbsolute();
    void startNewLibraryMakesTheDefaultFolder();
    void emptySettingMakesTheDefaultFolderWithoutAsking();
    void regularFileCountsAsMissing();
    void uncreatableNewLibraryAsksAgain();
    void oldDatabaseIsCopiedOnce_data();
    void oldDatabaseIsCopiedOnce();
    void instanceDirectoryIsTheDatabaseFolder();

private:
    void makeWindow(const CommandLineArgs& args = CommandLineArgs());
    // Only names the path. Neither of its two levels exists until a test creates them.
    QString missingFolder() const { return m_dir->filePath(QStringLiteral("external drive/RAVIX Library")); }

    // Deletes its folder when destroyed. It is declared first and therefore destroyed last, after
    // the window that may use files in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<MainWindow> m_window;
};

void MainWindowLibraryLocationTest::initTestCase()
{
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
}

void MainWindowLibraryLocationTest::init()
{
    // Assigning a new folder removes the previous test's folder with everything in it.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_answerer->clear();
    m_answerer->setChooser({});
    // A default folder left by an earlier test would let the tests that expect it to be created
    // pass without that happening.
    QDir(LibraryManager::getDefaultTrackStorePath()).removeRecursively();
    // An old database left here would be copied into the next test's library.
    QFile::remove(RavixTest::testEnvironment().configHome() + QStringLiteral("/RAVIX/ravix_library.db"));
}

void MainWindowLibraryLocationTest::cleanup()
{
    // Runs even when a check has ended the test early, so no window reaches the next test.
    m_window.reset();
    FileLogger::close();
    // The replacements refer to local variables of the test that has just ended, so they must not
    // be called any more.
    StartupSteps::replaceFolderPrompt({});
}

void MainWindowLibraryLocationTest::makeWindow(const CommandLineArgs& args)
{
    // All questions are asked and answered inside this constructor, so the tests can check the
    // outcome as soon as makeWindow() returns.
    m_window = std::make_unique<MainWindow>(args);
    m_window->cancelNoServersShot();
    // The log is closed here because oldDatabaseIsCopiedOnce() reads its file afterwards.
    FileLogger::close();
}

void MainWindowLibraryLocationTest::missingFolderAsksUntilItIsBack()
{
    const QString folder = missingFolder();
    EngineTest::writeSettings([&](SettingsManager& settings) { settings.playerSettings.trackStorePath = folder; });
    int asked = 0;
    m_answerer->setChooser([&](QMessageBox* box) -> QAbstractButton* {
        // The drive comes back while the question is asked the second time.
        if (++asked == 2) {
            QDir().mkpath(folder);
        }
        // The same answer is given both times. After the first the folder is still missing and the
        // question returns; during the second it is created, so the count ends at 2.
        return buttonWithText(box, QStringLiteral("Try again"));
    });
    makeWindow();

    QCOMPARE(asked, 2);
    const RavixTest::DialogAnswerer::Dialog box = m_answerer->dialogs().at(0);
    QCOMPARE(box.title, QStringLiteral("Audio Player library not found"));
    QCOMPARE(box.text, QStringLiteral("The Audio Player library could not be found.\n\nThe configured library folder "
                                      "is not available:\n\n%1\n\nIf your library is on an external drive, connect "
                                      "it and choose \"Try again\" or \"Locate library\". You can also start a new, "
                                      "empty library in the default location.")
                           .arg(QDir::toNativeSeparators(folder)));
    QCOMPARE(box.buttonTexts, (QStringList{"Try again", "Locate library...", "Start new library", "Close RAVIX"}));
    QCOMPARE(LibraryManager::instance()->getTrackStorePath(), folder);
    // Without an instance directory the database lies in the track store folder itself.
    QCOMPARE(LibraryManager::instance()->getDbFolder(), folder);
}

void MainWindowLibraryLocationTest::locatedFolderIsStoredAbsolute()
{
    EngineTest::writeSettings(
        [this](SettingsManager& settings) { settings.playerSettings.trackStorePath = missingFolder(); });
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("found"))));
    const QString previousCurrent = QDir::currentPath();
    // The prompt answers with the relative path "found", which resolves only against this folder.
    // That makes an absolute stored path distinguishable from the bare answer.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    QStringList prompts;
    StartupSteps::replaceFolderPrompt([&](QWidget*, const QString& title, const QString& start) {
        // Each call adds two entries, so a size of 2 marks the first call and 4 the second.
        prompts << title << start;
        // Cancelled the first time: the question comes back.
        return prompts.size() == 2 ? QString() : QStringLiteral("found");
    });
    m_answerer->setChooser(
        [](QMessageBox* box) { return buttonWithText(box, QStringLiteral("Locate library...")); });
    makeWindow();
    // Restored before the first check, because a failing QCOMPARE leaves the function at once and
    // the later tests would run in the wrong folder.
    QDir::setCurrent(previousCurrent);

    // Cancelling the folder prompt does not end the start: the library question is asked again and
    // leads to a second prompt.
    QCOMPARE(m_answerer->dialogs().size(), 2);
    QCOMPARE(prompts,
             (QStringList{"Locate library folder", missingFolder(), "Locate library folder", missingFolder()}));
    const QString found = QDir(m_dir->path()).filePath(QStringLiteral("found"));
    QCOMPARE(SettingsManager::instance()->playerSettings.trackStorePath, found);
    QCOMPARE(storedTrackStorePath(), found);
    QCOMPARE(LibraryManager::instance()->getTrackStorePath(), found);
}

void MainWindowLibraryLocationTest::startNewLibraryMakesTheDefaultFolder()
{
    EngineTest::writeSettings(
        [this](SettingsManager& settings) { settings.playerSettings.trackStorePath = missingFolder(); });
    m_answerer->clickButtonWithText(QStringLiteral("Start new library"));
    makeWindow();

    // The new folder exists before it is stored, so the question does not come back.
    QCOMPARE(m_answerer->dialogs().size(), 1);
    const QString defaultFolder = LibraryManager::getDefaultTrackStorePath();
    QVERIFY(QFileInfo(defaultFolder).isDir());
    // Checked in memory and in the file, since the choice has to last until the next start.
    QCOMPARE(SettingsManager::instance()->playerSettings.trackStorePath, defaultFolder);
    QCOMPARE(storedTrackStorePath(), defaultFolder);
}

void MainWindowLibraryLocationTest::emptySettingMakesTheDefaultFolderWithoutAsking()
{
    EngineTest::writeSettings();
    makeWindow();
    QVERIFY(m_answerer->dialogs().isEmpty());
    const QString defaultFolder = LibraryManager::getDefaultTrackStorePath();
    QVERIFY(QFileInfo(defaultFolder).isDir());
    // The default folder is made and used but not written into the settings. This differs from
    // "Start new library", which stores its path.
    QVERIFY(SettingsManager::instance()->playerSettings.trackStorePath.isEmpty());
    QVERIFY(storedTrackStorePath().isEmpty());
    QCOMPARE(LibraryManager::instance()->getTrackStorePath(), defaultFolder);
    QCOMPARE(LibraryManager::instance()->getDbFolder(), defaultFolder);
}

void MainWindowLibraryLocationTest::regularFileCountsAsMissing()
{
    const QString notAFolder = m_dir->filePath(QStringLiteral("library"));
    // An empty file is enough: the path exists but is not a folder.
    QFile file(notAFolder);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    EngineTest::writeSettings([&](SettingsManager& settings) { settings.playerSettings.trackStorePath = notAFolder; });
    m_answerer->clickButtonWithText(QStringLiteral("Start new library"));
    makeWindow();
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().at(0).title, QStringLiteral("Audio Player library not found"));
}

void MainWindowLibraryLocationTest::uncreatableNewLibraryAsksAgain()
{
    // Root is not bound by permission bits, so the folder below could be created after all and the
    // second question would not come.
    if (geteuid() == 0) {
        QSKIP("root creates folders anywhere; the unprivileged run covers this");
    }
    const QString musicFolder = QFileInfo(LibraryManager::getDefaultTrackStorePath()).absolutePath();
    QVERIFY(QDir().mkpath(musicFolder));
    // Without write permission the folder can be entered and listed, but nothing can be created in
    // it. It has to exist before its permissions are taken away.
    QVERIFY(QFile::setPermissions(musicFolder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Also runs when a check ends the test early. Left read-only, the folder would stop the later
    // tests from creating the default library.
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(musicFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });
    const QString found = m_dir->filePath(QStringLiteral("found"));
    QVERIFY(QDir().mkpath(found));
    EngineTest::writeSettings(
        [this](SettingsManager& settings) { settings.playerSettings.trackStorePath = missingFolder(); });
    StartupSteps::replaceFolderPrompt([&](QWidget*, const QString&, const QString&) { return found; });
    int asked = 0;
    m_answerer->setChooser([&](QMessageBox* box) {
        // The first answer asks for a new library that cannot be made. The second picks an
        // existing folder, which lets the start finish.
        return buttonWithText(box, ++asked == 1 ? QStringLiteral("Start new library")
                                                : QStringLiteral("Locate library..."));
    });
    makeWindow();

    // The default folder could not be made, so nothing was stored and the question came back.
    QCOMPARE(asked, 2);
    QVERIFY(m_answerer->dialogs().at(1).buttonTexts.contains(QStringLiteral("Close RAVIX")));
    QVERIFY(!QFileInfo::exists(LibraryManager::getDefaultTrackStorePath()));
    QCOMPARE(SettingsManager::instance()->playerSettings.trackStorePath, found);
}

void MainWindowLibraryLocationTest::oldDatabaseIsCopiedOnce_data()
{
    QTest::addColumn<bool>("isOldADatabase");
    QTest::addColumn<bool>("hasNew");
    // The stored word tells which database ended up in the library folder: "old" for the copy,
    // "new" for the one already there.
    QTest::addColumn<QString>("expectedNewValue");

    QTest::newRow("copied into an empty store") << true << false << "old";
    QTest::newRow("new one kept") << true << true << "new";
    QTest::newRow("unreadable old file") << false << false << QString();
}

void MainWindowLibraryLocationTest::oldDatabaseIsCopiedOnce()
{
    QFETCH(bool, isOldADatabase);
    QFETCH(bool, hasNew);
    QFETCH(QString, expectedNewValue);
    const QString store = m_dir->filePath(QStringLiteral("store"));
    QVERIFY(QDir().mkpath(store));
    EngineTest::writeSettings([&](SettingsManager& settings) { settings.playerSettings.trackStorePath = store; });
    const QString oldPath = RavixTest::testEnvironment().configHome() + QStringLiteral("/RAVIX/ravix_library.db");
    const QString newPath = store + QStringLiteral("/ravix_library.db");
    if (isOldADatabase) {
        QVERIFY(writeDatabase(oldPath, QStringLiteral("old")));
    } else {
        // Closed by its destructor at the end of this block, so the text is on disk before the
        // window starts.
        QFile old(oldPath);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("not a database, cut off by a full disk");
    }
    if (hasNew) {
        QVERIFY(writeDatabase(newPath, QStringLiteral("new")));
    }
    // The old log is removed, so that a message found below must come from this start.
    QFile::remove(RavixTest::testEnvironment().stateHome() + QStringLiteral("/RAVIX/RAVIX.log"));
    makeWindow();

    // The old database is copied and not moved, so it has to be there in every row.
    QVERIFY(QFile::exists(oldPath));
    if (!isOldADatabase) {
        // Nothing half-written is left where the library will look.
        QVERIFY(!QFile::exists(newPath));
        QFile logFile(RavixTest::testEnvironment().stateHome() + QStringLiteral("/RAVIX/RAVIX.log"));
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        const QString logText = QString::fromUtf8(logFile.readAll());
        QVERIFY2(logText.contains(QStringLiteral("Failed to copy library database from \"%1\" to \"%2\"")
                                      .arg(oldPath, newPath)),
                 qPrintable(logText));
    } else {
        QCOMPARE(databaseValue(newPath), expectedNewValue);
    }
    // Neither the copy nor its failure may raise a dialog; the failure is only logged.
    QVERIFY(m_answerer->dialogs().isEmpty());
}

void MainWindowLibraryLocationTest::instanceDirectoryIsTheDatabaseFolder()
{
    const QString instance = m_dir->filePath(QStringLiteral("instance"));
    QVERIFY(QDir().mkpath(instance));
    // Written into the instance's own file: its configured folder is missing, and not asked about.
    EngineTest::writeSettings();
    SettingsManager* settings = SettingsManager::instance();
    // Points the settings at the instance's own file, so that saveToFile() below writes there and
    // not into the per-user file.
    settings->init(instance + QStringLiteral("/RAVIX.ini"));
    settings->playerSettings.trackStorePath = missingFolder();
    settings->saveToFile();
    CommandLineArgs args;
    // Both fields are filled in by hand because no command line is parsed here.
    args.instanceDirectory = instance;
    args.rawInstanceDirectory = instance;
    makeWindow(args);

    QVERIFY(m_answerer->dialogs().isEmpty());
    // The configured folder is neither asked about nor created.
    QVERIFY(!QFileInfo::exists(missingFolder()));
    // The database belongs in the instance directory even though the configured track store path
    // points elsewhere.
    QCOMPARE(LibraryManager::instance()->getDbFolder(), instance);
}

RAVIX_TEST_MAIN(MainWindowLibraryLocationTest)
#include "MainWindowLibraryLocationTest.moc"
