/*
 * Tests how an instance directory is created from a running configuration, and how the launcher
 * script put there starts a program. Before each test, init() points the shared settings store at
 * a fresh temporary folder. Most tests then write source files with makeConfiguration(), run the
 * creation through createInto(), and compare the target folder and the recorded dialogs with what
 * they expect. Settings changed in memory must be set before makeConfiguration() saves them, and
 * button choices before createInto(), because the dialogs are answered during that call. Two tests
 * run this executable again from another folder, since the launcher is looked up relative to the
 * program. The last group runs the launcher script directly with bash.
 */
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "DialogAnswerer.h"
#include "RavixTest.h"
#include "SettingsManagerTestTools.h"
#include "TestFiles.h"
#include "core/InstallFolders.h"
#include "core/SettingsManager.h"
#include "core/ui/InstanceDirectory.h"
#include "core/Util.h"

using namespace SettingsTestTools;
using RavixTest::sqlite;
using RavixTest::writeFile;
using SM = SettingsManager;

namespace {

// Set in the copies of this executable that run without a launcher beside them.
const char* const kNoLauncherChildVariable = "RAVIX_INSTANCE_NO_LAUNCHER_CHILD";
const char* const kInstalledChildVariable = "RAVIX_INSTANCE_INSTALLED_CHILD";
// Limits each single wait on a child process to 30 seconds; a test with several waits can take
// longer in total.
constexpr int kProcessTimeoutMs = 30000;

// Serves two purposes: createInto() answers only the folder prompt that has this title, and the
// refusal and error boxes are checked against it.
const QString kTitle = QStringLiteral("Create instance directory");
const QString kCreatedTitle = QStringLiteral("Instance directory created");
const QString kOwnFolderText =
    QStringLiteral("The chosen folder is RAVIX's own configuration folder. Pick a different (preferably empty) "
                   "folder so the new instance has its own isolated files.");
const QString kStatesWarning = QStringLiteral("Some VST3 plugin state files could not be copied.");
const QString kLauncherMissing = QStringLiteral("The RAVIX Instance launcher helper is missing from this RAVIX build.");
const QString kCopyLibrary = QStringLiteral("Copy current library");
const QString kEmptyLibrary = QStringLiteral("Start with empty library");

// Lists hidden and system entries too, so an exact comparison also catches leftover temporary
// files. The sort goes by character code: space comes before the dot and capitals before small
// letters, which gives "RAVIX Instance.sh", "RAVIX.ini", "audio_devices.cache". Expected lists
// have to be written in that order.
QStringList entriesOf(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// The result depends on where the running executable lies, so a copy started from another folder
// gets a different path here. The two tests that use runCopy() rely on that.
QString launcherInBuild()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/RAVIX Instance.sh");
}

// The launcher's place in an installed tree, from the folder of the executable.
QString launcherInstalledFrom(const QString& executableFolder)
{
    // cleanPath() works on the text alone and needs nothing on disk, so the path can be worked out
    // before the folders of an installed tree exist.
    return QDir::cleanPath(executableFolder + QLatin1Char('/') + QLatin1String(Ravix::kPrivateFolderFromExecutable)
                           + QStringLiteral("/RAVIX Instance.sh"));
}

// Runs the test function of the same name in a copy of this executable at programPath, with
// variable set so that the copy does the child's half.
void runCopy(const QString& programPath, const char* variable, const char* testFunction)
{
    // A failed QVERIFY leaves only this helper, not the test that called it. Callers therefore
    // return right after runCopy() and do no checks of their own in the parent process.
    QVERIFY(QDir().mkpath(QFileInfo(programPath).path()));
    // QFile::copy() carries the permissions over, so the copy can be executed without a further
    // step.
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), programPath));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(variable, "1");
    child.setProcessEnvironment(environment);
    // With both channels merged, the failure message below shows the child's test report together
    // with its warnings.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Qt Test takes a function name as argument and runs just that function, so the copy does not
    // go through the whole suite.
    child.start(programPath, {QString::fromLatin1(testFunction)});
    QVERIFY(child.waitForFinished(kProcessTimeoutMs));
    // Qt Test returns the number of failed tests as exit code, so 0 means that the child's half
    // passed. The exit status is checked as well because a crash is not a normal exit.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, child.readAll().constData());
}

} // namespace

class InstanceDirectoryTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void createsCompleteInstanceFolder();
    void configurationWithoutSideFilesGivesNoExtras();
    void libraryChoiceDecidesShowKeys_data();
    void libraryChoiceDecidesShowKeys();
    void copiesLibraryHeldOpenInWalMode();
    void refusesOwnConfigurationFolder_data();
    void refusesOwnConfigurationFolder();
    void existingSettingsAnsweredNoLeavesFolderUntouched();
    void folderOfRunningInstanceIsRefused();
    void secondCreationGivesFreshCopy();
    void statesFolderLinksAreCopiedAsLinks();
    void targetInsideStatesFolderWarnsAndGoesOn();
    void missingLauncherEndsAfterSideFiles();
    void installedLauncherIsFound();
    void existingLauncherIsReplaced();
    void unwritableTargetIsReported();
    void storeWithoutFileRefusesWithABox();
    void copiedDefaultFoldersMoveToTheInstance_data();
    void copiedDefaultFoldersMoveToTheInstance();
    void linksAtWrittenNamesAreReplacedNotFollowed();

    void launcherStartsNamedProgramOnItsFolder();
    void launcherRefusesUnsafePathFiles_data();
    void launcherRefusesUnsafePathFiles();
    void launcherStartsRavixOnInstanceFolder();

