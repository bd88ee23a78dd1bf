/*
 * Checks the track store, library statistics and playback controls of the settings window against
 * real library files on disk. Each test gets a new temporary folder; makeStore builds a library in
 * it and closes it, and useStore then points settings and library at it. The tests press the
 * window's buttons and compare three things: what the widgets show, what the settings record holds
 * and which signals came. Folder choices, opened URLs and message boxes go to replacements that
 * the test controls. Settings and library are single objects shared by the whole program, so init
 * and cleanup put them back around each test.
 */
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

#include "DialogAnswerer.h"
#include "LibraryTestSupport.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "library/LibraryLocation.h"
#include "library/LibraryManager.h"
#include "player/PlayerWindow.h"
#include "ui/dialogs/SettingsWindow.h"

namespace {

// Both boxes of a cleanup, the question and the report after it, are expected to carry this title.
const char kTitle[] = "Clean up library";
// The chooser in cleanUp recognises the question by this exact text. If the window's wording
// changes and this does not, the chooser returns no button and the test can no longer answer Yes
// or No.
const char kQuestion[] =
    "This will delete every file in the track store folder that the current library database does not reference."
    "\n\nIf another RAVIX instance points at the same track store, files it relies on will also be deleted. That "
    "instance's tracks will then fail to play.\n\nDelete files?";

SettingsManager* store()
{
    return SettingsManager::instance();
}

LibraryManager* library()
{
    return LibraryManager::instance();
}

// Looks a child up by object name and by type T. A miss ends the whole program through qFatal
// instead of failing one test, so callers may use the pointer without a check.
template <typename T = QWidget>
T* child(const QWidget& window, const char* name)
{
    T* object = window.findChild<T*>(QLatin1String(name));
    if (object == nullptr) {
        qFatal("no child %s", name);
    }
    return object;
}

// A name the store could have written: a 64-digit hash of the text.
QString storeHash(const QByteArray& text)
{
    // The 32 bytes of the digest become 64 lower-case hex digits, two per byte. The first two
    // digits name the shard folder, which cleanUp relies on.
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

// Stands in for the file manager: the URLs the desktop services hand over.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // Kept in order of arrival and never cleared, so the size is the number of openings since the
    // catcher was built.
    QList<QUrl> urls;

public slots:
    // QDesktopServices finds this slot through the name string given to setUrlHandler, so the
    // name, the slot section and the single QUrl argument belong together.
    void openUrl(const QUrl& url) { urls.append(url); }
};

} // namespace

// Qt Test runs init and cleanup around each test and around each data row, so the rows of cleanUp
// do not share a folder.
class SettingsWindowAudioPlayerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statisticsShowTheLibrary();
    void statisticsAreReadWhenThePageComesIntoView();
    void sizeText_data();
    void sizeText();
    void choosingAndResettingMoveTheLibrary();
    void cancelledChoiceEmitsNothing();
    void openFolderCreatesTheStoreAndHandsItOver();
    void cleanUp_data();
    void cleanUp();
    void fillShowsTheRecordAndEmitsNothing();

private:
    // A track store that is its own library (no instance folder) with one sox tone per
    // frequency; closed afterwards.
    QString makeStore(const QString& name, const QList<int>& frequenciesHz);
    // Points the settings and the library at the store, as the program is at start-up.
    void useStore(const QString& path);

    // Replaced by each init, which deletes the previous folder with the stores in it. The library
    // has been closed by then.
    std::unique_ptr<QTemporaryDir> m_folder;
    // Counts the settings folders made by init, not the track stores: the first test uses
    // settings-1, the next settings-2.
    int m_storeCount = 0;
};

void SettingsWindowAudioPlayerTest::initTestCase()
{
    // The switch is static and is set here before a later test builds a PlayerWindow.
    PlayerWindow::setMetadataScanEnabled(false);
}

void SettingsWindowAudioPlayerTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    const QString settingsFolder = m_folder->filePath(QStringLiteral("settings-%1").arg(++m_storeCount));
    QVERIFY(QDir().mkpath(settingsFolder));
    // The folder has just been made, so there is no RAVIX.ini in it yet. Starting without a file
    // has to count as Success.
    QCOMPARE(store()->init(settingsFolder + QStringLiteral("/RAVIX.ini")), SettingsManager::Success);
    store()->setDefaultSettings();
    // The record outlives each test, so a path or threshold set by the one before would otherwise
    // still be here.
    store()->playerSettings = {};
    // The Record page's encoder selection stays out of the signal counts.
    store()->encoders.clear();
    // Repeats the end of cleanup, so that the first test starts from the same state as the later
    // ones.
    library()->close();
    library()->setImportRunning(false);
}

