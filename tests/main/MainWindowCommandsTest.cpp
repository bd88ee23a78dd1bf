/*
 * Drives one MainWindow, built once for the whole run, through its recordings clean-up, log
 * export, config export and help commands, then checks the files on disk, the captured log lines
 * and the recorded message boxes. init() gives each test a fresh recordings folder and temporary
 * folder and empties the prompt and box records, while cleanup() puts the clock back and deletes
 * the trash. Commands start from a named QAction, a settings window signal or a direct call on the
 * window. The save-file prompt is replaced by a lambda that returns m_promptAnswer, so a test must
 * set that member before it starts an export. The settings object is shared across tests: init()
 * renews the record settings, and tests that change other groups put them back themselves.
 */
#include <limits>
#include <memory>

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "DialogAnswerer.h"
#include "LogCapture.h"
#include "OneReplyHttpServer.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "audio/devices/Recorder.h"
#include "core/CommandLineArgs.h"
#include "core/EncoderCodec.h"
#include "core/FileLogger.h"
#include "core/SettingsManager.h"
#include "core/ui/InstanceDirectory.h"
#include "core/Version.h"
#include "services/ui/UpdateManager.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/WindowCommands.h"

namespace {

// Upper limit, in milliseconds, for a stopped recording to finish. The polling wait that uses it
// ends as soon as the status is right, so a large value costs time only on a failure.
constexpr int kRecordingWaitMs = 10000;
const QString kCleanUpTitle = QStringLiteral("Recordings Clean Up");

SettingsManager* settings()
{
    return SettingsManager::instance();
}

QString dataHome()
{
    return RavixTest::testEnvironment().dataHome();
}

// Sets the modification time with touch, as a file left there that long ago has it.
bool touchFile(const QString& path, const QString& when)
{
    // With -h, touch changes a link itself and not the file it points to, which lets a test age
    // link.mp3 on its own. The -d value may be relative, "31 days ago", or seconds since the
    // epoch, "@1700000000". The tool prints nothing on success, so the test is for a null result,
    // not an empty one.
    return !RavixTest::runTool(QStringLiteral("touch"), {QStringLiteral("-h"), QStringLiteral("-d"), when, path})
                .isNull();
}

// Writing the file sets its modification time to now, so the touch has to come second. If the
// write fails, the touch is skipped and the result is false.
bool makeAgedFile(const QString& path, const QString& when = QStringLiteral("31 days ago"))
{
    return RavixTest::writeFile(path, "audio") && touchFile(path, when);
}

// The mode as stat(1) prints it, "600".
QString modeOf(const QString& path)
{
    return RavixTest::runTool(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), path}).trimmed();
}

bool isSameContent(const QString& path, const QString& otherPath)
{
    // cmp is silent when the files match, so a match comes back as an empty but non-null string.
    // Testing isEmpty() instead would report equal files as different.
    return !RavixTest::runTool(QStringLiteral("cmp"), {path, otherPath}).isNull();
}