private:
    // A running configuration in a fresh folder, with or without its side files.
    void makeConfiguration(bool withSideFiles);
    void makeLibrary(const QString& path, int rowCount);
    void createInto(const QString& target);
    QString makeTarget(const QString& name);

    // Root of everything a test creates below its own folder; destroying it deletes the whole
    // tree.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    QString m_configFolder;
    // Kept apart from the configuration folder, so a copied library shows that the track store
    // path from the settings was used to find it.
    QString m_libraryFolder;
};

void InstanceDirectoryTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    resetStore();
    m_configFolder = m_dir->path() + QStringLiteral("/config");
    m_libraryFolder = m_dir->path() + QStringLiteral("/library");
    QVERIFY(QDir().mkpath(m_configFolder));
    QVERIFY(QDir().mkpath(m_libraryFolder));
    QCOMPARE(store()->init(m_configFolder + QStringLiteral("/RAVIX.ini")), SM::Success);
    store()->playerSettings.trackStorePath = m_libraryFolder;
    // The show path and the dirty flag are set for each test, so a copy without these keys proves
    // that the creation took them out.
    store()->playerSettings.currentShowPath = QStringLiteral("/shows/evening.ravixshow");
    store()->playerSettings.showDirty = true;
    // Starts without an autosaved show, so that one exists only where makeConfiguration(true) has
    // written it.
    QFile::remove(store()->getAutosaveShowPath(SM::FolderCreation::DontCreate));
}

// Qt Test also calls this after a failed test, so neither the prompt set by createInto() nor the
// temporary folder carries over into the next one.
void InstanceDirectoryTest::cleanup()
{
    setInstanceFolderPrompt({});
    m_answerer.reset();
    m_dir.reset();
}

// Saves the store as it is now, so a test that changes settings has to do so before calling this.
// Without side files there is no library either, and the creation then does not ask the library
// question.
void InstanceDirectoryTest::makeConfiguration(bool withSideFiles)
{
    QVERIFY(store()->saveToFile() == SM::Success);
    if (!withSideFiles) {
        return;
    }
    QVERIFY(writeFile(store()->getAudioDevicesCachePath(), "devices"));
    // The states folder path already ends with a slash, which is why the names are appended
    // directly. The second file lies in a subfolder so that the copy has to descend.
    QVERIFY(writeFile(store()->getVst3StatesFolder() + QStringLiteral("a.vst3state"), "state a"));
    QVERIFY(writeFile(store()->getVst3StatesFolder() + QStringLiteral("sub/b.vst3state"), "state b"));
    QVERIFY(writeFile(store()->getPasswordFilePath(), "lock"));
    // Only the owner may read and write the lock file; createsCompleteInstanceFolder() expects the
    // same mode, 0600, on the copy.
    QVERIFY(QFile::setPermissions(store()->getPasswordFilePath(), QFile::ReadOwner | QFile::WriteOwner));
    makeLibrary(m_libraryFolder + QStringLiteral("/ravix_library.db"), 3);
    QVERIFY(writeFile(store()->getAutosaveShowPath(SM::FolderCreation::Create), "show"));
}

// Adds to a library that already exists instead of replacing it: a call with 3 rows followed by
// one with 2 on the same path leaves 5. secondCreationGivesFreshCopy() counts on this.
void InstanceDirectoryTest::makeLibrary(const QString& path, int rowCount)
{
    QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS tracks(id INTEGER PRIMARY KEY, title TEXT);");
    for (int i = 0; i < rowCount; ++i) {
        sql += QStringLiteral("INSERT INTO tracks(title) VALUES('track %1');").arg(i);
    }
    QCOMPARE(sqlite(path, sql), QString());
}

// An already existing folder is fine and keeps its contents. Names may hold spaces, quotes or
// percent signs, since nothing here passes through a shell.
QString InstanceDirectoryTest::makeTarget(const QString& name)
{
    const QString target = m_dir->path() + QLatin1Char('/') + name;
    QDir().mkpath(target);
    return target;
}

void InstanceDirectoryTest::createInto(const QString& target)
{
    // Stands in for the folder chooser. The target is captured by value because the function stays
    // installed after this method returns, until cleanup() replaces it.
    setInstanceFolderPrompt([target](QWidget*, const QString& title, const QString&) {
        return title == kTitle ? target : QString();
    });
    createInstanceDirectory(nullptr);
}