void SettingsWindowAudioPlayerTest::cleanup()
{
    // An empty function takes the test's prompt away. The one in
    // choosingAndResettingMoveTheLibrary refers to local variables and must not be called after
    // that test.
    SettingsWindow::replaceFolderPrompt({});
    // The catcher was a local variable of its test; from here on file URLs go to the desktop's own
    // handling again.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    library()->close();
    library()->setImportRunning(false);
}

// Failures are only logged, because QVERIFY returns without a value and so cannot stand in a
// function that returns a QString. The caller's own checks then fail on the missing library or
// track.
QString SettingsWindowAudioPlayerTest::makeStore(const QString& name, const QList<int>& frequenciesHz)
{
    const QString path = m_folder->filePath(name);
    QDir().mkpath(path);
    library()->close();
    // Database folder and track store are the same, so ravix_library.db lies beside the shard
    // folders. The SQL queries of the tests look for it there.
    library()->setDbFolder(path);
    library()->setTrackStorePath(path);
    if (!library()->ensureOpen()) {
        qWarning("cannot create the library in %s", qPrintable(path));
    }
    for (int frequencyHz : frequenciesHz) {
        // The source tone lies beside the store, not in it, and carries the store's name, as in
        // A-440.wav, so two stores with one frequency do not share a file.
        const QString tone = m_folder->filePath(QStringLiteral("%1-%2.wav").arg(name).arg(frequencyHz));
        if (!LibraryTest::makeTone(tone, frequencyHz) || library()->addTrack(tone).uid == 0) {
            qWarning("cannot add the tone %s", qPrintable(tone));
        }
    }
    // Left closed, so that the test decides under which settings the store is opened.
    library()->close();
    return path;
}

void SettingsWindowAudioPlayerTest::useStore(const QString& path)
{
    store()->playerSettings.trackStorePath = path;
    LibraryLocation::apply(library(), *store(), path);
}

void SettingsWindowAudioPlayerTest::statisticsShowTheLibrary()
{
    useStore(m_folder->filePath(QStringLiteral("nothing-yet")));
    SettingsWindow window;
    auto* stats = child<QLabel>(window, "libraryStatsLabel");
    QCOMPARE(stats->text(), QStringLiteral("No library created yet"));
    // Only looking never creates a library.
    QVERIFY(!QFileInfo::exists(m_folder->filePath(QStringLiteral("nothing-yet/ravix_library.db"))));

    // Unlike looking at the page, ensureOpen creates the database. A library with no tracks then
    // has a text of its own, different from having no library.
    QVERIFY(library()->ensureOpen());
    window.updateLibraryStats();
    QCOMPARE(stats->text(), QStringLiteral("0 tracks, 0.0 KB"));
}

// "No library created yet" while the library held tracks: the statistics were read once, when
// the dialog was built before the first import.
void SettingsWindowAudioPlayerTest::statisticsAreReadWhenThePageComesIntoView()
{
    const QString path = m_folder->filePath(QStringLiteral("later"));
    useStore(path);
    SettingsWindow window;
    auto* stats = child<QLabel>(window, "libraryStatsLabel");
    QCOMPARE(stats->text(), QStringLiteral("No library created yet"));

    // Takes the place of a first import after the dialog was built. Nothing tells the window about
    // it, so the label still holds the old text until the page is shown.
    QVERIFY(library()->ensureOpen());
    for (int frequencyHz : {440, 550}) {
        const QString tone = m_folder->filePath(QStringLiteral("later-%1.wav").arg(frequencyHz));
        QVERIFY(LibraryTest::makeTone(tone, frequencyHz));
        QVERIFY(library()->addTrack(tone).uid > 0);
    }
    // The size of the tones is not known here, so the expected text is made from the library's own
    // total. The formatter itself is checked in sizeText.
    const QString size = SettingsWindow::librarySizeText(library()->getTotalFileSize());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Whichever page the list holds it on.
    for (int page = 0; page < 20 && !stats->isVisible(); ++page) {
        // The label is visible only while its page is in front, so pages are turned until it is.
        // After index 19 the loop gives up and the next check fails.
        window.showPage(page);
    }
    QVERIFY(stats->isVisible());
    QCOMPARE(stats->text(), QStringLiteral("2 tracks, ") + size);

    // Shown again after the library lost a track.
    window.hide();
    QVERIFY(library()->removeTrack(library()->getAllTracks().at(0).uid));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The first ten characters are the count with "tracks, ", which is not changed for a single
    // track. The size is left out, as it depends on which tone was removed.
    QCOMPARE(stats->text().left(10), QStringLiteral("1 tracks, "));
}