QStringList trashedNames()
{
    // Hidden and System widen the listing to dot files and to entries such as a fifo, so one moved
    // by mistake shows up in the comparison. The names come sorted, which lets tests compare
    // against a fixed list, and a trash folder that does not exist gives an empty list.
    return QDir(dataHome() + QStringLiteral("/Trash/files")).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

// The main window's file and help commands and the recordings clean-up, on a window without
// audio devices: the exports through a save-file prompt the test answers, the trash in the
// test's own XDG data folder, boxes recorded and answered. The cases of folders and files the
// process may not write run when it is not root (the as-nobody run).
class MainWindowCommandsTest : public QObject
{
    Q_OBJECT

public slots:
    // Qt calls this by its name as the handler for https addresses, so it has to be a slot. It
    // stands under public slots because Qt Test runs the private ones as tests.
    void openUrlSlot(const QUrl& url) { m_openedUrls.append(url); }

private slots:
    // Qt Test finds these four by name. The first two run once around the whole run; init() and
    // cleanup() run around each test, and in a test with data around each row.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void cleanUpMovesOldFilesToTheTrash();
    void cleanUpLeavesWhatIsNotAnOldRecording();
    // Fills the table for the slot of the same name without "_data". It runs before init() for
    // that test, so its rows cannot name the test's own folders; placeholders such as "%rec" and
    // "%target" are replaced later, in the test body.
    void cleanUpOutcomes_data();
    void cleanUpOutcomes();
    void cleanUpByAge_data();
    void cleanUpByAge();
    void cleanUpRefusesFoldersAboveTheRecordings_data();
    void cleanUpRefusesFoldersAboveTheRecordings();
    void cleanUpRefusesTheInstanceFolder();
    void cleanUpWithoutUsableTrashMovesNothing_data();
    void cleanUpWithoutUsableTrashMovesNothing();

    void logExportCopiesTheLogPrivately();
    void logExportRefusesTheLogItself();
    void logExportIntoUnwritableFolderWarns();

    void configExportChoiceAndCancels_data();
    void configExportChoiceAndCancels();
    void configExportWithPasswordsIsAPrivateCopy();
    void configExportWithoutPasswordsLeavesNoSecret();
    void configExportRefusesTheSettingsFile_data();
    void configExportRefusesTheSettingsFile();
    void configExportIntoUnwritableFolderFails();

    void helpCommandsReachTheirServices();

private:
    QAction* action(const char* name) const;
    // A recordings folder in the test's home, on the trash's file system.
    QString makeRecordingsFolder();
    void exportConfig(const QString& choice, const QString& path);

    // Built before the window and still there when the window is destroyed, so boxes shown at
    // start-up or on closing meet it too. Its list of dialogs grows until clear() is called.
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<MainWindow> m_window;
    // The window's instance folder, kept for the whole run. The log file is read from it, so what
    // a test writes here stays for later tests unless it is removed.
    QTemporaryDir m_instance;
    // Replaced in init(), which deletes the previous folder and its content. A test that makes
    // this folder read-only must give the write permission back, or the files in it cannot be
    // deleted.
    std::unique_ptr<QTemporaryDir> m_dir;
    QList<QStringList> m_prompts; // caption, proposed name, filter
    QWidget* m_promptParent = nullptr;
    // Path returned by the replaced save-file prompt. Empty stands for a cancelled prompt.
    QString m_promptAnswer;
    QList<QUrl> m_openedUrls;
    // Counts up over the whole run and is not reset in init(), since the home folder keeps the
    // folders of earlier tests.
    int m_folderCount = 0;
};

void MainWindowCommandsTest::initTestCase()
{
    QVERIFY(m_instance.isValid());
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    CommandLineArgs args;
    args.instanceDirectory = m_instance.path();
    args.newConfig = true;
    m_window = std::make_unique<MainWindow>(args);
    m_window->cancelNoServersShot();
    // Gives the "link to the home" row a path that does not look like the home folder but leads
    // there.
    QVERIFY(QFile::link(QDir::homePath(), m_instance.filePath(QStringLiteral("home-link"))));
    // The lambda captures this, so it must not outlive the test object; cleanupTestCase() takes it
    // out again. It records each call before it answers, so a test can check how often and with
    // which texts the prompt was opened.
    WindowCommands::replaceSaveFilePrompt(
        [this](QWidget* parent, const QString& caption, const QString& proposedName, const QString& filter) {
            m_promptParent = parent;
            m_prompts.append({caption, proposedName, filter});
            return m_promptAnswer;
        });
}

void MainWindowCommandsTest::cleanupTestCase()
{
    WindowCommands::replaceSaveFilePrompt({});
    // Members are destroyed in reverse order of declaration, which would delete the m_instance
    // folder before the window that uses it. Resetting the window here ends it while its folder
    // still exists.
    m_window.reset();
}

void MainWindowCommandsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    SettingsManager::RecordSettings record;
    record.folder = makeRecordingsFolder();
    record.deleteRecordingsOlderThanDaysEnabled = true;
    record.deleteRecordingsOlderThanDaysValue = 30;
    // The whole group is replaced, so folder, age, encoder name or file name changed by one test
    // do not reach the next. The defaults set here are clean-up on and 30 days.
    settings()->recordSettings = record;
    m_prompts.clear();
    m_promptAnswer.clear();
    m_answerer->clear();
    // Removes the chooser left by an earlier exportConfig(), which would otherwise go on looking
    // for that test's button text.
    m_answerer->setChooser({});
}

void MainWindowCommandsTest::cleanup()
{
    // An empty function takes out the fixed clock a test may have set. Doing it here covers a
    // failed test too, as a failing check leaves the test body at once but cleanup() still runs.
    m_window->engine()->setRecordingClock({});
    // Tests compare the complete list of trashed names, so files left from an earlier test or row
    // would make the next one fail.
    QDir(dataHome() + QStringLiteral("/Trash")).removeRecursively();
}

// Searches by object name through everything below the window and returns null if no action has
// that name. Callers trigger the result without a check, so the names passed in must match those
// in the window.
QAction* MainWindowCommandsTest::action(const char* name) const
{
    return m_window->findChild<QAction*>(QLatin1String(name));
}

QString MainWindowCommandsTest::makeRecordingsFolder()
{
    // The counter is raised before it is used: the first test gets "recordings-1", the next
    // "recordings-2". On failure the function returns a null string, which the tests would see as
    // a folder that is not set.
    const QString folder = RavixTest::testEnvironment().home() + QStringLiteral("/recordings-%1").arg(++m_folderCount);
    return QDir().mkpath(folder) ? folder : QString();
}

// Runs a whole config export: the chooser presses the button whose text equals choice, then the
// prompt answers with path. Both are set before the trigger, because the action asks for them
// while it runs. The chooser stays in the answerer after this function returns, so it holds its
// own copy of choice. If no button matches it returns null.
void MainWindowCommandsTest::exportConfig(const QString& choice, const QString& path)
{
    m_answerer->setChooser([choice](QMessageBox* box) -> QAbstractButton* {
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == choice) {
                return button;
            }
        }
        return nullptr;
    });
    m_promptAnswer = path;
    action("exportConfigAction")->trigger();
}