void InstanceDirectoryTest::createsCompleteInstanceFolder()
{
    makeConfiguration(true);
    // A space and shell characters in the name: the desktop entry must still start the launcher.
    const QString target = makeTarget(QStringLiteral("second \"station\" $HOME"));
    createInto(target);

    // The complete list also proves that no temporary or database side file stays behind in the
    // target.
    QCOMPARE(entriesOf(target),
             QStringList({"RAVIX Instance.desktop", "RAVIX Instance.sh", "RAVIX.ini", "RAVIX.pwd", "audio_devices.cache",
                          "autosave.ravixshow", "ravix_library.db", "ravix_path.txt", "vst3_states"}));
    // Identical to the byte, because library and show both go along and so no show key has to be
    // removed.
    QCOMPARE(RavixTest::readFile(target + "/RAVIX.ini"), RavixTest::readFile(store()->getPath()));
    QCOMPARE(modeOf(target + "/RAVIX.ini"), 0600u);
    QCOMPARE(modeOf(target + "/RAVIX.pwd"), 0600u);
    QCOMPARE(RavixTest::readFile(target + "/RAVIX.pwd"), QByteArray("lock"));
    QCOMPARE(RavixTest::readFile(target + "/audio_devices.cache"), QByteArray("devices"));
    QCOMPARE(RavixTest::readFile(target + "/vst3_states/sub/b.vst3state"), QByteArray("state b"));
    // A folder needs the execute bit to be entered, hence 0700 here where the files have 0600.
    QCOMPARE(modeOf(target + "/vst3_states"), 0700u);
    QCOMPARE(RavixTest::readFile(target + "/autosave.ravixshow"), QByteArray("show"));
    QCOMPARE(sqlite(target + "/ravix_library.db", "SELECT count(*) FROM tracks;"), QStringLiteral("3"));
    QVERIFY(QFileInfo(target + "/RAVIX Instance.sh").isExecutable());
    QCOMPARE(RavixTest::readFile(target + "/RAVIX Instance.sh"), RavixTest::readFile(launcherInBuild()));

    // The program named is the one that did the creation, here this test executable. The text is
    // compared whole because the launcher has to skip the two comment lines and take the path
    // after them.
    QCOMPARE(RavixTest::readFile(target + "/ravix_path.txt"),
             QByteArray("# Absolute path to the RAVIX executable this instance launcher should run.\n"
                        "# Edit this line if you move or upgrade RAVIX.\n")
                 + QCoreApplication::applicationFilePath().toUtf8() + "\n");

    // Both library and show were copied: the instance reopens the show.
    QSettings copy(target + "/RAVIX.ini", QSettings::IniFormat);
    QCOMPARE(copy.value("Player/currentShowPath").toString(), QStringLiteral("/shows/evening.ravixshow"));
    QVERIFY(copy.contains("Player/showDirty"));

    const QString desktop = QString::fromUtf8(RavixTest::readFile(target + "/RAVIX Instance.desktop"));
    QVERIFY(desktop.startsWith("[Desktop Entry]\n"));
    QVERIFY(desktop.contains("\nType=Application\n"));
    QVERIFY(desktop.contains("\nName=RAVIX Instance\n"));
    // Two rules of the desktop entry format add up here. Inside a quoted Exec argument, a quote or
    // dollar sign needs a backslash, and in a string value each backslash is itself written twice.
    // A folder named second "station" $HOME thus stands in the file as second \\"station\\"
    // \\$HOME. With only one of the two steps, the launcher path would be read wrongly.
    QVERIFY2(desktop.contains(QStringLiteral("\nExec=\"%1/second \\\\\"station\\\\\" \\\\$HOME/RAVIX Instance.sh\"\n")
                                  .arg(m_dir->path())),
             qPrintable(desktop));
    // Some desktops start an entry outside the application folders only if it has the execute bit.
    QVERIFY(QFileInfo(target + "/RAVIX Instance.desktop").isExecutable());

    // Two dialogs and no more: the target held no RAVIX.ini, so there was no overwrite question
    // before the library question.
    const auto dialogs = m_answerer->dialogs();
    QCOMPARE(dialogs.size(), 2);
    QCOMPARE(dialogs[0].title, QStringLiteral("Audio Player library"));
    QCOMPARE(dialogs[0].text, QStringLiteral("How should the new instance start its Audio Player library?"));
    QCOMPARE(dialogs[0].buttonTexts, QStringList({kCopyLibrary, kEmptyLibrary}));
    QCOMPARE(dialogs[1].title, kCreatedTitle);
    QCOMPARE(dialogs[1].text,
             QStringLiteral("A new RAVIX instance was prepared in:\n\n%1\n\nDouble-click \"RAVIX Instance.desktop\" "
                            "inside that folder to start RAVIX using the new instance.\n\nTip: you can keep the "
                            "original RAVIX running at the same time - the new instance keeps its own configuration, "
                            "logs and database in this folder.")
                 .arg(target));
}

// With no library to copy there is nothing to ask, so the closing message is the only dialog. The
// show keys set in init() must be gone from the copy, because the instance has neither the library
// nor the show they belong to.
void InstanceDirectoryTest::configurationWithoutSideFilesGivesNoExtras()
{
    makeConfiguration(false);
    const QString target = makeTarget("plain");
    createInto(target);

    QCOMPARE(entriesOf(target), QStringList({"RAVIX Instance.desktop", "RAVIX Instance.sh", "RAVIX.ini",
                                             "ravix_path.txt"}));
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs()[0].title, kCreatedTitle);
    QSettings copy(target + "/RAVIX.ini", QSettings::IniFormat);
    QVERIFY(!copy.contains("Player/currentShowPath"));
    QVERIFY(!copy.contains("Player/showDirty"));
}

void InstanceDirectoryTest::libraryChoiceDecidesShowKeys_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("hasShow");
    QTest::addColumn<bool>("isLibraryCopied");
    QTest::addColumn<bool>("keepsShowKeys");

    // The last column is true only when a show exists and the library is copied. In the first row
    // the show exists but stays behind, because the instance starts with an empty library.
    QTest::newRow("empty library") << kEmptyLibrary << true << false << false;
    QTest::newRow("library without show") << kCopyLibrary << false << true << false;
    QTest::newRow("library and show") << kCopyLibrary << true << true << true;
}

void InstanceDirectoryTest::libraryChoiceDecidesShowKeys()
{
    QFETCH(QString, button);
    QFETCH(bool, hasShow);
    QFETCH(bool, isLibraryCopied);
    QFETCH(bool, keepsShowKeys);

    makeConfiguration(true);
    if (!hasShow) {
        // makeConfiguration(true) has just written the show, so it can be removed only after that
        // call.
        QVERIFY(QFile::remove(store()->getAutosaveShowPath(SM::FolderCreation::DontCreate)));
    }
    const QString target = makeTarget("choice");
    // The row counts tell the outcomes apart: 3 means the old library was replaced, 1 that it was
    // left alone, and 4 would mean that the rows were mixed. The target has no RAVIX.ini, so the
    // button chosen below goes to the library question and not to an overwrite question.
    makeLibrary(target + "/ravix_library.db", 1); // an older library of the target
    m_answerer->clickButtonWithText(button);
    createInto(target);

    QCOMPARE(sqlite(target + "/ravix_library.db", "SELECT count(*) FROM tracks;"),
             isLibraryCopied ? QStringLiteral("3") : QStringLiteral("1"));
    // File and keys have to agree: keys without the file would name a show the instance does not
    // have, and a file without the keys would not be reopened.
    QCOMPARE(QFileInfo::exists(target + "/autosave.ravixshow"), keepsShowKeys);
    QSettings copy(target + "/RAVIX.ini", QSettings::IniFormat);
    QCOMPARE(copy.contains("Player/currentShowPath"), keepsShowKeys);
    QCOMPARE(copy.contains("Player/showDirty"), keepsShowKeys);
    QCOMPARE(m_answerer->dialogs().last().title, kCreatedTitle);
}