void SettingsWindowAudioPlayerTest::sizeText_data()
{
    QTest::addColumn<qint64>("byteCount");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << qint64(0) << "0.0 KB";
    // 1536 / 1024 = 1.5: the units go by powers of 1024 and show one decimal.
    QTest::newRow("1536") << qint64(1536) << "1.5 KB";
    // 1048575 / 1024 is just under 1024 and rounds to 1024.0. The unit goes by the byte count, so
    // rounding does not lift the text to 1.0 MB.
    QTest::newRow("one byte below a MiB") << qint64(1048575) << "1024.0 KB";
    QTest::newRow("one MiB") << qint64(1048576) << "1.0 MB";
    QTest::newRow("one GiB") << qint64(1073741824) << "1.0 GB";
    // 1374389534720 / 1073741824 = 1280: sizes beyond a TiB still read in GB.
    QTest::newRow("1.25 TiB") << qint64(1374389534720) << "1280.0 GB";
}

void SettingsWindowAudioPlayerTest::sizeText()
{
    QFETCH(qint64, byteCount);
    QFETCH(QString, text);
    QCOMPARE(SettingsWindow::librarySizeText(byteCount), text);
}

void SettingsWindowAudioPlayerTest::choosingAndResettingMoveTheLibrary()
{
    // Two tracks in A and one in B, so the row count alone tells which library the player shows.
    const QString storeA = makeStore(QStringLiteral("A"), {440, 550});
    const QString storeB = makeStore(QStringLiteral("B"), {660});
    const QString empty = m_folder->filePath(QStringLiteral("empty"));
    QVERIFY(QDir().mkpath(empty));
    useStore(storeA);
    QVERIFY(library()->openIfExists());

    SettingsWindow window;
    PlayerWindow player;
    player.loadLibrary();
    connect(&window, &SettingsWindow::libraryPathChangedSignal, &player, &PlayerWindow::onLibraryPathChangedSlot);
    auto* table = child<QTableWidget>(player, "libraryTable");
    QCOMPARE(table->rowCount(), 2);
    // One list takes both signals, which keeps their order; two separate spies would only give
    // counts.
    QStringList order;
    connect(&window, &SettingsWindow::settingsChanged, this, [&] { order << QStringLiteral("settingsChanged"); });
    connect(&window, &SettingsWindow::libraryPathChangedSignal, this, [&] { order << QStringLiteral("path"); });
    // The prompt reads this through a reference, so a new value changes what the next click picks.
    QString answer = storeB;
    QString askedTitle;
    SettingsWindow::replaceFolderPrompt([&](QWidget*, const QString& title) {
        askedTitle = title;
        return answer;
    });
    auto* path = child<QLineEdit>(window, "libraryPathLineEdit");
    auto* stats = child<QLabel>(window, "libraryStatsLabel");

    child<QPushButton>(window, "libraryChooseButton")->click();
    QCOMPARE(askedTitle, QStringLiteral("Select Track Store Folder"));
    QCOMPARE(path->text(), storeB);
    QCOMPARE(store()->playerSettings.trackStorePath, storeB);
    // Read from B's database file with SQL, so the expected size does not come from the library
    // object that the label was filled from.
    const QString sizeB =
        RavixTest::sqlite(storeB + QStringLiteral("/ravix_library.db"), QStringLiteral("SELECT SUM(file_size) FROM tracks"));
    QCOMPARE(stats->text(), QStringLiteral("1 tracks, ") + SettingsWindow::librarySizeText(sizeB.toLongLong()));
    QCOMPARE(order, (QStringList{QStringLiteral("settingsChanged"), QStringLiteral("path")}));
    // The player shows the chosen library, not the one that was open before.
    QCOMPARE(table->rowCount(), 1);

    order.clear();
    // A folder without a database is a valid choice: statistics and player become empty, and both
    // signals still come.
    answer = empty;
    child<QPushButton>(window, "libraryChooseButton")->click();
    QCOMPARE(stats->text(), QStringLiteral("No library created yet"));
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(order.size(), 2);

    const QString defaultPath = LibraryManager::getDefaultTrackStorePath();
    QVERIFY2(defaultPath.startsWith(QDir::homePath() + QLatin1Char('/')), qPrintable(defaultPath));
    // The second press finds the default already in place and must still do the whole work, both
    // signals included.
    for (int press = 0; press < 2; ++press) {
        order.clear();
        child<QPushButton>(window, "libraryResetDefaultButton")->click();
        QCOMPARE(path->text(), defaultPath);
        // The default is stored as an empty path, while the line edit and the library hold the
        // folder it stands for.
        QCOMPARE(store()->playerSettings.trackStorePath, QString());
        QCOMPARE(library()->getTrackStorePath(), defaultPath);
        QCOMPARE(order, (QStringList{QStringLiteral("settingsChanged"), QStringLiteral("path")}));
    }
}