void MainWindowCommandsTest::cleanUpMovesOldFilesToTheTrash()
{
    const QString folder = settings()->recordSettings.folder;
    QVERIFY(makeAgedFile(folder + QStringLiteral("/rec_old.mp3")));
    // Not an audio name, yet expected in the trash: the age decides, not the extension.
    QVERIFY(makeAgedFile(folder + QStringLiteral("/notes.txt")));
    QVERIFY(RavixTest::writeFile(folder + QStringLiteral("/rec_new.mp3"), "audio"));

    RavixTest::LogCapture log;
    // Starts the clean-up the way the settings window does, so the connection from its signal to
    // the main window is tested as well. The other clean-up tests call the window directly.
    emit m_window->settingsWindow()->runRecordingsCleanUpSignal();

    QCOMPARE(trashedNames(), QStringList({QStringLiteral("notes.txt"), QStringLiteral("rec_old.mp3")}));
    for (const QString& name : trashedNames()) {
        // The desktop trash standard keeps a .trashinfo file beside each trashed file, which is
        // what allows it to be restored. A plain move into Trash/files would fail here.
        QVERIFY2(QFileInfo::exists(dataHome() + QStringLiteral("/Trash/info/") + name + QStringLiteral(".trashinfo")),
                 qPrintable(name));
        QVERIFY(log.anyContains(folder + QLatin1Char('/') + name));
    }
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/rec_new.mp3")));
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().first().title, kCleanUpTitle);
    QCOMPARE(m_answerer->dialogs().first().text, QStringLiteral("Moved 2 recording(s) to the trash."));
    QCOMPARE(m_answerer->dialogs().first().icon, QMessageBox::Information);
}

void MainWindowCommandsTest::cleanUpLeavesWhatIsNotAnOldRecording()
{
    const QString folder = settings()->recordSettings.folder;
    // The clock stands at .700 of a second: the cut-off compares whole seconds.
    QDateTime now = QDateTime::currentDateTime();
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second(), 700));
    m_window->engine()->setRecordingClock([now] { return now; });
    // toSecsSinceEpoch() drops the fraction. With the clock at 12:00:00.700 the cut-off is
    // 12:00:00.700 thirty days earlier, and the file is stamped 12:00:00.000 that day. Compared in
    // milliseconds it would be 0.7 seconds too old; in whole seconds it is equal and must stay.
    const QString cutOff = QStringLiteral("@%1").arg(now.addDays(-30).toSecsSinceEpoch());
    QVERIFY(makeAgedFile(folder + QStringLiteral("/at_cut_off.mp3"), cutOff));
    QVERIFY(makeAgedFile(folder + QStringLiteral("/.hidden.mp3")));
    QVERIFY(makeAgedFile(folder + QStringLiteral("/sub/deeper.mp3")));
    // Creating deeper.mp3 updated the folder's own time, so the folder is aged after the file is
    // in it.
    QVERIFY(touchFile(folder + QStringLiteral("/sub"), QStringLiteral("31 days ago")));
    QVERIFY(makeAgedFile(m_dir->filePath(QStringLiteral("elsewhere.mp3"))));
    QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("elsewhere.mp3")), folder + QStringLiteral("/link.mp3")));
    // Both the link and its target are now old, so the link cannot be passed over for its age; it
    // has to be left because it is a link.
    QVERIFY(touchFile(folder + QStringLiteral("/link.mp3"), QStringLiteral("31 days ago")));
    QVERIFY(!RavixTest::runTool(QStringLiteral("mkfifo"), {folder + QStringLiteral("/fifo.mp3")}).isNull());
    QVERIFY(touchFile(folder + QStringLiteral("/fifo.mp3"), QStringLiteral("31 days ago")));

    // The file being recorded, last written long ago.
    SettingsManager::EncoderSettings encoder;
    encoder.name = QStringLiteral("WAV");
    encoder.codec = static_cast<int>(EncoderCodec::WAV);
    settings()->encoders = {encoder};
    // The recording takes its encoder by name from the list set above, so the two names must be
    // equal.
    settings()->recordSettings.encoderName = encoder.name;
    settings()->recordSettings.fileName = QStringLiteral("take_%i.wav");
    m_window->on_startRecordingButton_clicked();
    QCOMPARE(m_window->engine()->recordingStatus(), 1);
    // Asked of the recorder because the setting holds a pattern, "take_%i.wav", and not the name
    // of the file on disk.
    const QString recorded = m_window->engine()->recorder()->getFileName();
    QVERIFY(touchFile(recorded, QStringLiteral("31 days ago")));

    m_window->runRecordingsCleanUp(true);

    // Stopped before the checks: a failing check returns at once and would leave the recording
    // running into the next test. The stop takes effect later, hence the polling for status 0.
    m_window->on_stopRecordingButton_clicked();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->engine()->recordingStatus(), 0, kRecordingWaitMs);
    QCOMPARE(trashedNames(), QStringList());
    for (const QString& name : {QStringLiteral("at_cut_off.mp3"), QStringLiteral(".hidden.mp3"),
                                QStringLiteral("sub/deeper.mp3"), QStringLiteral("link.mp3"),
                                QStringLiteral("fifo.mp3")}) {
        const QFileInfo left(folder + QLatin1Char('/') + name);
        // exists() follows a link to its target, so isSymLink() is needed to count a link whose
        // target has gone.
        QVERIFY2(left.exists() || left.isSymLink(), qPrintable(name));
    }
    QVERIFY(QFileInfo::exists(recorded));
    QVERIFY(QFileInfo::exists(m_dir->filePath(QStringLiteral("elsewhere.mp3"))));
    // This text shows that the clean-up looked through the folder and found nothing, and did not
    // stop earlier because it refused the folder.
    QCOMPARE(m_answerer->dialogs().first().text, QStringLiteral("No recordings older than 30 days found."));
    settings()->encoders = {};
}