void InstanceDirectoryTest::copiesLibraryHeldOpenInWalMode()
{
    // Called without side files, so no library exists yet and the script below can create the
    // tracks table itself.
    makeConfiguration(false);
    const QString library = m_libraryFolder + "/ravix_library.db";
    // The running library: WAL mode, no automatic checkpoint, rows committed but only in the
    // "-wal" file, the connection kept open until told to go.
    const char* script = R"py(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA journal_mode=WAL")
db.execute("PRAGMA wal_autocheckpoint=0")
db.execute("CREATE TABLE tracks(id INTEGER PRIMARY KEY, title TEXT)")
for i in range(500):
    db.execute("INSERT INTO tracks(title) VALUES(?)", ("track %d" % i,))
print("ready", flush=True)
sys.stdin.readline()
db.close()
)py";
    // With isolation_level=None each INSERT commits on its own, so all 500 rows are committed when
    // "ready" arrives. The script then blocks on its standard input and keeps the connection open
    // during the copy. The flush matters because Python would otherwise hold the line back in its
    // pipe buffer.
    QProcess holder;
    holder.start("/usr/bin/python3", {"-c", script, library});
    QVERIFY(holder.waitForReadyRead(kProcessTimeoutMs));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("ready"));
    // Checks the setup itself: if the rows were already in the main file, a plain file copy would
    // pass the test as well.
    QVERIFY2(QFileInfo(library + "-wal").size() > 0, "the rows should wait in the -wal file");

    const QString target = makeTarget("wal");
    createInto(target);

    // The holder may go only after the copy. Closing the last connection moves the rows from the
    // "-wal" file into the main file, and the test would no longer cover an open library.
    holder.write("\n");
    QVERIFY(holder.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(sqlite(target + "/ravix_library.db", "PRAGMA integrity_check;"), QStringLiteral("ok"));
    QCOMPARE(sqlite(target + "/ravix_library.db", "SELECT count(*) FROM tracks;"), QStringLiteral("500"));
    // The copy has to be complete in the main file, so a "-wal" file beside it may exist only if
    // it is empty.
    QVERIFY(!QFileInfo::exists(target + "/ravix_library.db-wal") ||
            QFileInfo(target + "/ravix_library.db-wal").size() == 0);
}

void InstanceDirectoryTest::refusesOwnConfigurationFolder_data()
{
    QTest::addColumn<QString>("which");
    QTest::newRow("configuration in use") << "config";
    QTest::newRow("link to the configuration in use") << "link";
    QTest::newRow("default configuration") << "default";
}

// Each row names the same kind of folder in a different way. The linked path differs as text from
// the configuration folder, so comparing the strings alone would let it through. The default
// folder is refused even though the store runs on another one.
void InstanceDirectoryTest::refusesOwnConfigurationFolder()
{
    QFETCH(QString, which);
    makeConfiguration(true);
    QString target = m_configFolder;
    if (which == "link") {
        target = m_dir->path() + "/config-link";
        QVERIFY(QFile::link(m_configFolder, target));
    } else if (which == "default") {
        target = store()->getDefaultConfigDirectory();
        QVERIFY(QDir().mkpath(target));
    }
    // Taken before the call because the default folder lies outside the test's own folder, and its
    // contents are not known in advance.
    const QStringList before = entriesOf(target);
    const QByteArray settingsBefore = RavixTest::readFile(store()->getPath());

    createInto(target);

    // The configuration folder already holds a RAVIX.ini, yet the refusal is the only box, so it
    // comes before the overwrite question.
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs()[0].title, kTitle);
    QCOMPARE(m_answerer->dialogs()[0].text, kOwnFolderText);
    QCOMPARE(entriesOf(target), before);
    QCOMPARE(RavixTest::readFile(store()->getPath()), settingsBefore);
}

void InstanceDirectoryTest::existingSettingsAnsweredNoLeavesFolderUntouched()
{
    makeConfiguration(true);
    const QString target = makeTarget("taken");
    QVERIFY(writeFile(target + "/RAVIX.ini", "[General]\nmine=1\n"));
    // The ampersand marks the keyboard shortcut and is part of the button's text, so it has to be
    // given here too.
    m_answerer->clickButtonWithText("&No");
    createInto(target);

    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs()[0].text,
             QStringLiteral("\"%1\" already contains a RAVIX.ini file.\n\nContinue and overwrite it with a copy of "
                            "the current configuration?")
                 .arg(target));
    // The answer comes before anything is written: although the source has all side files, none of
    // them may appear.
    QCOMPARE(entriesOf(target), QStringList({"RAVIX.ini"}));
    QCOMPARE(RavixTest::readFile(target + "/RAVIX.ini"), QByteArray("[General]\nmine=1\n"));
}