void SettingsWindowAudioPlayerTest::cancelledChoiceEmitsNothing()
{
    const QString storeA = makeStore(QStringLiteral("A"), {440});
    useStore(storeA);
    SettingsWindow window;
    QSignalSpy changed(&window, &SettingsWindow::settingsChanged);
    QSignalSpy moved(&window, &SettingsWindow::libraryPathChangedSignal);
    // A folder dialog that is cancelled returns a null string, and so does this prompt.
    SettingsWindow::replaceFolderPrompt([](QWidget*, const QString&) { return QString(); });

    child<QPushButton>(window, "libraryChooseButton")->click();

    QCOMPARE(changed.size(), 0);
    QCOMPARE(moved.size(), 0);
    QCOMPARE(store()->playerSettings.trackStorePath, storeA);
    QCOMPARE(child<QLineEdit>(window, "libraryPathLineEdit")->text(), storeA);
}

void SettingsWindowAudioPlayerTest::openFolderCreatesTheStoreAndHandsItOver()
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "openUrl");
    // None of the three levels exists yet, so the click has to create the parents as well.
    const QString path = m_folder->filePath(QStringLiteral("drive/music/store"));
    store()->playerSettings.trackStorePath = path;
    SettingsWindow window;
    RavixTest::LogCapture log;

    child<QPushButton>(window, "libraryOpenFolderButton")->click();

    QVERIFY(QFileInfo(path).isDir());
    QVERIFY(log.hasMessage(QtDebugMsg, QStringLiteral("Opening track store folder: ") + path));
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(path)});

    // Permission bits do not hold root back, so the rest would prove nothing there. The checks
    // above have already run by this point.
    if (RavixTest::isRoot()) {
        QSKIP("root may create the folder anywhere; the unprivileged run tries a read-only parent");
    }
    const QString locked = m_folder->filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(locked));
    // Read and execute without write: the folder can be entered, but nothing can be created in it.
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    store()->playerSettings.trackStorePath = locked + QStringLiteral("/store");
    child<QPushButton>(window, "libraryOpenFolderButton")->click();
    // Write permission comes back before the checks, since a failed check leaves the test at once.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The failure is the file manager's to report; the page goes on.
    QCOMPARE(catcher.urls.size(), 2);
    QVERIFY(!QFileInfo::exists(locked + QStringLiteral("/store")));
}

void SettingsWindowAudioPlayerTest::cleanUp_data()
{
    QTest::addColumn<bool>("answerYes");
    // "working", "read-only shards" (the orphans' shard folders), "broken database" (its
    // folder a regular file) or "importing".
    QTest::addColumn<QString>("library");
    // The text of the second box; an empty one means that no second box may appear.
    QTest::addColumn<QString>("result");
    QTest::newRow("No") << false << "working" << QString();
    // The two orphans have 1024 and 512 bytes, together 1536, which reads 1.5 KB.
    QTest::newRow("Yes") << true << "working" << "Removed 2 orphaned file(s), freed 1.5 KB.";
    // Files that cannot be deleted are no error: the cleanup reports what it did remove, which is
    // nothing.
    QTest::newRow("orphans that cannot be deleted") << true << "read-only shards"
                                                    << "Removed 0 orphaned file(s), freed 0.0 KB.";
    QTest::newRow("database cannot open") << true << "broken database" << "Could not open the library database.";
    QTest::newRow("import running") << true << "importing" << "Cleanup failed.";
}