void MainWindowCommandsTest::cleanUpOutcomes_data()
{
    QTest::addColumn<QString>("folder"); // "%rec" the recordings folder of the test
    QTest::addColumn<bool>("isEnabled");
    QTest::addColumn<int>("days");
    QTest::addColumn<QString>("fileAge"); // of one file in the folder; empty for none
    QTest::addColumn<QString>("outcome"); // empty: no box and no log line
    QTest::addColumn<QString>("warning"); // a warning line besides the outcome

    const QString missing = RavixTest::testEnvironment().home() + QStringLiteral("/no-such-folder");
    QTest::newRow("empty folder setting") << QString() << true << 30 << QString()
                                          << QStringLiteral("Recording folder is not set. Nothing to clean up.")
                                          << QString();
    QTest::newRow("empty folder setting, feature off")
        << QString() << false << 30 << QString() << QStringLiteral("Recording folder is not set. Nothing to clean up.")
        << QString();
    QTest::newRow("missing folder") << missing << true << 30 << QString()
                                    << QStringLiteral("Recording folder %1 does not exist. Nothing to clean up.")
                                           .arg(missing)
                                    << QString();
    QTest::newRow("nothing old") << QStringLiteral("%rec") << true << 30 << QStringLiteral("29 days ago")
                                 << QStringLiteral("No recordings older than 30 days found.") << QString();
    // Unlike the unset folder above, which is reported even with the feature off, a valid folder
    // is then passed over with no box and no log line, although its file is old enough.
    QTest::newRow("feature off, valid folder")
        << QStringLiteral("%rec") << false << 30 << QStringLiteral("31 days ago") << QString() << QString();
    // The dialog's smallest value is one day; a stored 0 must not empty the folder.
    QTest::newRow("stored 0, finished a minute ago")
        << QStringLiteral("%rec") << true << 0 << QStringLiteral("1 minute ago")
        << QStringLiteral("No recordings older than 1 days found.")
        << QStringLiteral("deleteRecordingsOlderThanDaysValue 0 is below 1");
}

void MainWindowCommandsTest::cleanUpOutcomes()
{
    QFETCH(QString, folder);
    QFETCH(bool, isEnabled);
    QFETCH(int, days);
    QFETCH(QString, fileAge);
    QFETCH(QString, outcome);
    QFETCH(QString, warning);
    const QString recordings = settings()->recordSettings.folder;
    // The real folder was saved in recordings first, since a row may put an empty or non-existent
    // path in the setting. The aged file below still goes into the real folder.
    settings()->recordSettings.folder = folder == QStringLiteral("%rec") ? recordings : folder;
    settings()->recordSettings.deleteRecordingsOlderThanDaysEnabled = isEnabled;
    settings()->recordSettings.deleteRecordingsOlderThanDaysValue = days;
    if (!fileAge.isEmpty()) {
        QVERIFY(makeAgedFile(recordings + QStringLiteral("/rec.mp3"), fileAge));
    }

    RavixTest::LogCapture log;
    m_window->runRecordingsCleanUp(true);

    QCOMPARE(trashedNames(), QStringList());
    if (outcome.isEmpty()) {
        QCOMPARE(m_answerer->dialogs().size(), 0);
        // These words are taken from the texts of the other outcomes, so any of those reaching the
        // log would be caught even without a box.
        QVERIFY2(!log.anyContains(QStringLiteral("Recording folder")) && !log.anyContains(QStringLiteral("trash"))
                     && !log.anyContains(QStringLiteral("recordings")),
                 qPrintable(log.messages().join(QLatin1Char('\n'))));
        return;
    }
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().first().title, kCleanUpTitle);
    QCOMPARE(m_answerer->dialogs().first().text, outcome);
    QCOMPARE(m_answerer->dialogs().first().icon, QMessageBox::Information);
    QVERIFY(log.hasMessage(QtInfoMsg, outcome));
    QVERIFY(warning.isEmpty() || log.contains(QtWarningMsg, warning));
}

// A stored age far beyond the dialog's range means nothing is that old, not a cut-off that
// wrapped into the future.
void MainWindowCommandsTest::cleanUpByAge_data()
{
    QTest::addColumn<int>("days");
    QTest::addColumn<QStringList>("trashed");

    QTest::newRow("30 days") << 30 << QStringList{QStringLiteral("old.mp3")};
    // 2147483647 days are about 5.9 million years and the 1500000000 of the next row about 4.1
    // million. Both cut-offs lie long before the 31-day-old file, so nothing is expected in the
    // trash.
    QTest::newRow("largest int") << std::numeric_limits<int>::max() << QStringList();
    QTest::newRow("1.5 billion days") << 1500000000 << QStringList();
}