void InstanceDirectoryTest::folderOfRunningInstanceIsRefused()
{
    makeConfiguration(true);
    const QString target = makeTarget("running");
    QVERIFY(writeFile(target + "/RAVIX.ini", "[General]\nmine=1\n"));
    makeLibrary(target + "/ravix_library.db", 2);
    const QByteArray library = RavixTest::readFile(target + "/ravix_library.db");
    // The lock a RAVIX started with "-d" on the folder holds. Before, the copy removed that
    // instance's open library from under it and was overwritten when the instance closed.
    QLockFile runningInstance(target + "/instance.lock");
    // A timeout of 0 tries once without waiting. The lock belongs to this living process and so
    // does not count as stale, and it is held until the variable goes out of scope at the end of
    // the test.
    QVERIFY(runningInstance.tryLock(0));
    // If the overwrite question came up, it would be answered with yes. The single dialog below
    // therefore shows that the lock alone stops the creation.
    m_answerer->clickButtonWithText("&Yes");
    createInto(target);

    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs()[0].text,
             QStringLiteral("Another RAVIX instance is running on \"%1\". Close it, then create the instance "
                            "directory again.")
                 .arg(target));
    QCOMPARE(entriesOf(target), QStringList({"RAVIX.ini", "instance.lock", "ravix_library.db"}));
    QCOMPARE(RavixTest::readFile(target + "/RAVIX.ini"), QByteArray("[General]\nmine=1\n"));
    QCOMPARE(RavixTest::readFile(target + "/ravix_library.db"), library);
}

void InstanceDirectoryTest::secondCreationGivesFreshCopy()
{
    makeConfiguration(true);
    const QString target = makeTarget("again");
    createInto(target);

    // The running configuration moves on; the second copy must show the new state.
    store()->playerSettings.currentShowPath = "/shows/night.ravixshow";
    QVERIFY(writeFile(store()->getVst3StatesFolder() + "sub/b.vst3state", "state b2"));
    // Adds two rows to the three from makeConfiguration(), which gives the 5 expected below. A
    // library left from the first creation would still show 3.
    makeLibrary(m_libraryFolder + "/ravix_library.db", 2);
    // An edited path file does not survive a second creation: the line is written anew with the
    // path of the running program.
    QVERIFY(writeFile(target + "/ravix_path.txt", "# edited\n/bin/false\n"));
    // Forgets the dialogs of the first creation, so that the count and the positions below refer
    // to the second one only.
    m_answerer->clear();
    createInto(target);

    const auto dialogs = m_answerer->dialogs();
    // The overwrite question comes first, then the library question, then the closing message.
    QCOMPARE(dialogs.size(), 3);
    QVERIFY(dialogs[0].text.contains("already contains a RAVIX.ini file"));
    QCOMPARE(dialogs[2].title, kCreatedTitle);
    QSettings copy(target + "/RAVIX.ini", QSettings::IniFormat);
    // This test changed the show path in memory and did not save it, so the creation must work
    // from the store's current state and not from the file as it was last written.
    QCOMPARE(copy.value("Player/currentShowPath").toString(), QStringLiteral("/shows/night.ravixshow"));
    QCOMPARE(RavixTest::readFile(target + "/vst3_states/sub/b.vst3state"), QByteArray("state b2"));
    QCOMPARE(sqlite(target + "/ravix_library.db", "SELECT count(*) FROM tracks;"), QStringLiteral("5"));
    QCOMPARE(sqlite(target + "/ravix_library.db", "PRAGMA integrity_check;"), QStringLiteral("ok"));
    const QByteArray programLine = QCoreApplication::applicationFilePath().toUtf8() + "\n";
    QVERIFY(RavixTest::readFile(target + "/ravix_path.txt").endsWith(programLine));
}

// Calls the copy function directly, with links that would be dangerous to follow: one leads back
// to the folder's own root and would recurse without end, another leads to the root of the file
// system.
void InstanceDirectoryTest::statesFolderLinksAreCopiedAsLinks()
{
    const QString source = m_dir->path() + "/states";
    QVERIFY(writeFile(source + "/a.vst3state", "a"));
    QVERIFY(writeFile(source + "/sub/b.vst3state", "b"));
    QVERIFY(QFile::link("..", source + "/sub/loop"));
    QVERIFY(QFile::link("/", source + "/root"));
    QVERIFY(QFile::link("../a.vst3state", source + "/sub/a-link"));

    const QString destination = m_dir->path() + "/copy/states";
    QVERIFY(copyDirectoryRecursively(source, destination));

    QCOMPARE(RavixTest::readFile(destination + "/sub/b.vst3state"), QByteArray("b"));
    const QFileInfo loop(destination + "/sub/loop");
    QVERIFY(loop.isSymLink());
    // symLinkTarget() gives an absolute path. The link ".." seen from copy/states/sub leads to
    // copy/states, so the copied loop stays within the copy.
    QCOMPARE(loop.symLinkTarget(), destination);
    QVERIFY(QFileInfo(destination + "/root").isSymLink());
    QCOMPARE(QFileInfo(destination + "/root").symLinkTarget(), QStringLiteral("/"));
    // Relative to the copy, never back into the original.
    QCOMPARE(QFileInfo(destination + "/sub/a-link").symLinkTarget(), destination + "/a.vst3state");
    QCOMPARE(RavixTest::readFile(destination + "/sub/a-link"), QByteArray("a"));
    QCOMPARE(entriesOf(destination), QStringList({"a.vst3state", "root", "sub"}));
    QCOMPARE(entriesOf(destination + "/sub"), QStringList({"a-link", "b.vst3state", "loop"}));

    // A destination inside the source would copy itself without end.
    QVERIFY(!copyDirectoryRecursively(source, source + "/sub/inner"));
    QVERIFY(!QFileInfo::exists(source + "/sub/inner"));
    // Through the loop link this path really means "inner" directly in the source, which is still
    // inside it, so a destination reached over a link has to be refused too.
    QVERIFY(!copyDirectoryRecursively(source, source + "/sub/loop/inner"));
}