void SettingsWindowAudioPlayerTest::cleanUp()
{
    QFETCH(bool, answerYes);
    // This local variable hides the library() helper, which is why the test calls
    // LibraryManager::instance() in full.
    QFETCH(QString, library);
    QFETCH(QString, result);
    const bool isLocked = library == QLatin1String("read-only shards");
    if (isLocked && RavixTest::isRoot()) {
        QSKIP("root deletes from read-only folders; the unprivileged run tries it");
    }
    const QString storePath = makeStore(QStringLiteral("S"), {440});
    // The closed library still has S as its track store, so these are the paths the store would
    // use for two tracks its database does not list.
    const QString first = LibraryManager::instance()->getTrackFilePath(storeHash("first"), QStringLiteral("wav"));
    const QString second = LibraryManager::instance()->getTrackFilePath(storeHash("second"), QStringLiteral("mp3"));
    QVERIFY(RavixTest::writeFile(first, QByteArray(1024, 'a')));
    QVERIFY(RavixTest::writeFile(second, QByteArray(512, 'b')));
    // Files the store did not write: the operator's notes, and links to elsewhere.
    const QString trackHash =
        RavixTest::sqlite(storePath + QStringLiteral("/ravix_library.db"), QStringLiteral("SELECT file_hash FROM tracks"));
    const QString shard = storePath + QLatin1Char('/') + trackHash.left(2);
    const QString outside = m_folder->filePath(QStringLiteral("outside"));
    const QString outsideFile = outside + QLatin1Char('/') + storeHash("outside") + QStringLiteral("_audio.wav");
    QVERIFY(RavixTest::writeFile(outsideFile, "not the store's"));
    // A note and a file link lie beside the real track, and a folder link at the top has a
    // two-digit name like a shard. Following that link would lead to outsideFile, which is named
    // like an orphan.
    const QStringList kept = {shard + QStringLiteral("/notes.txt"),
                              shard + QLatin1Char('/') + storeHash("link") + QStringLiteral("_audio.wav"),
                              storePath + QLatin1Char('/') + storeHash("outside").left(2)};
    QVERIFY(RavixTest::writeFile(kept.at(0), "notes"));
    QVERIFY(QFile::link(outsideFile, kept.at(1)));
    QVERIFY(QFile::link(outside, kept.at(2)));
    if (library == QLatin1String("broken database")) {
        // The library folder becomes an ordinary file, so no database can be opened inside it.
        const QString file = m_folder->filePath(QStringLiteral("a-file"));
        QVERIFY(RavixTest::writeFile(file, "not a folder"));
        useStore(file);
    } else {
        useStore(storePath);
    }
    LibraryManager::instance()->setImportRunning(library == QLatin1String("importing"));
    // Deleting a file takes write permission on its folder, not on the file, so the folders are
    // what gets locked.
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ExeOwner;
    const QFile::Permissions writable = readOnly | QFile::WriteOwner;
    for (const QString& orphan : {first, second}) {
        QVERIFY(QFile::setPermissions(QFileInfo(orphan).path(), isLocked ? readOnly : writable));
    }

    SettingsWindow window;
    QSignalSpy cleaned(&window, &SettingsWindow::cleanupLibraryRequestedSignal);
    RavixTest::DialogAnswerer answerer;
    // The default button can be read only while the box is up, so the chooser notes it here. It
    // stays false if the question never came.
    bool isNoTheDefault = false;
    answerer.setChooser([&](QMessageBox* box) -> QAbstractButton* {
        if (box->text() == QLatin1String(kQuestion)) {
            isNoTheDefault = box->defaultButton() == box->button(QMessageBox::No);
            return box->button(answerYes ? QMessageBox::Yes : QMessageBox::No);
        }
        // Gives no choice of its own for the report that follows the question.
        return nullptr;
    });

    child<QPushButton>(window, "libraryCleanUpButton")->click();

    const QList<RavixTest::DialogAnswerer::Dialog> boxes = answerer.dialogs();
    QVERIFY(!boxes.isEmpty());
    QCOMPARE(boxes.at(0).title, QLatin1String(kTitle));
    QCOMPARE(boxes.at(0).text, QLatin1String(kQuestion));
    QCOMPARE(boxes.at(0).buttonTexts.size(), 2);
    QCOMPARE(boxes.at(0).icon, QMessageBox::Warning);
    QVERIFY(isNoTheDefault);
    for (const QString& orphan : {first, second}) {
        // Writable again, so that the temporary folder can be emptied whatever the remaining
        // checks say.
        QFile::setPermissions(QFileInfo(orphan).path(), writable);
    }
    // A report of 0 removed files still counts as cleaned, but not as deleted. The signal goes
    // with the first, the fate of the orphans with the second.
    const bool isCleaned = result.startsWith(QLatin1String("Removed"));
    const bool isDeleted = isCleaned && !isLocked;
    if (result.isEmpty()) {
        QCOMPARE(boxes.size(), 1);
    } else {
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes.at(1).title, QLatin1String(kTitle));
        QCOMPARE(boxes.at(1).text, result);
        QCOMPARE(boxes.at(1).icon, isCleaned ? QMessageBox::Information : QMessageBox::Warning);
    }
    QCOMPARE(cleaned.size(), isCleaned ? 1 : 0);
    QCOMPARE(QFileInfo::exists(first), !isDeleted);
    QCOMPARE(QFileInfo::exists(second), !isDeleted);
    for (const QString& path : kept) {
        // A link counts by itself, as exists follows it and would answer for the target.
        QVERIFY2(QFileInfo(path).isSymLink() || QFileInfo::exists(path), qPrintable(path));
    }
    QVERIFY(QFileInfo::exists(outsideFile));
    // The library's own track survives every answer.
    const QString listing = RavixTest::runTool(QStringLiteral("ls"), {QStringLiteral("-l"), shard});
    QVERIFY2(listing.contains(trackHash), qPrintable(listing));
    if (isCleaned) {
        QCOMPARE(child<QLabel>(window, "libraryStatsLabel")->text().left(10), QStringLiteral("1 tracks, "));
    }
}