void MainWindowCommandsTest::cleanUpByAge()
{
    QFETCH(int, days);
    QFETCH(QStringList, trashed);
    const QString folder = settings()->recordSettings.folder;
    settings()->recordSettings.deleteRecordingsOlderThanDaysValue = days;
    QVERIFY(makeAgedFile(folder + QStringLiteral("/old.mp3")));
    QVERIFY(RavixTest::writeFile(folder + QStringLiteral("/new.mp3"), "audio"));

    m_window->runRecordingsCleanUp(false);

    QCOMPARE(trashedNames(), trashed);
    // The old file is in one place or the other: an empty expected list means it must still be in
    // its folder, a filled one that it must be gone.
    QCOMPARE(QFileInfo::exists(folder + QStringLiteral("/old.mp3")), trashed.isEmpty());
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/new.mp3")));
}

void MainWindowCommandsTest::cleanUpRefusesFoldersAboveTheRecordings_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("shown"); // the folder as the warning names it
    const QString home = QDir::homePath();
    QTest::newRow("home folder") << home << home;
    QTest::newRow("root folder") << QStringLiteral("/") << QStringLiteral("/");
    QTest::newRow("folder holding the home") << QFileInfo(home).absolutePath() << QFileInfo(home).absolutePath();
    // The warning names the link as it was set, not the home folder it leads to.
    QTest::newRow("link to the home") << m_instance.filePath(QStringLiteral("home-link"))
                                      << m_instance.filePath(QStringLiteral("home-link"));
    // The path leads to an ordinary folder below the home, which would be accepted when written
    // plainly. The ".." part is what gets it refused, and the warning shows the path with that
    // part resolved.
    QTest::newRow("dot-dot part") << home + QStringLiteral("/recordings-1/../recordings-1")
                                  << home + QStringLiteral("/recordings-1");
}

void MainWindowCommandsTest::cleanUpRefusesFoldersAboveTheRecordings()
{
    QFETCH(QString, folder);
    QFETCH(QString, shown);
    // The folder must exist for "recordings-1/.." to lead anywhere. An old file is put both in the
    // home and in this folder, so the home rows and the dot-dot row each have something that a
    // clean-up would take.
    QVERIFY(QDir().mkpath(QDir::homePath() + QStringLiteral("/recordings-1")));
    const QString homeFile = QDir::homePath() + QStringLiteral("/old-document.txt");
    const QString recordingsFile = QDir::homePath() + QStringLiteral("/recordings-1/old.mp3");
    QVERIFY(makeAgedFile(homeFile));
    QVERIFY(makeAgedFile(recordingsFile));
    settings()->recordSettings.folder = folder;

    RavixTest::LogCapture log;
    m_window->runRecordingsCleanUp(true);

    const QString text =
        QStringLiteral("Recording folder %1 cannot be cleaned up safely. Nothing to clean up.").arg(shown);
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().first().text, text);
    QCOMPARE(m_answerer->dialogs().first().icon, QMessageBox::Warning);
    QVERIFY(log.hasMessage(QtWarningMsg, text));
    QCOMPARE(trashedNames(), QStringList());
    QVERIFY(QFileInfo::exists(homeFile));
    QVERIFY(QFileInfo::exists(recordingsFile));
}

// With the recordings in the instance folder, the close moved the held instance lock and the
// settings lock's password (and the library database) to the trash once they were days old.
void MainWindowCommandsTest::cleanUpRefusesTheInstanceFolder()
{
    const QString folder = m_instance.path();
    const QStringList ownFiles = {QStringLiteral("instance.lock"), QStringLiteral("RAVIX.pwd")};
    for (const QString& name : ownFiles) {
        // Writes the files under these names and ages them to 31 days, past the 30-day limit, so a
        // clean-up that went ahead would move them. They are removed below because the instance
        // folder serves the whole run.
        QVERIFY(makeAgedFile(folder + QLatin1Char('/') + name));
    }
    settings()->recordSettings.folder = folder;

    RavixTest::LogCapture log;
    m_window->runRecordingsCleanUp(false);

    QCOMPARE(trashedNames(), QStringList());
    for (const QString& name : ownFiles) {
        QVERIFY2(QFileInfo::exists(folder + QLatin1Char('/') + name), qPrintable(name));
        QFile::remove(folder + QLatin1Char('/') + name);
    }
    QVERIFY(log.hasMessage(
        QtWarningMsg,
        QStringLiteral("Recording folder %1 cannot be cleaned up safely. Nothing to clean up.").arg(folder)));
}

void MainWindowCommandsTest::cleanUpWithoutUsableTrashMovesNothing_data()
{
    QTest::addColumn<QString>("lockedFolder"); // below the data home; made read-only
    // An empty name locks the data home itself, so no Trash folder can be created in it. The
    // second row creates Trash/files and locks just that, leaving Trash/info writable: the record
    // of a file could be written there but the file not moved.
    QTest::newRow("data home not writable") << QString();
    QTest::newRow("trash files not writable") << QStringLiteral("Trash/files");
}