// A failed copy of the plugin states is not fatal. The warning comes first, before the library
// question, and the remaining files are still written; the states folder itself must not be left
// half made in the target.
void InstanceDirectoryTest::targetInsideStatesFolderWarnsAndGoesOn()
{
    makeConfiguration(true);
    const QString target = store()->getVst3StatesFolder() + "instance";
    QVERIFY(QDir().mkpath(target));
    createInto(target);

    const auto dialogs = m_answerer->dialogs();
    QCOMPARE(dialogs.size(), 3);
    QCOMPARE(dialogs[0].text, kStatesWarning);
    QCOMPARE(dialogs[2].title, kCreatedTitle);
    QVERIFY(!QFileInfo::exists(target + "/vst3_states"));
    QVERIFY(QFileInfo::exists(target + "/RAVIX.pwd"));
    QVERIFY(QFileInfo::exists(target + "/ravix_path.txt"));
}

void InstanceDirectoryTest::missingLauncherEndsAfterSideFiles()
{
    // The parent only sets up the folder and starts the copy; the checks after this block run in
    // the child. Without the variable, the copy would start another copy in turn.
    if (!qEnvironmentVariableIsSet(kNoLauncherChildVariable)) {
        // This executable runs again from a folder without the launcher beside it.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        runCopy(folder.path() + "/InstanceDirectoryTest", kNoLauncherChildVariable, "missingLauncherEndsAfterSideFiles");
        return;
    }

    // Preconditions of the child's half: with a launcher in either of the two places, the creation
    // would succeed and the error could not be seen.
    QVERIFY(!QFileInfo::exists(launcherInBuild()));
    QVERIFY(!QFileInfo::exists(launcherInstalledFrom(QCoreApplication::applicationDirPath())));
    makeConfiguration(true);
    const QString target = makeTarget("no-launcher");
    createInto(target);

    const auto dialogs = m_answerer->dialogs();
    // The library question and then the error, with no closing message.
    QCOMPARE(dialogs.size(), 2);
    QCOMPARE(dialogs[1].title, kTitle);
    QCOMPARE(dialogs[1].text, kLauncherMissing);
    // What was copied before the launcher step stays in place and is not rolled back. The path
    // file and the desktop entry are not there, so they come after the launcher.
    QCOMPARE(entriesOf(target), QStringList({"RAVIX.ini", "RAVIX.pwd", "audio_devices.cache", "autosave.ravixshow",
                                             "ravix_library.db", "vst3_states"}));
}

void InstanceDirectoryTest::installedLauncherIsFound()
{
    if (!qEnvironmentVariableIsSet(kInstalledChildVariable)) {
        // This executable runs again as an installed RAVIX does: from bin/, with the launcher
        // in the private folder and none beside it.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString launcher = launcherInstalledFrom(folder.path() + "/bin");
        QVERIFY(QDir().mkpath(QFileInfo(launcher).path()));
        QVERIFY(QFile::copy(launcherInBuild(), launcher));
        runCopy(folder.path() + "/bin/InstanceDirectoryTest", kInstalledChildVariable, "installedLauncherIsFound");
        return;
    }

    // Makes sure that the launcher can only come from the private folder; one beside the
    // executable would make the test pass without that lookup.
    QVERIFY(!QFileInfo::exists(launcherInBuild()));
    makeConfiguration(false);
    const QString target = makeTarget("installed");
    createInto(target);

    QCOMPARE(m_answerer->dialogs().last().title, kCreatedTitle);
    QCOMPARE(RavixTest::readFile(target + "/RAVIX Instance.sh"),
             RavixTest::readFile(launcherInstalledFrom(QCoreApplication::applicationDirPath())));
    QVERIFY(QFileInfo(target + "/RAVIX Instance.sh").isExecutable());
}

void InstanceDirectoryTest::existingLauncherIsReplaced()
{
    makeConfiguration(false);
    const QString target = makeTarget("old-launcher");
    QVERIFY(writeFile(target + "/RAVIX Instance.sh", "#!/bin/sh\necho stale\n"));
    // A file with only the owner's read bit can be neither run nor opened for writing by a normal
    // user. The old launcher has to be replaced as a file, and the new one needs its own
    // permissions.
    QVERIFY(QFile::setPermissions(target + "/RAVIX Instance.sh", QFile::ReadOwner));
    createInto(target);

    QCOMPARE(RavixTest::readFile(target + "/RAVIX Instance.sh"), RavixTest::readFile(launcherInBuild()));
    QVERIFY(QFileInfo(target + "/RAVIX Instance.sh").isExecutable());
    QCOMPARE(m_answerer->dialogs().last().title, kCreatedTitle);
}

void InstanceDirectoryTest::unwritableTargetIsReported()
{
    if (RavixTest::isRoot()) {
        QSKIP("root writes into any folder; the unprivileged run covers this");
    }
    makeConfiguration(true);
    const QString target = makeTarget("read-only");
    // Reading and entering the folder stay possible, but no file can be created in it.
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::ExeOwner));
    createInto(target);
    // The rights come back before the first check, because a failing check leaves the test at once
    // and the temporary folder could then not be cleaned up properly.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Copying RAVIX.ini is the first write into the target, and its failure ends the creation: no
    // library question follows and no other file is tried.
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs()[0].title, kTitle);
    QCOMPARE(m_answerer->dialogs()[0].text,
             QStringLiteral("Failed to copy %1 to %2.").arg(store()->getPath(), target + "/RAVIX.ini"));
    QCOMPARE(entriesOf(target), QStringList());
}