void SettingsWindowAudioPlayerTest::fillShowsTheRecordAndEmitsNothing()
{
    // A reference to the live record, so the checks at the end see what the window wrote to it.
    SettingsManager::PlayerSettings& player = store()->playerSettings;
    player.trackStorePath.clear();
    player.skipLeadingSilence = true;
    player.skipTrailingSilence = true;
    // Set before the dialog is built, as at start-up.
    player.silenceThresholdDb = -50.7;
    player.crossfadeDuration = 12.5;
    SettingsWindow window;
    QSignalSpy changed(&window, &SettingsWindow::settingsChanged);
    QSignalSpy moved(&window, &SettingsWindow::libraryPathChangedSignal);

    // Filled with both spies attached, so a widget that reports its filling as a change would show
    // in the counts.
    window.setSettingsWidgets();

    QCOMPARE(changed.size(), 0);
    QCOMPARE(moved.size(), 0);
    QCOMPARE(child<QLineEdit>(window, "libraryPathLineEdit")->text(), LibraryManager::getDefaultTrackStorePath());
    QVERIFY(child<QCheckBox>(window, "skipLeadingSilenceCheckBox")->isChecked());
    QVERIFY(child<QCheckBox>(window, "skipTrailingSilenceCheckBox")->isChecked());
    // The spin box holds whole numbers and shows -50.7 as -50, cut toward zero rather than rounded
    // to -51. The record keeps its fraction, because filling writes nothing back.
    QCOMPARE(child<QSpinBox>(window, "silenceSkipThresholdSpinBox")->value(), -50);
    QCOMPARE(player.silenceThresholdDb, -50.7);
    QCOMPARE(child<QDoubleSpinBox>(window, "crossfadeDurationSpinBox")->value(), 12.5);

    // The threshold is written once the operator changes it, as a whole number.
    child<QSpinBox>(window, "silenceSkipThresholdSpinBox")->stepUp();
    // The step starts from the number shown, -50, and not from the stored -50.7: -50 + 1 = -49.
    QCOMPARE(player.silenceThresholdDb, -49.0);
    QCOMPARE(changed.size(), 1);
}

RAVIX_TEST_MAIN(SettingsWindowAudioPlayerTest)
#include "SettingsWindowAudioPlayerTest.moc"