void MainWindowCommandsTest::cleanUpWithoutUsableTrashMovesNothing()
{
    if (RavixTest::isRoot()) {
        QSKIP("root writes into read-only folders; the as-nobody run covers this");
    }
    QFETCH(QString, lockedFolder);
    const QString folder = settings()->recordSettings.folder;
    QVERIFY(makeAgedFile(folder + QStringLiteral("/a.mp3")));
    QVERIFY(makeAgedFile(folder + QStringLiteral("/b.mp3")));
    const QString locked = dataHome() + QLatin1Char('/') + lockedFolder;
    QVERIFY(QDir().mkpath(locked));
    if (!lockedFolder.isEmpty()) {
        QVERIFY(QDir().mkpath(dataHome() + QStringLiteral("/Trash/info")));
    }
    // The old permissions are put back after the run so that cleanup() can delete the trash. Both
    // this and the working folder are restored before the first check, as a failing check would
    // skip them.
    const QFile::Permissions before = QFile::permissions(locked);
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    // The working folder stays writable: a trash that Qt puts elsewhere would show up here.
    const QString workingFolder = m_dir->path();
    const QString previousWorkingFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workingFolder));

    m_window->runRecordingsCleanUp(true);

    QDir::setCurrent(previousWorkingFolder);
    QFile::setPermissions(locked, before);
    QCOMPARE(m_answerer->dialogs().size(), 1);
    // Two old files that cannot be moved give one box with the count 2, not one box for each file.
    QCOMPARE(m_answerer->dialogs().first().text, QStringLiteral("Failed to move 2 recording(s) to the trash."));
    QCOMPARE(m_answerer->dialogs().first().icon, QMessageBox::Warning);
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/a.mp3")));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/b.mp3")));
    QCOMPARE(QDir(workingFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void MainWindowCommandsTest::logExportCopiesTheLogPrivately()
{
    const QString target = m_dir->filePath(QStringLiteral("support.log"));
    // An older export there, readable by others, is replaced by a private copy.
    QVERIFY(RavixTest::writeFile(target, "an older export"));
    // Makes the old export readable by others, so the mode 600 checked later cannot simply be left
    // over from before.
    QVERIFY(QFile::setPermissions(target, QFile::permissions(target) | QFile::ReadOther));
    qInfo() << "Before the export";
    // Waits until the line logged above is in the file; read earlier, the file might not have it
    // yet.
    FileLogger::waitForFileWrites();
    const QString logPath = m_instance.filePath(QStringLiteral("logs/RAVIX.log"));
    const QByteArray logBefore = RavixTest::readFile(logPath);
    QVERIFY(logBefore.contains("Before the export"));

    m_promptAnswer = target;
    action("exportLogfileAction")->trigger();

    QCOMPARE(m_prompts, QList<QStringList>({{QStringLiteral("Export Logfile"), QStringLiteral("RAVIX.log"),
                                             QStringLiteral("Logfiles(*.log)")}}));
    QCOMPARE(m_promptParent, m_window.get());
    // A successful log export shows no box, whereas a config export reports its success in one.
    QCOMPARE(m_answerer->dialogs().size(), 0);
    const QByteArray copy = RavixTest::readFile(target);
    // The log can grow between the read above and the copy, so the copy must begin with the
    // earlier content and need not equal it.
    QVERIFY(copy.startsWith(logBefore));
    QCOMPARE(modeOf(target), QStringLiteral("600"));
    // A line logged after the export must reach the log but not the copy: logging goes on in the
    // original file.
    qInfo() << "After the export";
    FileLogger::waitForFileWrites();
    QVERIFY(RavixTest::readFile(logPath).contains("After the export"));
    QVERIFY(!RavixTest::readFile(target).contains("After the export"));
}

void MainWindowCommandsTest::logExportRefusesTheLogItself()
{
    const QString logPath = m_instance.filePath(QStringLiteral("logs/RAVIX.log"));
    FileLogger::waitForFileWrites();
    const QByteArray logBefore = RavixTest::readFile(logPath);
    QVERIFY(!logBefore.isEmpty());
    // Through ".." and a link: the same file all the same.
    const QString link = m_dir->filePath(QStringLiteral("log-link.log"));
    QVERIFY(QFile::link(logPath, link));

    for (const QString& target : {m_instance.filePath(QStringLiteral("logs/../logs/RAVIX.log")), link}) {
        // The count below expects one box for each target, so the box of the previous round has to
        // go first.
        m_answerer->clear();
        m_promptAnswer = target;
        m_window->exportLogFile();
        QCOMPARE(m_answerer->dialogs().size(), 1);
        QCOMPARE(m_answerer->dialogs().first().title, QStringLiteral("Warning"));
        QCOMPARE(m_answerer->dialogs().first().text,
                 QStringLiteral("The log file cannot be exported onto itself. Please choose another file."));
        FileLogger::waitForFileWrites();
        // An export onto itself could empty the log. Comparing the beginning allows for lines
        // added since the read.
        QVERIFY(RavixTest::readFile(logPath).startsWith(logBefore));
    }
}

void MainWindowCommandsTest::logExportIntoUnwritableFolderWarns()
{
    if (RavixTest::isRoot()) {
        QSKIP("root writes into read-only folders; the as-nobody run covers this");
    }
    const QString target = m_dir->filePath(QStringLiteral("RAVIX.log"));
    QVERIFY(RavixTest::writeFile(target, "an older export"));
    // Without write permission on the folder no new file can be made in it, though the existing
    // target could still be opened for writing. The export must fail here and leave the old export
    // whole.
    QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner));
    m_promptAnswer = target;
    m_window->exportLogFile();
    QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().first().title, QStringLiteral("Warning"));
    QCOMPARE(m_answerer->dialogs().first().text,
             QStringLiteral("Failed to export log file. Please check folder permissions."));
    QCOMPARE(RavixTest::readFile(target), QByteArray("an older export"));
}