void InstanceDirectoryTest::storeWithoutFileRefusesWithABox()
{
    // Before, every source path was relative to the working folder: its "RAVIX.pwd" was
    // copied into the new folder (and a debug build asserted).
    const QString workFolder = makeTarget(QStringLiteral("work"));
    QVERIFY(writeFile(workFolder + "/RAVIX.pwd", "stray lock"));
    // The folder "missing" does not exist, so the store is left without a usable settings file.
    // This replaces the working setup that init() has made.
    QCOMPARE(store()->init(m_dir->path() + QStringLiteral("/missing/RAVIX.ini")), SM::FileUnusable);
    const QString target = makeTarget(QStringLiteral("target"));
    const QString previousFolder = QDir::currentPath();
    // The working folder belongs to the whole process. It is set back right after the call and
    // before the comparisons, so that a failing one does not leave later tests in this folder.
    QVERIFY(QDir::setCurrent(workFolder));
    createInto(target);
    QVERIFY(QDir::setCurrent(previousFolder));

    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs()[0].title, kTitle);
    QCOMPARE(m_answerer->dialogs()[0].text, QStringLiteral("Settings are not initialized"));
    QCOMPARE(entriesOf(target), QStringList());
    QCOMPARE(entriesOf(workFolder), QStringList{QStringLiteral("RAVIX.pwd")});
}

void InstanceDirectoryTest::copiedDefaultFoldersMoveToTheInstance_data()
{
    QTest::addColumn<QString>("source"); // "program", "instance" or "chosen"
    QTest::addColumn<QString>("targetName");
    QTest::newRow("defaults of the main program") << "program" << "second";
    QTest::newRow("defaults of an instance") << "instance" << "second";
    QTest::newRow("folders the operator chose") << "chosen" << "second";
    // The folders are time patterns: unescaped, the copy recorded into "second 17".
    QTest::newRow("defaults into a folder with a percent") << "instance" << "second %d";
}

// Folders that are still the defaults must move to the new instance, while folders chosen by the
// operator stay as they are. The instance directory is set before the default folders are read,
// because the defaults depend on it.
void InstanceDirectoryTest::copiedDefaultFoldersMoveToTheInstance()
{
    QFETCH(QString, source);
    QFETCH(QString, targetName);
    if (source == QLatin1String("instance")) {
        store()->setInstanceDirectory(m_configFolder);
    }
    if (source == QLatin1String("chosen")) {
        store()->recordSettings.folder = QStringLiteral("/srv/recordings/");
        store()->songProtocolSettings.folder = QStringLiteral("/srv/protocol/");
    } else {
        store()->recordSettings.folder = store()->getDefaultRecordingsFolder();
        store()->songProtocolSettings.folder = store()->getDocumentsFolder();
    }
    // Confirms the starting point: the defaults lie in the instance's folder when the store runs
    // as an instance, and in the test's home folder otherwise.
    QVERIFY(store()->getDefaultRecordingsFolder().startsWith(source == QLatin1String("instance")
                                                                 ? m_configFolder
                                                                 : RavixTest::testEnvironment().home()));
    makeConfiguration(false);
    const QString target = makeTarget(targetName);
    createInto(target);

    // Before, the instance recorded into the source's folder, mixing both stations' files.
    const QSettings copy(target + "/RAVIX.ini", QSettings::IniFormat);
    if (source == QLatin1String("chosen")) {
        QCOMPARE(copy.value("RecordSettings/folder").toString(), QStringLiteral("/srv/recordings/"));
        QCOMPARE(copy.value("SongProtocolSettings/folder").toString(), QStringLiteral("/srv/protocol/"));
    } else {
        // The stored value is a time pattern, so it is expanded before the comparison. For the
        // target "second %d" the percent sign has to be stored as "%%", which expands back to
        // "second %d"; a single one would turn into the day of the month.
        QCOMPARE(Util::qStrftime(copy.value("RecordSettings/folder").toString()), target + QStringLiteral("/recordings/"));
        QCOMPARE(Util::qStrftime(copy.value("SongProtocolSettings/folder").toString()), target + QLatin1Char('/'));
    }
    store()->setInstanceDirectory(QString());
}

void InstanceDirectoryTest::linksAtWrittenNamesAreReplacedNotFollowed()
{
    makeConfiguration(false);
    const QString target = makeTarget(QStringLiteral("linked"));
    const QString outside = m_dir->path() + QStringLiteral("/outside.txt");
    QVERIFY(writeFile(outside, "not yours"));
    // Writing through either link would overwrite the outside file. The creation has to remove the
    // link and put a regular file in its place.
    QVERIFY(QFile::link(outside, target + "/ravix_path.txt"));
    QVERIFY(QFile::link(outside, target + "/RAVIX Instance.desktop"));
    createInto(target);

    QCOMPARE(RavixTest::readFile(outside), QByteArray("not yours"));
    QVERIFY(!QFileInfo(target + "/ravix_path.txt").isSymLink());
    QVERIFY(!QFileInfo(target + "/RAVIX Instance.desktop").isSymLink());
    QVERIFY(RavixTest::readFile(target + "/ravix_path.txt").endsWith(QCoreApplication::applicationFilePath().toUtf8()
                                                                   + "\n"));
    QCOMPARE(modeOf(target + "/ravix_path.txt"), 0600u);
    QVERIFY(RavixTest::readFile(target + "/RAVIX Instance.desktop").startsWith("[Desktop Entry]\n"));
}