void MainWindowCommandsTest::configExportChoiceAndCancels_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("promptAnswer");
    QTest::addColumn<int>("promptCount");
    // The path is there to reveal a mistake: if the prompt were opened after Cancel, the export
    // would get a usable path, and both the prompt count and the empty folder check would fail.
    QTest::newRow("Cancel in the choice") << QStringLiteral("Cancel") << QStringLiteral("%target") << 0;
    QTest::newRow("file dialog cancelled, without passwords")
        << QStringLiteral("Export without passwords") << QString() << 1;
    QTest::newRow("file dialog cancelled, with passwords") << QStringLiteral("Export with passwords") << QString() << 1;
}

void MainWindowCommandsTest::configExportChoiceAndCancels()
{
    QFETCH(QString, choice);
    QFETCH(QString, promptAnswer);
    QFETCH(int, promptCount);
    const QString target = m_dir->filePath(QStringLiteral("RAVIX.ini"));
    exportConfig(choice, promptAnswer == QStringLiteral("%target") ? target : promptAnswer);

    QCOMPARE(m_answerer->dialogs().size(), 1);
    const RavixTest::DialogAnswerer::Dialog box = m_answerer->dialogs().first();
    QCOMPARE(box.title, QStringLiteral("Export"));
    QCOMPARE(box.text,
             QStringLiteral("Please select if you want to export the config file with or without passwords."));
    QCOMPARE(box.buttonTexts, QStringList({QStringLiteral("Export without passwords"),
                                           QStringLiteral("Export with passwords"), QStringLiteral("Cancel")}));
    QCOMPARE(m_prompts.size(), promptCount);
    if (promptCount > 0) {
        QCOMPARE(m_prompts.first(), QStringList({QStringLiteral("Export Config"), QStringLiteral("RAVIX.ini"),
                                                 QStringLiteral("Config files(*.ini)")}));
    }
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void MainWindowCommandsTest::configExportWithPasswordsIsAPrivateCopy()
{
    // Changed in memory only: the export saves first.
    settings()->notificationSettings.mailPassword = QStringLiteral("unsaved-mail-secret");
    const QString target = m_dir->filePath(QStringLiteral("RAVIX.ini"));
    exportConfig(QStringLiteral("Export with passwords"), target);

    // Compared after the export, which saves the settings first, so both files hold the password
    // set above.
    QVERIFY(isSameContent(target, settings()->getPath()));
    QVERIFY(RavixTest::readFile(target).contains("unsaved-mail-secret"));
    QCOMPARE(modeOf(target), QStringLiteral("600"));
    // The first box is the choice with or without passwords, the second the result.
    QCOMPARE(m_answerer->dialogs().size(), 2);
    QCOMPARE(m_answerer->dialogs().last().title, QStringLiteral("Success"));
    QCOMPARE(m_answerer->dialogs().last().text, QStringLiteral("Config file exported successfully to %1.").arg(target));
    settings()->notificationSettings = SettingsManager::NotificationSettings();
}

void MainWindowCommandsTest::configExportWithoutPasswordsLeavesNoSecret()
{
    // A distinct value in every secret field the store writes, padded base64 among them.
    settings()->notificationSettings.mailPassword = QStringLiteral("mail-secret-1");
    settings()->ravixLinkSettings.serverPassword = QStringLiteral("c2VjcmV0==");
    const QList<SettingsManager::ServerSettings> servers = settings()->servers;
    SettingsManager::ServerSettings first;
    first.name = QStringLiteral("First");
    // A value with "=" in it tests where the line is split. Splitting at the last "=" would keep
    // "server-secret-a=b" in the export; splitting at the first leaves nothing of it.
    first.password = QStringLiteral("server-secret-a=b=c");
    first.bearerToken = QStringLiteral("bearer-token-1");
    // Contains the word "password" in the value, not in the key. The line must be exported
    // unchanged, so masking has to go by the key.
    first.icyDescription = QStringLiteral("our password is on air");
    SettingsManager::ServerSettings second;
    second.name = QStringLiteral("Second");
    second.password = QStringLiteral("server-secret-2");
    second.bearerToken = QStringLiteral("bearer-token-2");
    settings()->servers = {first, second};
    const QString target = m_dir->filePath(QStringLiteral("RAVIX.ini"));
    exportConfig(QStringLiteral("Export without passwords"), target);

    const QByteArray exported = RavixTest::readFile(target);
    // Shortened to the common parts, so "server-secret" covers both servers and a leftover piece
    // of a value is found as well.
    for (const char* secret : {"mail-secret-1", "c2VjcmV0", "server-secret", "bearer-token"}) {
        QVERIFY2(!exported.contains(secret), secret);
    }
    // Masked lines are expected with spaces around the "=", while the untouched description line
    // has none. The backslash before bearerToken is part of the key, which follows a prefix for
    // the server entry.
    QVERIFY(exported.contains("mailPassword = ********\n"));
    QVERIFY(exported.contains("serverPassword = ********\n"));
    QVERIFY(exported.contains("\\bearerToken = ********\n"));
    QVERIFY(exported.contains("=our password is on air\n"));
    QCOMPARE(modeOf(target), QStringLiteral("600"));
    QCOMPARE(m_answerer->dialogs().last().title, QStringLiteral("Success"));
    settings()->servers = servers;
    settings()->notificationSettings = SettingsManager::NotificationSettings();
    settings()->ravixLinkSettings = SettingsManager::RavixLinkSettings();
}

void MainWindowCommandsTest::configExportRefusesTheSettingsFile_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("the settings file") << false;
    QTest::newRow("a link to it") << true;
}