void InstanceDirectoryTest::launcherStartsNamedProgramOnItsFolder()
{
    const QString target = makeTarget("launch me");
    QVERIFY(QFile::copy(launcherInBuild(), target + "/RAVIX Instance.sh"));
    const QString stub = m_dir->path() + "/stub program";
    // Prints each argument on a line of its own, so an argument split at a space would show up as
    // an extra line. Both the program's path and the target folder contain a space for that
    // reason.
    QVERIFY(writeFile(stub, "#!/bin/sh\nprintf '%s\\n' \"$@\"\n"));
    QVERIFY(QFile::setPermissions(stub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(writeFile(target + "/ravix_path.txt", "# comment\n# another\n" + stub.toUtf8() + "\n"));

    QProcess launcher;
    // Deliberately not the launcher's folder: the script has to find its path file and the
    // instance folder from its own location.
    launcher.setWorkingDirectory(m_dir->path());
    launcher.start("/bin/bash", {target + "/RAVIX Instance.sh"});
    QVERIFY(launcher.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(launcher.exitCode(), 0);
    // Exactly two arguments are expected, "-d" and the instance folder as one piece.
    QCOMPARE(launcher.readAllStandardOutput(), QByteArray("-d\n") + target.toUtf8() + "\n");
}

void InstanceDirectoryTest::launcherRefusesUnsafePathFiles_data()
{
    QTest::addColumn<QByteArray>("pathLine"); // "-" for no path file at all
    QTest::addColumn<QString>("message");

    // Two signs have a special meaning in this column: "-" writes no path file, and "@" is
    // replaced by the test's folder, so "@/plain" becomes a file that exists but has no execute
    // bit.
    QTest::newRow("missing path file") << QByteArray("-") << "is missing";
    QTest::newRow("relative path") << QByteArray("bin/true") << "is not an absolute path";
    QTest::newRow("missing program") << QByteArray("/nonexistent/ravix") << "does not exist";
    QTest::newRow("not executable") << QByteArray("@/plain") << "is not executable";
    // A folder normally has the execute bit as well, so a check for that bit alone would not
    // refuse it.
    QTest::newRow("folder") << QByteArray("/tmp") << "is a folder";
    QTest::newRow("command substitution") << QByteArray("$(touch marker)") << "is not an absolute path";
    QTest::newRow("command list") << QByteArray("; touch marker") << "is not an absolute path";
    // The whole line counts as one path. A shell that evaluated it would find /bin/true and then
    // run the second command; taken literally, no file of that name exists.
    QTest::newRow("absolute with command list") << QByteArray("/bin/true; touch marker") << "does not exist";
    QTest::newRow("absolute with substitution") << QByteArray("/bin/$(touch marker)") << "does not exist";
    QTest::newRow("no path line") << QByteArray("# only a comment") << "names no RAVIX executable";
}

void InstanceDirectoryTest::launcherRefusesUnsafePathFiles()
{
    QFETCH(QByteArray, pathLine);
    QFETCH(QString, message);

    const QString target = makeTarget("refusing");
    QVERIFY(QFile::copy(launcherInBuild(), target + "/RAVIX Instance.sh"));
    const QString plain = m_dir->path() + "/plain";
    // If this file were run in spite of its missing execute bit, it would leave a marker as well.
    QVERIFY(writeFile(plain, "#!/bin/sh\ntouch marker\n"));
    pathLine.replace("@", m_dir->path().toUtf8());
    if (pathLine != "-") {
        QVERIFY(writeFile(target + "/ravix_path.txt", "# Absolute path\n" + pathLine + "\n"));
    }

    QProcess launcher;
    // Commands from the path line would run in this folder, so their marker would appear in the
    // target, where it is looked for below.
    launcher.setWorkingDirectory(target);
    launcher.start("/bin/bash", {target + "/RAVIX Instance.sh"});
    QVERIFY(launcher.waitForFinished(kProcessTimeoutMs));
    QVERIFY(launcher.exitCode() != 0);
    const QString error = QString::fromUtf8(launcher.readAllStandardError());
    QVERIFY2(error.startsWith("RAVIX Instance: ") && error.contains(message), qPrintable(error));
    // The message belongs on the error channel only, and no program may have been started that
    // prints something.
    QCOMPARE(launcher.readAllStandardOutput(), QByteArray());
    QVERIFY(!QFileInfo::exists(target + "/marker"));
    QVERIFY(!QFileInfo::exists(m_dir->path() + "/marker"));
}

// Needs the real program, named by an environment variable, and is skipped where that is not set
// to an executable file.
void InstanceDirectoryTest::launcherStartsRavixOnInstanceFolder()
{
    const QString ravix = qEnvironmentVariable("RAVIX_EXECUTABLE");
    if (!QFileInfo(ravix).isExecutable()) {
        QSKIP("the ravix executable is not known to this run");
    }
    const QString target = makeTarget("running instance");
    QVERIFY(QFile::copy(launcherInBuild(), target + "/RAVIX Instance.sh"));
    QVERIFY(writeFile(target + "/ravix_path.txt", "# RAVIX\n" + ravix.toUtf8() + "\n"));

    QProcess launcher;
    launcher.start("/bin/bash", {target + "/RAVIX Instance.sh"});
    QVERIFY(launcher.waitForStarted(kProcessTimeoutMs));
    // A log file with content inside the target shows that the program started and took this
    // folder as its own. The size is polled because startup takes an unknown time.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(target + "/logs/RAVIX.log").size() > 0, kProcessTimeoutMs);
    // The launcher replaced itself with the program: the process id is RAVIX's own.
    launcher.terminate();
    // Falls back to killing the process if it does not end on request, and waits for it, so that
    // it no longer writes into the folder when cleanup() deletes it.
    if (!launcher.waitForFinished(kProcessTimeoutMs)) {
        launcher.kill();
        launcher.waitForFinished(kProcessTimeoutMs);
    }
}

// The class with Q_OBJECT is defined in a .cpp file, so the code that moc generates for it has to
// be included below, after the class.
RAVIX_TEST_MAIN(InstanceDirectoryTest)
#include "InstanceDirectoryTest.moc"