void MainWindowCommandsTest::configExportRefusesTheSettingsFile()
{
    QFETCH(bool, throughLink);
    settings()->notificationSettings.mailPassword = QStringLiteral("kept-secret");
    // The export saves the settings before it does anything with the target. Saving here first
    // means that its save writes the same content again, so the byte comparison below can hold.
    settings()->saveToFile();
    const QString settingsPath = settings()->getPath();
    const QByteArray before = RavixTest::readFile(settingsPath);
    QString target = settingsPath;
    if (throughLink) {
        target = m_dir->filePath(QStringLiteral("settings-link.ini"));
        QVERIFY(QFile::link(settingsPath, target));
    }
    // The choice without passwords is the one that could do harm: a masked copy written over the
    // settings file would lose the stored passwords.
    exportConfig(QStringLiteral("Export without passwords"), target);

    QCOMPARE(m_answerer->dialogs().size(), 2);
    QCOMPARE(m_answerer->dialogs().last().title, QStringLiteral("Error"));
    QCOMPARE(m_answerer->dialogs().last().text,
             QStringLiteral("The config file cannot be exported onto itself. Please choose another file."));
    QCOMPARE(RavixTest::readFile(settingsPath), before);
    // Makes sure the comparison above was made on a file that really held the password.
    QVERIFY(before.contains("kept-secret"));
    settings()->notificationSettings = SettingsManager::NotificationSettings();
}

void MainWindowCommandsTest::configExportIntoUnwritableFolderFails()
{
    if (RavixTest::isRoot()) {
        QSKIP("root writes into read-only folders; the as-nobody run covers this");
    }
    const QString target = m_dir->filePath(QStringLiteral("RAVIX.ini"));
    QVERIFY(RavixTest::writeFile(target, "an older export"));
    QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner));
    exportConfig(QStringLiteral("Export with passwords"), target);
    // Write permission comes back before the checks, so that the temporary folder can be deleted
    // even if one of them fails.
    QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(m_answerer->dialogs().size(), 2);
    QCOMPARE(m_answerer->dialogs().last().title, QStringLiteral("Error"));
    QCOMPARE(m_answerer->dialogs().last().text,
             QStringLiteral("Failed to export config file. Please check permissions."));
    QCOMPARE(RavixTest::readFile(target), QByteArray("an older export"));
}

void MainWindowCommandsTest::helpCommandsReachTheirServices()
{
    // Sends https addresses to openUrlSlot() while it is set, so no browser opens during the test.
    // It is removed right after the trigger.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrlSlot");
    action("openManualAction")->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(m_openedUrls.size(), 1);
    QCOMPARE(m_openedUrls.first().scheme(), QStringLiteral("https"));
    QCOMPARE(m_openedUrls.first().path(), QStringLiteral("/manual/index.html"));

    // The menu's check is a manual one: a document naming only this version gets its box.
    RavixTest::OneReplyHttpServer server(QByteArrayLiteral("{\"versions\": [{\"version\": \"") + Ravix::kVersion +
                                         "\"}]}");
    QVERIFY(server.listen());
    const QString storedAddress = settings()->miscSettings.updateServerUrl;
    // The check asks the local server, whose one reply lists the running version and nothing
    // newer. The stored address is put back once the box has come.
    settings()->miscSettings.updateServerUrl = server.address();
    const int boxesBefore = int(m_answerer->dialogs().size());
    action("checkForUpdatesAction")->trigger();
    // The reply arrives through the event loop after trigger() has returned, so the box count is
    // polled for up to 15 seconds. It is compared with the count taken before the trigger.
    QTRY_COMPARE_WITH_TIMEOUT(int(m_answerer->dialogs().size()), boxesBefore + 1, 15000);
    settings()->miscSettings.updateServerUrl = storedAddress;
    QCOMPARE(m_answerer->dialogs().last().title, QStringLiteral("No Update Available"));

    QWidget* promptParent = nullptr;
    setInstanceFolderPrompt([&promptParent](QWidget* parent, const QString&, const QString&) {
        promptParent = parent;
        return QString();
    });
    action("createInstanceDirectoryAction")->trigger();
    // The lambda refers to the local promptParent and must be taken out before this function
    // returns. It answered with an empty string, like a cancelled prompt; the check is that the
    // prompt was opened with the main window as its parent.
    setInstanceFolderPrompt({});
    QCOMPARE(promptParent, m_window.get());
}

RAVIX_TEST_MAIN(MainWindowCommandsTest)
#include "MainWindowCommandsTest.moc"
