/*
 * Tests start-up from the outside: each case runs this same executable as a child process and
 * judges its exit code, output, event lines, message boxes and the files it leaves. main picks the
 * mode: with the child variable set it becomes the program, otherwise it prepares a test
 * environment and runs the cases. Every case gets a fresh working folder from init, in which the
 * children start, so relative paths land there. Lock cases run two children at once: the first is
 * held open by a quit file or a delay, and the second starts after the first has printed
 * "exposed".
 */
#include <csignal>
#include <functional>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "ChildEvents.h"
#include "ChildProcess.h"
#include "DialogAnswerer.h"
#include "StartupChild.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "core/Version.h"

using RavixTest::findEvent;
using RavixTest::findEvents;

namespace {

// Thirty seconds, for the processes run through QProcess directly and for the wait on the log of a
// child whose output is closed.
constexpr int kChildTimeoutMs = 30000;
const QString kZeroWidthSpace = QString(QChar(0x200B));
// Compared as a whole with the text of the box, so it has to change together with the program's
// message.
const QString kAlreadyRunningText = QStringLiteral(
    "RAVIX is already running.\n\nYou can't start a second copy from the same folder - running two copies on the "
    "same configuration and library leads to inconsistent behaviour.\n\nTo run more than one RAVIX at the same "
    "time, open the running RAVIX and choose File -> Create instance directory... to set up a separate "
    "instance, then launch that.");

using RavixTest::EnvironmentChanges;

// One run of the program in a child process, started in the test's working folder.
class Child : public RavixTest::ChildProcess
{
public:
    // childSetup is handed on to ChildProcess; the cases use it to change the child's own
    // descriptors, signal handling or limits before the program starts.
    Child(const QString& workingDirectory, const QStringList& arguments, const EnvironmentChanges& changes = {},
          const std::function<void()>& childSetup = {})
        : ChildProcess(workingDirectory, arguments, withChildMode(changes), childSetup)
    {
    }

private:
    // Takes the list by value, so a shared constant such as kNoDisplay is not altered. The added
    // variable is what makes main take the program's path; without it the child would run the
    // whole test suite again.
    static EnvironmentChanges withChildMode(EnvironmentChanges changes)
    {
        changes.prepend({QLatin1String(StartupChild::kModeVariable), QStringLiteral("1")});
        return changes;
    }
};

// No display of any kind: before, "--help" and "--version" aborted in the widget application
// ("could not connect to display").
const EnvironmentChanges kNoDisplay = {{QStringLiteral("QT_QPA_PLATFORM"), QString()},
                                       {QStringLiteral("DISPLAY"), QString()},
                                       {QStringLiteral("WAYLAND_DISPLAY"), QString()}};

// A null value writes an empty file, which stands for settings without a stored scale; "150"
// writes the group line and "uiScalePercent=150". The folder is made first, as the program has not
// run yet. The function returns void because QVERIFY leaves it with a plain return.
void writeScale(const QString& settingsFilePath, const QString& value)
{
    QDir().mkpath(QFileInfo(settingsFilePath).absolutePath());
    QFile file(settingsFilePath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    if (!value.isNull()) {
        file.write("[MiscSettings]\nuiScalePercent=" + value.toUtf8() + '\n');
    }
}

QString defaultSettingsFilePath()
{
    return RavixTest::testEnvironment().configHome() + QStringLiteral("/RAVIX/RAVIX.ini");
}

} // namespace

// The private slots are the test cases, run by QTest in the order declared. A slot ending in _data
// fills the table for the slot of the same name, which then runs once per row, with init and
// cleanup around each row.
class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void helpListsTheOptions();
    void versionOptionPrintsNameAndVersion_data();
    void versionOptionPrintsNameAndVersion();
    void helpOrVersionThatCannotBeWrittenFails_data();
    void helpOrVersionThatCannotBeWrittenFails();
    void badCommandLineEndsBeforeAnyWindow_data();
    void badCommandLineEndsBeforeAnyWindow();
    void pathNotInUtf8IsRefusedBeforeAnyFile_data();
    void pathNotInUtf8IsRefusedBeforeAnyFile();
    void instanceDirectoryIsCreatedPrivateAndLocked();
    void invisibleCharactersAreCleanedAndLogged_data();
    void invisibleCharactersAreCleanedAndLogged();

    void scaleFactorFollowsInstanceSettings_data();
    void scaleFactorFollowsInstanceSettings();
    void newConfigIgnoresStoredScale();
    void joinedConfigOptionTakesScaleFromDefaultSettings();

    void secondRunOnSameInstanceDirectoryIsRefused();
    void secondRunWithoutInstanceDirectoryIsRefused();
    void terminationSignalEndsTheRefusalBox();
    void configFileAndInstanceDirectoryOfOneFolderExcludeEachOther_data();
    void configFileAndInstanceDirectoryOfOneFolderExcludeEachOther();
    void staleLockOfKilledHolderIsTakenOver();
    void relaunchWaitsForHolderToQuit_data();
    void relaunchWaitsForHolderToQuit();
    void unwritableLockFolderIsReported();
    void lockThatIsNoRegularFileIsReported_data();
    void lockThatIsNoRegularFileIsReported();
    void uncreatableInstanceDirectoryIsReported();

    void setsIdentityFontsAndDarkLook();

    void logGoesToStateFolderWithoutInstanceDirectory();
    void fullLogIsEmptiedAtStart_data();
    void fullLogIsEmptiedAtStart();
    void unusableLogLocationIsReportedAndRunGoesOn_data();
    void unusableLogLocationIsReportedAndRunGoesOn();
    void unknownStateFolderIsReportedAndRunGoesOn();
    void unusableSettingsFileIsReportedAndRunGoesOn();
    void settingsFileThatIsNoRegularFileIsReported();
    void unreadableSettingsFileIsKeptAndReported();
    void startupWarningsComeInTheOrderFound();
    void firstSaveOnAFullDiskLeavesNoEmptySettingsFile();
    void closedStandardOutputLeavesTheProgramRunning();
    void closedStandardStreamsGoNowhere();

    void startsOnXcbWithWindowManager();
    void closeRavixEndsAtOnceAndWritesNothing();
    void shiftHeldAtStartAsksForANewConfiguration();

private:
    QString path(const QString& relativePath) const { return m_workDir->filePath(relativePath); }

    std::unique_ptr<QTemporaryDir> m_workDir;
};

// The default settings file lies outside the working folder, so a fresh folder does not clear it.
// It is removed here as well as in cleanup, so that no case starts from settings another run left
// behind.
void StartupTest::init()
{
    m_workDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_workDir->isValid());
    QFile::remove(defaultSettingsFilePath());
}

// Resetting the pointer deletes the folder with everything the children wrote into it.
void StartupTest::cleanup()
{
    m_workDir.reset();
    QFile::remove(defaultSettingsFilePath());
}

void StartupTest::helpListsTheOptions()
{
    Child child(m_workDir->path(), {QStringLiteral("--help")}, kNoDisplay);
    QVERIFY(child.finish());
    QCOMPARE(child.exitCode(), 0);
    // simplified() turns line breaks and runs of spaces into single spaces, so the option texts
    // match however the help was wrapped to its width.
    const QString help = QString::fromUtf8(child.standardOutput()).simplified();
    for (const char* text : {"Displays this help.", "Specify config file path (Legacy. Use -d for multiple instances).",
                             "Start with a new configuration file", "Mutually exclusive with -c.", "--relaunch"}) {
        QVERIFY2(help.contains(QLatin1String(text)), text);
    }
    // The "args" line is printed when start-up asks for the window; an empty object shows that the
    // help ended the run before that.
    QVERIFY(child.event(QStringLiteral("args")).isEmpty());
}

void StartupTest::versionOptionPrintsNameAndVersion_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("short") << QStringLiteral("-v");
    QTest::newRow("long") << QStringLiteral("--version");
}

void StartupTest::versionOptionPrintsNameAndVersion()
{
    QFETCH(QString, option);
    Child child(m_workDir->path(), {option}, kNoDisplay);
    QVERIFY(child.finish());
    QCOMPARE(child.exitCode(), 0);
    // The version comes from the constant compiled into this executable, which is also the program
    // under test, so a new version number needs no change here.
    QVERIFY(child.standardOutput().contains(QByteArray("RAVIX ") + Ravix::kVersion));
}

void StartupTest::helpOrVersionThatCannotBeWrittenFails_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("help") << QStringLiteral("--help");
    QTest::newRow("version") << QStringLiteral("-v");
}

// "ravix --version > /dev/full" reported success although nothing was written. Standard
// output here is a pipe nobody reads from, whose writes fail at once (SIGPIPE is ignored).
void StartupTest::helpOrVersionThatCannotBeWrittenFails()
{
    QFETCH(QString, option);
    Child child(m_workDir->path(), {option}, kNoDisplay, [] {
        int ends[2];
        // ends[0] is the read end. Closing it before the program starts leaves the pipe without a
        // reader, so a write to standard output, now ends[1], fails with EPIPE.
        if (::pipe(ends) == 0) {
            ::close(ends[0]);
            ::dup2(ends[1], STDOUT_FILENO);
        }
    });
    QVERIFY(child.finish());
    QCOMPARE(child.exitCode(), 1);
    QVERIFY2(child.standardError().contains("could not write to standard output"),
             qPrintable(child.standardError()));
}

void StartupTest::badCommandLineEndsBeforeAnyWindow_data()
{
    // The error column holds a part of the expected standard error. The "RAVIX:" rows include the
    // line end, so they also check that nothing follows the sentence on its line.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::newRow("-c with -d") << QStringList{"-c", "a.ini", "-d", "d"}
                                << QStringLiteral("RAVIX: -c and -d are mutually exclusive. Pick one.\n");
    QTest::newRow("-c without value") << QStringList{"-c"} << QStringLiteral("Missing value after '-c'");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << QStringLiteral("Unknown option 'bogus'");
    // An unset variable in a script ("-d $INSTANCE") started the default instance.
    QTest::newRow("-d with an empty path") << QStringList{"-d", ""}
                                           << QStringLiteral("RAVIX: -d was given an empty path.\n");
    QTest::newRow("-c with a blank path") << QStringList{"-c", " "}
                                          << QStringLiteral("RAVIX: -c was given an empty path.\n");
}

void StartupTest::badCommandLineEndsBeforeAnyWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    Child child(m_workDir->path(), arguments);
    QVERIFY(child.finish());
    QCOMPARE(child.exitCode(), 1);
    QVERIFY2(child.standardError().contains(error), qPrintable(child.standardError()));
    // Both checks are needed: no "args" line means that no window was asked for, and no dialog
    // means that the error went to the terminal alone, where a script can see it.
    QVERIFY(child.event(QStringLiteral("args")).isEmpty());
    QVERIFY(child.dialogs().isEmpty());
}

void StartupTest::pathNotInUtf8IsRefusedBeforeAnyFile_data()
{
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<QString>("refusedOption"); // empty: the run goes ahead

    // A folder copied from a Latin-1 system; its name has the byte 0xE9 where UTF-8 has two.
    const QByteArray latin1Name("Station\xe9 B");
    // The rows cover the separated form, the joined form and the config option. The joined row
    // still expects "-d", since the message names the short option whichever spelling was used.
    QTest::newRow("-d") << QList<QByteArray>{"-d", latin1Name} << QStringLiteral("-d");
    QTest::newRow("--directory=, joined") << QList<QByteArray>{"--directory=" + latin1Name} << QStringLiteral("-d");
    QTest::newRow("-c") << QList<QByteArray>{"-c", latin1Name + ".ini"} << QStringLiteral("-c");
    QTest::newRow("-d in UTF-8") << QList<QByteArray>{"-d", QByteArray("Station \xc3\xa9 B")} << QString();
}

// Before, the path was read with U+FFFD in place of the byte, and the program created a new,
// empty instance under that name beside the user's and started on the default configuration.
void StartupTest::pathNotInUtf8IsRefusedBeforeAnyFile()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(QString, refusedOption);

    // QProcess would encode each argument from a QString, as valid UTF-8; the shell's printf
    // writes the bytes themselves from octal escapes.
    QString script = QStringLiteral("exec \"$0\"");
    // Each byte becomes a three-digit octal escape: "-d" turns into \055\144 and the byte 0xE9
    // into \351. The cast to uchar matters where char is signed, as 0xE9 would otherwise widen to
    // a huge number. The double quotes around $(...) keep the space in "Station B" names from
    // splitting the argument.
    for (const QByteArray& argument : arguments) {
        script += QStringLiteral(" \"$(printf '");
        for (const char byte : argument) {
            script += QStringLiteral("\\%1").arg(uint(uchar(byte)), 3, 8, QLatin1Char('0'));
        }
        script += QStringLiteral("')\"");
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(StartupChild::kModeVariable), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(m_workDir->path());
    // With "sh -c script name" the shell puts the name into $0, so the script's "$0" is this
    // executable. exec replaces the shell, so the exit code and the output are the program's own.
    child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, QCoreApplication::applicationFilePath()});
    QVERIFY(child.waitForFinished(kChildTimeoutMs));
    const QString standardError = QString::fromUtf8(child.readAllStandardError());
    const QStringList entries = QDir(m_workDir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    // The accepted row takes the folder name from its last argument. The working folder must then
    // hold that folder and nothing else, which shows that no second folder was made under a
    // misread name.
    if (refusedOption.isEmpty()) {
        QCOMPARE(child.exitCode(), 0);
        const QString folder = QString::fromUtf8(arguments.last());
        QCOMPARE(entries, QStringList{folder});
        QVERIFY(QFileInfo(path(folder + QStringLiteral("/RAVIX.ini"))).isFile());
        return;
    }
    QCOMPARE(child.exitCode(), 1);
    const QString message =
        QStringLiteral("RAVIX: the path given with %1 is not valid UTF-8. Rename it and try again.\n").arg(refusedOption);
    QVERIFY2(standardError.contains(message), qPrintable(standardError));
    // A refused path must leave the working folder empty; the names found are printed if it is
    // not.
    QVERIFY2(entries.isEmpty(), qPrintable(entries.join(QLatin1Char(','))));
}

void StartupTest::instanceDirectoryIsCreatedPrivateAndLocked()
{
    Child child(m_workDir->path(), {QStringLiteral("-d"), QStringLiteral("rel/x")});
    QVERIFY(child.finish());
    QCOMPARE(child.exitCode(), 0);

    const QJsonObject args = child.event(QStringLiteral("args"));
    // The program reports the absolute form beside the path as typed: "rel/x" arrives as "<working
    // folder>/rel/x", while the raw field stays "rel/x".
    QCOMPARE(args.value(QStringLiteral("instanceDirectory")).toString(), QDir(path("rel/x")).absolutePath());
    QCOMPARE(args.value(QStringLiteral("rawInstanceDirectory")).toString(), QStringLiteral("rel/x"));
    QCOMPARE(args.value(QStringLiteral("newConfig")).toBool(), false);
    const QFile::Permissions everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                        QFile::WriteOther | QFile::ExeOther;
    // permissions() also sets the flags for the current user, which are separate from the owner
    // flags. Masking with the nine owner, group and other flags leaves what can be compared with
    // mode 0700.
    QCOMPARE(QFileInfo(path("rel/x")).permissions() & everyone,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The parent "rel" did not exist either, so it has to be as private as the instance folder
    // itself.
    QCOMPARE(QFileInfo(path("rel")).permissions() & everyone, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(RavixTest::readFile(path("rel/x/logs/RAVIX.log")).contains("New MainWindow"));

    QVERIFY(child.event(QStringLiteral("exposed")).value(QStringLiteral("lockFileExists")).toBool());
    // The main window does its shutdown work while the lock still keeps others out.
    QVERIFY(child.event(QStringLiteral("destroyed")).value(QStringLiteral("lockFileExists")).toBool());
    // A normal end removes the lock file; staleLockOfKilledHolderIsTakenOver covers the end that
    // leaves it.
    QVERIFY(!QFileInfo::exists(path("rel/x/instance.lock")));
    QVERIFY(child.dialogs().isEmpty());
}

void StartupTest::invisibleCharactersAreCleanedAndLogged_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("cleaned");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("logFilePath");
    // The field column is the part of the event's key shared by the raw and the cleaned value. An
    // empty log path means the log in the state folder, which is used when no instance directory
    // is given.
    QTest::newRow("instance directory")
        << QStringList{"-d", kZeroWidthSpace + "rel/x"} << QStringLiteral("InstanceDirectory")
        << QStringLiteral("rel/x")
        << QStringLiteral("Command line instance directory contained invisible formatting characters and was "
                          "sanitized from")
        << QStringLiteral("rel/x/logs/RAVIX.log");
    QTest::newRow("config file") << QStringList{"-c", kZeroWidthSpace + "x.ini"} << QStringLiteral("ConfigFilePath")
                                 << QStringLiteral("x.ini")
                                 << QStringLiteral("Command line config path contained invisible formatting "
                                                   "characters and was sanitized from")
                                 << QString();
}

void StartupTest::invisibleCharactersAreCleanedAndLogged()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, field);
    QFETCH(QString, cleaned);
    QFETCH(QString, warning);
    QFETCH(QString, logFilePath);
    Child child(m_workDir->path(), arguments);
    QVERIFY(child.finish());
    QCOMPARE(child.exitCode(), 0);

    const QJsonObject args = child.event(QStringLiteral("args"));
    // "InstanceDirectory" gives the key "rawInstanceDirectory". The raw value must equal the
    // argument as passed, with the invisible character still in it.
    QCOMPARE(args.value(QStringLiteral("raw") + field).toString(), arguments.at(1));
    // Lowering the first letter turns "InstanceDirectory" into "instanceDirectory", the key of the
    // cleaned value.
    const QString cleanedField = field.at(0).toLower() + field.mid(1);
    // The cleaned path is compared by its end because the program makes it absolute.
    QVERIFY(args.value(cleanedField).toString().endsWith(cleaned));
    QVERIFY(!args.value(cleanedField).toString().contains(kZeroWidthSpace));

    const QString log = QString::fromUtf8(RavixTest::readFile(
        logFilePath.isEmpty() ? RavixTest::testEnvironment().stateHome() + QStringLiteral("/RAVIX/RAVIX.log")
                              : path(logFilePath)));
    // From here the check is limited to the one log line that has the warning, so that both paths
    // are known to stand in the same message.
    const qsizetype at = log.indexOf(warning);
    QVERIFY2(at >= 0, qPrintable(log));
    const QString line = log.mid(at, log.indexOf(QLatin1Char('\n'), at) - at);
    QVERIFY2(line.contains(QLatin1String("\"\\u200B") + cleaned + QLatin1String("\" to \"") + cleaned + "\""),
             qPrintable(line));
}

void StartupTest::scaleFactorFollowsInstanceSettings_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("inherited");
    QTest::addColumn<QJsonValue>("expected");
    const QJsonValue removed;
    // The stored percentage is divided by 100, so 150 becomes "1.5". Values are held between 25
    // and 300: 10 gives "0.25" and 1000 gives "3", while 26 passes unchanged as "0.26". Text that
    // is no number ends at the lower limit.
    QTest::newRow("150") << QStringLiteral("150") << QString() << QJsonValue(QStringLiteral("1.5"));
    QTest::newRow("125") << QStringLiteral("125") << QString() << QJsonValue(QStringLiteral("1.25"));
    QTest::newRow("26, the smallest kept") << QStringLiteral("26") << QString() << QJsonValue(QStringLiteral("0.26"));
    QTest::newRow("10 clamped") << QStringLiteral("10") << QString() << QJsonValue(QStringLiteral("0.25"));
    QTest::newRow("1000 clamped") << QStringLiteral("1000") << QString() << QJsonValue(QStringLiteral("3"));
    QTest::newRow("not a number") << QStringLiteral("abc") << QString() << QJsonValue(QStringLiteral("0.25"));
    // A scale of 100 is expressed by removing the variable, not by setting it to 1; the inherited
    // "2" shows that the removal really takes place.
    QTest::newRow("100 removes inherited") << QStringLiteral("100") << QStringLiteral("2") << removed;
    QTest::newRow("missing removes inherited") << QString() << QStringLiteral("2") << removed;
}

void StartupTest::scaleFactorFollowsInstanceSettings()
{
    QFETCH(QString, stored);
    QFETCH(QString, inherited);
    QFETCH(QJsonValue, expected);
    // Written before the child starts, because the scale has to be known before the application
    // object is built.
    writeScale(path("rel/x/RAVIX.ini"), stored);
    EnvironmentChanges environment;
    environment.append({QStringLiteral("QT_SCALE_FACTOR"), inherited});
    Child child(m_workDir->path(), {QStringLiteral("-d"), QStringLiteral("rel/x")}, environment);
    QVERIFY(child.finish());
    QCOMPARE(child.exitCode(), 0);
    // The expected null of the last rows differs from a missing key, which QJsonObject gives back
    // as undefined. The check therefore fails if the "scale" line was not printed at all.
    QCOMPARE(child.event(QStringLiteral("scale")).value(QStringLiteral("QT_SCALE_FACTOR")), expected);
}

void StartupTest::newConfigIgnoresStoredScale()
{
    // Both sources of a scale are present, 150 in the settings and 2 in the environment, and the
    // expected null shows that neither survives "-n".
    writeScale(path("rel/x/RAVIX.ini"), QStringLiteral("150"));
    Child child(m_workDir->path(), {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("rel/x")},
                {{QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2")}});
    QVERIFY(child.finish());
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(child.event(QStringLiteral("scale")).value(QStringLiteral("QT_SCALE_FACTOR")), QJsonValue());
    QCOMPARE(child.event(QStringLiteral("args")).value(QStringLiteral("newConfig")).toBool(), true);
}

void StartupTest::joinedConfigOptionTakesScaleFromDefaultSettings()
{
    // Only the separated form is seen before the application object exists.
    writeScale(defaultSettingsFilePath(), QStringLiteral("125"));
    // The two files hold different scales, so the result tells which one was read: 125 gives
    // "1.25", and 200 would give "2".
    writeScale(path("x.ini"), QStringLiteral("200"));
    Child child(m_workDir->path(), {QStringLiteral("--config=") + path("x.ini")});
    QVERIFY(child.finish());
    QCOMPARE(child.exitCode(), 0);
    // The joined option still takes effect as the configuration path; the default file supplies
    // just the early scale.
    QCOMPARE(child.event(QStringLiteral("args")).value(QStringLiteral("configFilePath")).toString(), path("x.ini"));
    QCOMPARE(child.event(QStringLiteral("scale")).value(QStringLiteral("QT_SCALE_FACTOR")).toString(),
             QStringLiteral("1.25"));
}

void StartupTest::secondRunOnSameInstanceDirectoryIsRefused()
{
    const EnvironmentChanges holderEnvironment = {{QLatin1String(StartupChild::kQuitFileVariable), path("quit")}};
    Child holder(m_workDir->path(), {QStringLiteral("-d"), QStringLiteral("rel/x")}, holderEnvironment);
    // Waiting for "exposed" makes sure that the holder has the lock; starting both at once would
    // leave it open which of them is refused.
    QVERIFY(holder.waitForEvent(QStringLiteral("exposed")));

    Child second(m_workDir->path(), {QStringLiteral("-d"), QStringLiteral("rel/x")});
    QVERIFY(second.finish());
    QCOMPARE(second.exitCode(), 1);
    QCOMPARE(second.dialogs().size(), 1);
    QCOMPARE(second.dialogs().first().value(QStringLiteral("title")).toString(), QStringLiteral("RAVIX"));
    QCOMPARE(second.dialogs().first().value(QStringLiteral("text")).toString(),
             QStringLiteral("Another RAVIX instance is already using:\n") + QDir(path("rel/x")).absolutePath());
    // The refusal comes before the window is asked for, so the second run has not opened the
    // shared settings through a main window.
    QVERIFY(second.event(QStringLiteral("args")).isEmpty());

    // The existence of the file is the signal. The temporary QFile creates it empty and closes it
    // at the end of the statement.
    QVERIFY(QFile(path("quit")).open(QIODevice::WriteOnly));
    QVERIFY(holder.finish());
    QCOMPARE(holder.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(path("rel/x/instance.lock")));
}

// The refusal box ignored a SIGTERM: the refused start stayed until someone answered it, and
// a script's "timeout" or a service manager waited on it for good.
void StartupTest::terminationSignalEndsTheRefusalBox()
{
    const EnvironmentChanges holderEnvironment = {{QLatin1String(StartupChild::kQuitFileVariable), path("quit")}};
    Child holder(m_workDir->path(), {QStringLiteral("-d"), QStringLiteral("x")}, holderEnvironment);
    QVERIFY(holder.waitForEvent(QStringLiteral("exposed")));

    // The box is answered only once a file appears, which nobody makes.
    const EnvironmentChanges secondEnvironment = {{QLatin1String(RavixTest::kAnswerFileVariable), path("never")}};
    Child second(m_workDir->path(), {QStringLiteral("-d"), QStringLiteral("x")}, secondEnvironment);
    // Printed by the application object, after the signal handlers are in place.
    QVERIFY(second.waitForEvent(QStringLiteral("scale")));
    // The "scale" line comes before the box, so the signal may arrive ahead of the box or while it
    // is open. The outcome asked for is the same: the process ends by itself with exit code 1.
    QCOMPARE(::kill(static_cast<pid_t>(second.processId()), SIGTERM), 0);
    QVERIFY(second.finish());
    QCOMPARE(second.exitCode(), 1);
    QVERIFY(second.event(QStringLiteral("args")).isEmpty());

    QVERIFY(QFile(path("quit")).open(QIODevice::WriteOnly));
    QVERIFY(holder.finish());
    QCOMPARE(holder.exitCode(), 0);
}

void StartupTest::secondRunWithoutInstanceDirectoryIsRefused()
{
    const EnvironmentChanges holderEnvironment = {{QLatin1String(StartupChild::kQuitFileVariable), path("quit")}};
    Child holder(m_workDir->path(), {}, holderEnvironment);
    QVERIFY(holder.waitForEvent(QStringLiteral("exposed")));
    // Without an instance directory the lock lies in the configuration folder, not in the working
    // folder of the test.
    const QString sharedLock = RavixTest::testEnvironment().configHome() + QStringLiteral("/RAVIX/instance.lock");
    QVERIFY(QFileInfo::exists(sharedLock));

    // Another settings file does not make it another instance: library and side files are shared.
    Child second(m_workDir->path(), {QStringLiteral("-c"), path("other.ini")});
    QVERIFY(second.finish());
    QCOMPARE(second.exitCode(), 1);
    QCOMPARE(second.dialogs().size(), 1);
    QCOMPARE(second.dialogs().first().value(QStringLiteral("title")).toString(), QStringLiteral("RAVIX"));
    // This text differs from the one for an instance directory: it explains how to set up a
    // separate instance instead of naming a folder.
    QCOMPARE(second.dialogs().first().value(QStringLiteral("text")).toString(), kAlreadyRunningText);

    QVERIFY(QFile(path("quit")).open(QIODevice::WriteOnly));
    QVERIFY(holder.finish());
    QVERIFY(!QFileInfo::exists(sharedLock));
}

void StartupTest::configFileAndInstanceDirectoryOfOneFolderExcludeEachOther_data()
{
    QTest::addColumn<QStringList>("holderArguments");
    QTest::addColumn<QStringList>("secondArguments");
    // Before, "-c x/RAVIX.ini" ran beside "-d x", and both wrote the file and the recordings.
    QTest::newRow("-c beside a running -d") << QStringList{"-d", "x"} << QStringList{"-c", "x/RAVIX.ini"};
    QTest::newRow("-d beside a running -c") << QStringList{"-c", "x/RAVIX.ini"} << QStringList{"-d", "x"};
}

void StartupTest::configFileAndInstanceDirectoryOfOneFolderExcludeEachOther()
{
    QFETCH(QStringList, holderArguments);
    QFETCH(QStringList, secondArguments);
    // The folder has to exist for the rows that start with "-c": that option does not create the
    // folder of its file, as unusableSettingsFileIsReportedAndRunGoesOn shows.
    QVERIFY(QDir().mkpath(path("x")));
    const EnvironmentChanges holderEnvironment = {{QLatin1String(StartupChild::kQuitFileVariable), path("quit")}};
    Child holder(m_workDir->path(), holderArguments, holderEnvironment);
    QVERIFY(holder.waitForEvent(QStringLiteral("exposed")));

    Child second(m_workDir->path(), secondArguments);
    QVERIFY(second.finish());
    QCOMPARE(second.exitCode(), 1);
    QCOMPARE(second.dialogs().size(), 1);
    // Both rows expect the folder in the message, also when the second run named the file: the
    // lock belongs to the folder "x", whichever option led to it.
    QCOMPARE(second.dialogs().first().value(QStringLiteral("text")).toString(),
             QStringLiteral("Another RAVIX instance is already using:\n") + QDir(path("x")).absolutePath());
    QVERIFY(second.event(QStringLiteral("args")).isEmpty());

    QVERIFY(QFile(path("quit")).open(QIODevice::WriteOnly));
    QVERIFY(holder.finish());
    QCOMPARE(holder.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(path("x/instance.lock")));
}

void StartupTest::staleLockOfKilledHolderIsTakenOver()
{
    {
        const EnvironmentChanges environment = {{QLatin1String(StartupChild::kQuitFileVariable), path("quit")}};
        Child holder(m_workDir->path(), {QStringLiteral("-d"), QStringLiteral("rel/x")}, environment);
        QVERIFY(holder.waitForEvent(QStringLiteral("exposed")));
        // Killing gives the holder no chance to clean up. The block then ends its Child object
        // before the next run starts.
        holder.kill();
    }
    // Checked so that the case means something: the next start must find a lock file in place and
    // judge that its holder is gone.
    QVERIFY(QFileInfo::exists(path("rel/x/instance.lock")));

    // A crashed run must never block the next start.
    Child next(m_workDir->path(), {QStringLiteral("-d"), QStringLiteral("rel/x")});
    QVERIFY(next.finish());
    QCOMPARE(next.exitCode(), 0);
    QVERIFY(next.dialogs().isEmpty());
}

void StartupTest::relaunchWaitsForHolderToQuit_data()
{
    // Milliseconds as text, since the value goes straight into the child's environment. They count
    // from the moment the holder's window is exposed.
    QTest::addColumn<QString>("holderQuitsAfterMs");
    QTest::newRow("quick close") << QStringLiteral("1000");
    // A close that ends a recording and saves plug-ins ran past the old eight-second wait,
    // and the relaunched program reported the running instance instead of starting.
    QTest::newRow("close longer than eight seconds") << QStringLiteral("10000");
}

void StartupTest::relaunchWaitsForHolderToQuit()
{
    QFETCH(QString, holderQuitsAfterMs);
    // With both variables set, checkExposed uses the delay. The file "never" is not created, so
    // the holder stays for the full time of the row.
    const EnvironmentChanges holderEnvironment = {{QLatin1String(StartupChild::kQuitAfterMsVariable), holderQuitsAfterMs},
                                                  {QLatin1String(StartupChild::kQuitFileVariable), path("never")}};
    Child holder(m_workDir->path(), {QStringLiteral("-d"), QStringLiteral("rel/x")}, holderEnvironment);
    QVERIFY(holder.waitForEvent(QStringLiteral("exposed")));

    // The same command line without "--relaunch" is refused at once in
    // secondRunOnSameInstanceDirectoryIsRefused. With it the second run has to wait for the lock
    // and then start without a box.
    Child relaunched(m_workDir->path(), {QStringLiteral("--relaunch"), QStringLiteral("-d"), QStringLiteral("rel/x")});
    QVERIFY(relaunched.finish());
    QCOMPARE(relaunched.exitCode(), 0);
    QVERIFY(relaunched.dialogs().isEmpty());
    // Exit code 0 alone would not show that the window came up; the "exposed" line does.
    QVERIFY(!relaunched.event(QStringLiteral("exposed")).isEmpty());
    QVERIFY(holder.finish());
    QCOMPARE(holder.exitCode(), 0);
}

void StartupTest::unwritableLockFolderIsReported()
{
    // Permission bits do not hold root back, so the lock could be created and the case would fail
    // for no fault of the program.
    if (RavixTest::isRoot()) {
        QSKIP("root writes into any folder; the unprivileged run covers this");
    }
    QVERIFY(QDir().mkpath(path("locked")));
    // Read and enter, but no write: the folder can be examined, yet no lock file can be created in
    // it.
    QVERIFY(QFile::setPermissions(path("locked"), QFile::ReadOwner | QFile::ExeOwner));
    Child child(m_workDir->path(), {QStringLiteral("-d"), QStringLiteral("locked")});
    QVERIFY(child.finish());
    // Given back before the comparisons, because a failed one leaves the function at once and
    // cleanup has to delete the folder.
    QFile::setPermissions(path("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(child.exitCode(), 1);
    QCOMPARE(child.dialogs().size(), 1);
    QCOMPARE(child.dialogs().first().value(QStringLiteral("text")).toString(),
             QStringLiteral("Could not acquire instance lock at:\n") + QDir(path("locked")).absolutePath() +
                 QStringLiteral("/instance.lock"));
}

void StartupTest::lockThatIsNoRegularFileIsReported_data()
{
    QTest::addColumn<bool>("isFifo");
    QTest::addColumn<bool>("isRelaunch");
    // A FIFO at the lock's name held the start for good: judging the lock read the FIFO.
    QTest::newRow("FIFO") << true << false;
    QTest::newRow("FIFO, relaunched") << true << true;
    // A folder there passed for a lock another RAVIX held.
    QTest::newRow("folder") << false << false;
}

void StartupTest::lockThatIsNoRegularFileIsReported()
{
    QFETCH(bool, isFifo);
    QFETCH(bool, isRelaunch);
    QVERIFY(QDir().mkpath(path("x")));
    const QString lockPath = QDir(path("x")).absolutePath() + QStringLiteral("/instance.lock");
    if (isFifo) {
        // encodeName turns the path into the bytes the file system expects, and 0600 lets the user
        // open the FIFO, so the refusal does not come from missing permissions.
        QVERIFY(mkfifo(QFile::encodeName(lockPath).constData(), 0600) == 0);
    } else {
        QVERIFY(QDir().mkdir(lockPath));
    }
    QStringList arguments = {QStringLiteral("-d"), QStringLiteral("x")};
    // A relaunch normally waits for the holder to go. Here there is no holder to wait for, so the
    // same report has to come in this mode too.
    if (isRelaunch) {
        arguments.append(QStringLiteral("--relaunch"));
    }
    Child child(m_workDir->path(), arguments);
    QVERIFY(child.finish());
    QCOMPARE(child.exitCode(), 1);
    QCOMPARE(child.dialogs().size(), 1);
    QCOMPARE(child.dialogs().first().value(QStringLiteral("text")).toString(),
             QStringLiteral("Could not acquire instance lock at:\n") + lockPath);
    // No window may appear: without a lock the run has to end, unlike the cases of an unusable log
    // or settings file, where it goes on.
    QVERIFY(child.event(QStringLiteral("exposed")).isEmpty());
}

void StartupTest::uncreatableInstanceDirectoryIsReported()
{
    if (RavixTest::isRoot()) {
        QSKIP("root creates folders anywhere; the unprivileged run covers this");
    }
    QVERIFY(QDir().mkpath(path("readonly")));
    // The missing write permission is on the parent, so the folder "x" below it cannot be made.
    QVERIFY(QFile::setPermissions(path("readonly"), QFile::ReadOwner | QFile::ExeOwner));
    Child child(m_workDir->path(), {QStringLiteral("-d"), QStringLiteral("readonly/x")});
    QVERIFY(child.finish());
    QFile::setPermissions(path("readonly"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(child.exitCode(), 1);
    QCOMPARE(child.dialogs().size(), 1);
    QCOMPARE(child.dialogs().first().value(QStringLiteral("title")).toString(), QStringLiteral("RAVIX"));
    // The message repeats the path as the user typed it, not the absolute form shown in the lock
    // messages.
    QCOMPARE(child.dialogs().first().value(QStringLiteral("text")).toString(),
             QStringLiteral("Could not create instance directory:\nreadonly/x"));
}

void StartupTest::setsIdentityFontsAndDarkLook()
{
    Child child(m_workDir->path(), {QStringLiteral("-d"), QStringLiteral("rel/x")});
    QVERIFY(child.finish());
    QCOMPARE(child.exitCode(), 0);
    const QJsonObject look = child.event(QStringLiteral("look"));
    QCOMPARE(look.value(QStringLiteral("applicationName")).toString(), QStringLiteral("RAVIX"));
    QCOMPARE(look.value(QStringLiteral("organizationName")).toString(), QStringLiteral("RAVIX"));
    QCOMPARE(look.value(QStringLiteral("applicationVersion")).toString(), QString::fromLatin1(Ravix::kVersion));
    QVERIFY(look.value(QStringLiteral("hasWindowIcon")).toBool());
    QCOMPARE(look.value(QStringLiteral("fontFamily")).toString(), QStringLiteral("PT Sans"));
    QCOMPARE(look.value(QStringLiteral("fontPixelSize")).toInt(), 13);
    // Compared in lower case, as the letter case of a style's name carries no meaning.
    QCOMPARE(look.value(QStringLiteral("style")).toString().toLower(), QStringLiteral("fusion"));
    // The highlight is the same opaque colour in all three groups, so a selection does not change
    // its look when the window loses focus or a widget is disabled.
    for (const char* group : {"highlightActive", "highlightInactive", "highlightDisabled"}) {
        QCOMPARE(look.value(QLatin1String(group)).toString(), QStringLiteral("#ff00a04b"));
    }
    const QJsonObject roles = look.value(QStringLiteral("activeAndInactive")).toObject();
    QCOMPARE(roles.size(), 7);
    // Each value holds the active and the inactive colour with a space between them, for example
    // "#ffffffff #ffffffff". The two must be equal; a failure names the role.
    for (auto role = roles.begin(); role != roles.end(); ++role) {
        const QStringList colours = role.value().toString().split(QLatin1Char(' '));
        QVERIFY2(colours.size() == 2 && colours.at(0) == colours.at(1), qPrintable(role.key()));
    }
    QVERIFY(look.value(QStringLiteral("callbackTypeRegistered")).toBool());

    const QString messages = child.standardError();
    // The font messages are looked for on standard error, where they can be read without knowing
    // where the log file is.
    QVERIFY2(messages.contains(QLatin1String("RAVIX: PT Mono loaded")), qPrintable(messages));
    QVERIFY(!messages.contains(QLatin1String("failed to load PT")));
    QVERIFY(messages.contains(QLatin1String("System locale:")));
}

void StartupTest::logGoesToStateFolderWithoutInstanceDirectory()
{
    const QString logFilePath = RavixTest::testEnvironment().stateHome() + QStringLiteral("/RAVIX/RAVIX.log");
    Child child(m_workDir->path(), {});
    QVERIFY(child.finish());
    QCOMPARE(child.exitCode(), 0);
    QVERIFY(RavixTest::readFile(logFilePath).contains("New MainWindow"));
    // The console copy is on.
    QVERIFY(child.standardOutput().contains("| MainWindow::MainWindow | New MainWindow"));
    // The log names servers, folders and devices: its folder and file are the user's alone.
    const QFile::Permissions groupAndOther = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                             | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // The mask leaves out the owner's flags, so an empty result means that group and others have
    // no access of any kind.
    QCOMPARE(QFileInfo(QFileInfo(logFilePath).absolutePath()).permissions() & groupAndOther, QFile::Permissions());
    QCOMPARE(QFileInfo(logFilePath).permissions() & groupAndOther, QFile::Permissions());
}

void StartupTest::fullLogIsEmptiedAtStart_data()
{
    QTest::addColumn<qint64>("existingBytes");
    QTest::addColumn<bool>("isKept");
    // 5 MiB is 5 x 1024 x 1024 = 5242880 bytes. The two rows lie on either side of the limit:
    // 5242879 bytes are kept, and a size equal to the limit already empties the file.
    QTest::newRow("one byte short of 5 MiB is appended to") << qint64(5242879) << true;
    QTest::newRow("5 MiB is emptied") << qint64(5242880) << false;
}

void StartupTest::fullLogIsEmptiedAtStart()
{
    QFETCH(qint64, existingBytes);
    QFETCH(bool, isKept);
    QVERIFY(QDir().mkpath(path("rel/x/logs")));
    {
        QFile log(path("rel/x/logs/RAVIX.log"));
        QVERIFY(log.open(QIODevice::WriteOnly));
        // Filling the file with "x" makes the old content easy to tell from log lines. The block
        // closes the file, which writes out what is buffered before the child looks at its size.
        QCOMPARE(log.write(QByteArray(existingBytes, 'x')), existingBytes);
    }
    Child child(m_workDir->path(), {QStringLiteral("-d"), QStringLiteral("rel/x")});
    QVERIFY(child.finish());
    const QByteArray log = RavixTest::readFile(path("rel/x/logs/RAVIX.log"));
    QVERIFY(log.contains("New MainWindow"));
    // The two checks support each other: a kept log starts with the old bytes and has grown, while
    // an emptied one has neither the old start nor the old size.
    QCOMPARE(log.startsWith("xxxx"), isKept);
    QCOMPARE(log.size() > existingBytes, isKept);
}

void StartupTest::unusableLogLocationIsReportedAndRunGoesOn_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<QString>("blockerKind");
    QTest::addColumn<QString>("text");
    // A folder that cannot be made leaves no file path, which is reported too.
    QTest::addColumn<QStringList>("followingTexts");
    // The blocker is the thing put in the program's way and its kind tells how to make it. A "%1"
    // in the expected text is replaced by the absolute path of the log file.
    QTest::newRow("logs is a file") << QStringLiteral("rel/x/logs") << QStringLiteral("file")
                                    << QStringLiteral("Cannot create directory for storing logs.")
                                    << QStringList{QStringLiteral("Log file path is empty. Log will not be saved.")};
    QTest::newRow("log file is a folder")
        << QStringLiteral("rel/x/logs/RAVIX.log") << QStringLiteral("folder")
        << QStringLiteral("Cannot initialize log file %1. Log will not be saved (1).") << QStringList();
    // Before, the start waited in the open for a reader, holding the instance lock.
    QTest::newRow("log file is a FIFO")
        << QStringLiteral("rel/x/logs/RAVIX.log") << QStringLiteral("fifo")
        << QStringLiteral("Cannot initialize log file %1. Log will not be saved (1).") << QStringList();
}

void StartupTest::unusableLogLocationIsReportedAndRunGoesOn()
{
    QFETCH(QString, blocker);
    QFETCH(QString, blockerKind);
    QFETCH(QString, text);
    QFETCH(QStringList, followingTexts);
    const bool isFolder = blockerKind == QLatin1String("folder");
    // For a folder mkpath makes the blocker itself. For a file or a FIFO it makes the folder
    // above, so that the blocker can be created in it.
    QVERIFY(QDir().mkpath(isFolder ? path(blocker) : QFileInfo(path(blocker)).absolutePath()));
    if (blockerKind == QLatin1String("file")) {
        QVERIFY(QFile(path(blocker)).open(QIODevice::WriteOnly));
    } else if (blockerKind == QLatin1String("fifo")) {
        QVERIFY(mkfifo(QFile::encodeName(path(blocker)).constData(), 0600) == 0);
    }
    Child child(m_workDir->path(), {QStringLiteral("-d"), QStringLiteral("rel/x")});
    QVERIFY(child.finish());
    QCOMPARE(child.exitCode(), 0);
    // The first box tells the cause and the following ones its results, in order: the "logs is a
    // file" row expects two boxes, the other rows one.
    QCOMPARE(child.dialogs().size(), 1 + followingTexts.size());
    for (int i = 0; i < followingTexts.size(); ++i) {
        QCOMPARE(child.dialogs().at(i + 1).value(QStringLiteral("text")).toString(), followingTexts.at(i));
    }
    QCOMPARE(child.dialogs().first().value(QStringLiteral("title")).toString(), QStringLiteral("Warning"));
    // The %1 check is needed since arg() warns about a text without a place marker. The path is
    // absolute although the option was given as "rel/x".
    QCOMPARE(child.dialogs().first().value(QStringLiteral("text")).toString(),
             text.contains(QLatin1String("%1"))
                 ? text.arg(QDir(path("rel/x/logs")).absolutePath() + QStringLiteral("/RAVIX.log"))
                 : text);
    QVERIFY(!child.event(QStringLiteral("exposed")).isEmpty());
    // Without a log file the messages stay on standard error.
    QVERIFY(child.standardError().contains(QLatin1String("New MainWindow")));
}

void StartupTest::unknownStateFolderIsReportedAndRunGoesOn()
{
    // Relative base folders are to be ignored, which leaves no place for the log.
    const EnvironmentChanges environment = {{QStringLiteral("XDG_STATE_HOME"), QStringLiteral("state")},
                                            {QStringLiteral("HOME"), QStringLiteral("home")}};
    // No instance directory is passed, so the log has to go to the state folder; with HOME
    // relative as well, the usual fallback is of no use either.
    Child child(m_workDir->path(), {}, environment);
    QVERIFY(child.finish());
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(child.dialogs().size(), 2);
    QCOMPARE(child.dialogs().first().value(QStringLiteral("title")).toString(), QStringLiteral("Warning"));
    QCOMPARE(child.dialogs().first().value(QStringLiteral("text")).toString(),
             QStringLiteral("Cannot resolve directory for storing logs."));
    QCOMPARE(child.dialogs().at(1).value(QStringLiteral("text")).toString(),
             QStringLiteral("Log file path is empty. Log will not be saved."));
    // A missing log must not keep the program from starting: the window appears and the run ends
    // with exit code 0.
    QVERIFY(!child.event(QStringLiteral("exposed")).isEmpty());
}

void StartupTest::unusableSettingsFileIsReportedAndRunGoesOn()
{
    // Before, the window came up on empty defaults whose changes were never saved, silently.
    const QString settingsFile = path("missing/RAVIX.ini");
    // The folder "missing" is not created, so the settings file can be neither read nor written.
    Child child(m_workDir->path(), {QStringLiteral("-c"), settingsFile});
    QVERIFY(child.finish());
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(child.dialogs().size(), 1);
    // The title "Warning" sets this apart from the refusals, which use "RAVIX" and end the run
    // with exit code 1.
    QCOMPARE(child.dialogs().first().value(QStringLiteral("title")).toString(), QStringLiteral("Warning"));
    QCOMPARE(child.dialogs().first().value(QStringLiteral("text")).toString(),
             QStringLiteral("RAVIX could not use its settings file %1:\nConfig directory %2 is not readable\nIt runs "
                            "without your settings, and changes will not be saved.")
                 .arg(settingsFile, path("missing")));
    QVERIFY(!child.event(QStringLiteral("exposed")).isEmpty());
}

// A FIFO as the settings file held the start in its first read, with no window.
void StartupTest::settingsFileThatIsNoRegularFileIsReported()
{
    QVERIFY(QDir().mkpath(path("x")));
    const QString settingsFile = QDir(path("x")).absolutePath() + QStringLiteral("/RAVIX.ini");
    // A FIFO without a writer blocks whoever opens it for reading, so the program has to look at
    // the kind of file before it opens it.
    QVERIFY(mkfifo(QFile::encodeName(settingsFile).constData(), 0600) == 0);
    Child child(m_workDir->path(), {QStringLiteral("-d"), QStringLiteral("x")});
    QVERIFY(child.finish());
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(child.dialogs().size(), 1);
    // arg() fills both places of %1 with the same path, first in the heading and then in the
    // reason.
    QCOMPARE(child.dialogs().first().value(QStringLiteral("text")).toString(),
             QStringLiteral("RAVIX could not use its settings file %1:\nConfig file at path %1 is not a regular file\n"
                            "It runs without your settings, and changes will not be saved.")
                 .arg(settingsFile));
    QVERIFY(!child.event(QStringLiteral("exposed")).isEmpty());
    // The FIFO must still be there at the end: the program may not put a regular file of its own
    // in its place when it saves.
    QVERIFY(!QFileInfo(settingsFile).isFile());
}

void StartupTest::unreadableSettingsFileIsKeptAndReported()
{
    // Before, random bytes were "successfully upgraded" and overwritten without a word.
    const QByteArray content = QByteArray("\x89\x01\xfe[\x7f\n\x00=\xc3", 10).repeated(50);
    QVERIFY(QDir().mkpath(path("x")));
    {
        QFile file(path("x/RAVIX.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    Child child(m_workDir->path(), {QStringLiteral("-d"), QStringLiteral("x")});
    QVERIFY(child.finish());
    QCOMPARE(child.exitCode(), 0);
    // The end of the copy's name is chosen by the program, so the copy is found by pattern; the
    // count of one shows that a single start makes a single copy.
    const QStringList copies = QDir(path("x")).entryList({QStringLiteral("RAVIX.ini.unreadable-*")}, QDir::Files);
    QCOMPARE(copies.size(), 1);
    // Compared byte for byte. The content is 500 bytes long and includes zero bytes and line ends,
    // so a copy made by way of text would differ.
    QCOMPARE(RavixTest::readFile(path("x/") + copies.first()), content);
    QCOMPARE(child.dialogs().size(), 1);
    QCOMPARE(child.dialogs().first().value(QStringLiteral("title")).toString(), QStringLiteral("Warning"));
    // The box has to name the copy that was really made, so the expected text is built from the
    // file found above.
    QCOMPARE(child.dialogs().first().value(QStringLiteral("text")).toString(),
             QStringLiteral("RAVIX could not read its settings file %1.\nA copy of it was kept as:\n%2\nRAVIX starts "
                            "with the default settings.")
                 .arg(path("x/RAVIX.ini"), path("x/") + copies.first()));
    QVERIFY(!child.event(QStringLiteral("exposed")).isEmpty());
}

void StartupTest::startupWarningsComeInTheOrderFound()
{
    // The log and the settings both unusable: three boxes, once the event loop runs, in the
    // order the window found the problems.
    const QString settingsFile = path("missing/RAVIX.ini");
    const EnvironmentChanges environment = {{QStringLiteral("XDG_STATE_HOME"), QStringLiteral("state")},
                                            {QStringLiteral("HOME"), QStringLiteral("home")}};
    // The relative base folders spoil the log and the missing folder spoils the settings, which
    // joins the two cases tested one by one above.
    Child child(m_workDir->path(), {QStringLiteral("-c"), settingsFile}, environment);
    QVERIFY(child.finish());
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(child.dialogs().size(), 3);
    QCOMPARE(child.dialogs().at(0).value(QStringLiteral("text")).toString(),
             QStringLiteral("Cannot resolve directory for storing logs."));
    QCOMPARE(child.dialogs().at(1).value(QStringLiteral("text")).toString(),
             QStringLiteral("Log file path is empty. Log will not be saved."));
    // The beginning is enough here, as unusableSettingsFileIsReportedAndRunGoesOn checks the full
    // text.
    QVERIFY(child.dialogs().at(2).value(QStringLiteral("text")).toString().startsWith(
        QStringLiteral("RAVIX could not use its settings file ") + settingsFile));
    QVERIFY(!child.event(QStringLiteral("exposed")).isEmpty());
}

void StartupTest::firstSaveOnAFullDiskLeavesNoEmptySettingsFile()
{
    // A small file-size limit stands in for a full disk; with SIGXFSZ ignored (a disposition
    // that survives exec) a write past it fails with EFBIG instead of ending the program.
    constexpr rlim_t kFileSizeLimitBytes = 512;
    const auto fullDisk = [] {
        // Set before the limit is in force, so that no write can meet the limit while the signal
        // would still end the process.
        std::signal(SIGXFSZ, SIG_IGN);
        // The soft and the hard limit are equal, so the program cannot raise its limit again
        // unless it is privileged. It applies to each file the child writes, the log included, but
        // not to the pipes that carry its output.
        const rlimit limit{kFileSizeLimitBytes, kFileSizeLimitBytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    const QStringList arguments = {QStringLiteral("-d"), QStringLiteral("rel/x")};
    {
        Child child(m_workDir->path(), arguments, {}, fullDisk);
        // The failed save must not turn into a failed run; the exit code stays 0.
        QVERIFY(child.finish());
        QCOMPARE(child.exitCode(), 0);
    }
    // Before, an empty RAVIX.ini stayed and the next start read it as an empty version-1 file.
    QVERIFY(!QFileInfo::exists(path("rel/x/RAVIX.ini")));

    // The same command without the limit: with no settings file in the way, this start has to
    // write a complete set of defaults.
    Child child(m_workDir->path(), arguments);
    QVERIFY(child.finish());
    QCOMPARE(child.exitCode(), 0);
    // Read after the child has ended, so the file is in its final state. The two values come from
    // different groups, which shows that more than the beginning of the file was written.
    const QSettings written(path("rel/x/RAVIX.ini"), QSettings::IniFormat);
    QCOMPARE(written.value("StreamerWidget/1/name").toString(), QStringLiteral("Station #1"));
    QCOMPARE(written.value("Encoder/size").toInt(), 6);
}

void StartupTest::closedStandardOutputLeavesTheProgramRunning()
{
    // "ravix -d DIR | head -c 40": before, the first write after the reader left ended the
    // program with SIGPIPE.
    Child child(m_workDir->path(), {QStringLiteral("-d"), QStringLiteral("rel/x")},
                {{QLatin1String(StartupChild::kQuitAfterMsVariable), QStringLiteral("1000")}});
    // The event proves that output has begun, and the delay of one second after exposure keeps the
    // program running when the reader goes. The later event lines and log copies are then written
    // to a pipe without a reader.
    QVERIFY(child.waitForEvent(QStringLiteral("args")));
    QVERIFY(child.standardOutput().size() >= 40);
    child.closeStandardOutput();
    QVERIFY(child.finish());
    QCOMPARE(child.exitCode(), 0);
    // Standard output can no longer be read, so the log file has to show that the program went on.
    const QByteArray log = RavixTest::readFile(path("rel/x/logs/RAVIX.log"));
    QVERIFY(log.contains("New MainWindow"));
}

// "ravix -d DIR <&- >&- 2>&-": the files the program opens first took the numbers of the
// closed streams, and its messages for the terminal went into the instance lock.
void StartupTest::closedStandardStreamsGoNowhere()
{
    Child child(m_workDir->path(), {QStringLiteral("-d"), QStringLiteral("rel/x")},
                {{QLatin1String(StartupChild::kQuitFileVariable), path("quit")}}, [] {
                    ::close(STDIN_FILENO);
                    ::close(STDOUT_FILENO);
                    ::close(STDERR_FILENO);
                });
    // The first arg() fills %1 with the process id and leaves %2 for the descriptor in the loop,
    // so descriptor 1 of process 4321 gives "/proc/4321/fd/1".
    const QString streams = QStringLiteral("/proc/%1/fd/%2").arg(child.processId());
    // The main window is made once the log has been opened.
    QTRY_VERIFY_WITH_TIMEOUT(RavixTest::readFile(path("rel/x/logs/RAVIX.log")).contains("New MainWindow"),
                             kChildTimeoutMs);
    // A newly opened file gets the lowest free number, so closed streams 0 to 2 would go to the
    // program's own files. Each must lead to /dev/null instead. The quit file keeps the process
    // alive meanwhile, since its /proc entries vanish with it.
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        QCOMPARE(QFile::symLinkTarget(streams.arg(descriptor)), QStringLiteral("/dev/null"));
    }
    // Event lines have nowhere to go in this case, so the end of the run is judged by the exit
    // code alone.
    QFile quit(path("quit"));
    QVERIFY(quit.open(QIODevice::WriteOnly));
    quit.close();
    QVERIFY(child.finish());
    QCOMPARE(child.exitCode(), 0);
}

void StartupTest::startsOnXcbWithWindowManager()
{
    const QString displayFile = qEnvironmentVariable("RAVIX_XVFB_DISPLAY_FILE");
    // The variable names a file the fixture writes, not the display itself. Without it the case is
    // skipped, so a plain run needs no X server.
    if (displayFile.isEmpty()) {
        QSKIP("needs the Xvfb fixture (run as StartupXcbTest)");
    }
    // The file may end in a line break, which would make the display name invalid; trimmed() takes
    // it off.
    const QString display = QString::fromLatin1(RavixTest::readFile(displayFile)).trimmed();
    QVERIFY2(!display.isEmpty(), "the Xvfb fixture wrote no display");
    Child child(m_workDir->path(), {QStringLiteral("-d"), QStringLiteral("rel/x")},
                {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")}, {QStringLiteral("DISPLAY"), display}});
    // On a display problem the child's own output is the only clue.
    QVERIFY2(child.finish(), qPrintable(child.standardError().right(4000)));
    QCOMPARE(child.exitCode(), 0);
    const QJsonObject exposed = child.event(QStringLiteral("exposed"));
    // Checks the platform the child really used, so a run that came up on some other one does not
    // pass.
    QCOMPARE(exposed.value(QStringLiteral("platform")).toString(), QStringLiteral("xcb"));
}

void StartupTest::closeRavixEndsAtOnceAndWritesNothing()
{
    const QString settingsFile = path(QStringLiteral("library.ini"));
    QFile file(settingsFile);
    // The library path points below a folder that is not created, like a drive that is not plugged
    // in; that brings up the box this case answers.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[General]\nsettingsVersion=6\n\n[Player]\ntrackStorePath=%1\n")
                   .arg(path(QStringLiteral("unplugged drive/RAVIX Library")))
                   .toUtf8());
    file.close();
    // Read back only after close() has written out the buffer, so the later comparison starts from
    // what the child finds on disk.
    const QByteArray before = RavixTest::readFile(settingsFile);

    // The answerer clicks the button with this text in place of the box's default choice.
    Child child(m_workDir->path(), {QStringLiteral("-c"), settingsFile},
                {{QLatin1String(StartupChild::kClickVariable), QStringLiteral("Close RAVIX")}});
    QVERIFY(child.finish());
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(child.dialogs().size(), 1);
    QCOMPARE(child.dialogs().at(0).value(QStringLiteral("title")).toString(),
             QStringLiteral("Audio Player library not found"));
    // The window must not get on screen after the choice, although the exit code is that of a
    // normal end.
    QVERIFY(child.event(QStringLiteral("exposed")).isEmpty());
    // An unchanged file shows that closing did not save defaults, or an altered library path, over
    // the user's settings.
    QCOMPARE(RavixTest::readFile(settingsFile), before);
}

void StartupTest::shiftHeldAtStartAsksForANewConfiguration()
{
    const QString script = qEnvironmentVariable("RAVIX_XVFB_SCRIPT");
    if (script.isEmpty()) {
        QSKIP("needs tests/services/xvfb.sh (run through ctest)");
    }
    // A display of its own: a held Shift would reach every other test on a shared one.
    const QString stateDir = path(QStringLiteral("xvfb"));
    QProcess xvfb;
    xvfb.setProcessChannelMode(QProcess::MergedChannels);
    xvfb.start(QStringLiteral("/bin/bash"), {script, QStringLiteral("start"), stateDir});
    // The script's two waits (the display, then its window manager) are bounded by 25 s each.
    QVERIFY2(xvfb.waitForFinished(2 * kChildTimeoutMs) && xvfb.exitCode() == 0, xvfb.readAll().constData());
    // Guards run in reverse order of their declaration: releaseShift further down goes first,
    // while the display still exists, and then this one stops the server, also when a check fails.
    const auto stopXvfb = qScopeGuard([&] {
        QProcess::execute(QStringLiteral("/bin/bash"), {script, QStringLiteral("stop"), stateDir});
    });
    const QString display = QString::fromLatin1(RavixTest::readFile(stateDir + QStringLiteral("/display"))).trimmed();
    QVERIFY(!display.isEmpty());
    QProcessEnvironment displayEnvironment = QProcessEnvironment::systemEnvironment();
    displayEnvironment.insert(QStringLiteral("DISPLAY"), display);

    QProcess shift;
    shift.setProcessEnvironment(displayEnvironment);
    // One xdotool call presses Shift, holds it for 30 s and lets go, so the key is down while the
    // child starts.
    shift.start(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("shift"), QStringLiteral("sleep"),
                                            QStringLiteral("30"), QStringLiteral("keyup"), QStringLiteral("shift")});
    QVERIFY(shift.waitForStarted(kChildTimeoutMs));
    // Killing the first xdotool also drops the release it had still to send, so a second call lets
    // go of the key. It needs the same DISPLAY, as the key is held on that server.
    const auto releaseShift = qScopeGuard([&] {
        shift.kill();
        shift.waitForFinished(kChildTimeoutMs);
        QProcess keyUp;
        keyUp.setProcessEnvironment(displayEnvironment);
        keyUp.start(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("shift")});
        keyUp.waitForFinished(kChildTimeoutMs);
    });

    // "Cancel" declines the new configuration, and the run then has to go on and end normally with
    // exit code 0.
    Child child(m_workDir->path(), {QStringLiteral("-d"), QStringLiteral("shift")},
                {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
                 {QStringLiteral("DISPLAY"), display},
                 {QLatin1String(StartupChild::kClickVariable), QStringLiteral("Cancel")}});
    QVERIFY2(child.finish(), qPrintable(child.standardError().right(4000)));
    QCOMPARE(child.exitCode(), 0);
    // Only the first box is examined: the Shift question has to come before any other.
    const QList<QJsonObject> dialogs = child.dialogs();
    QVERIFY(!dialogs.isEmpty());
    QCOMPARE(dialogs.at(0).value(QStringLiteral("title")).toString(), QStringLiteral("Info"));
    QCOMPARE(dialogs.at(0).value(QStringLiteral("text")).toString(),
             QStringLiteral("The Shift key was pressed during startup.\n\nDo you want to create a new config file?\n\n"
                            "This will overwrite the existing config file!"));
    // The buttons arrive as a JSON array and are compared as a list, so their order counts as well
    // as their texts.
    QCOMPARE(dialogs.at(0).value(QStringLiteral("buttons")).toVariant().toStringList(),
             (QStringList{"Create New Config File", "Cancel"}));
}

int main(int argc, char* argv[])
{
    // Has to be the first thing done: Startup::run brings its own application object, of which a
    // process may have just one, and the child works in the environment its parent prepared
    // instead of making another.
    if (qEnvironmentVariableIsSet(StartupChild::kModeVariable)) {
        return StartupChild::run(argc, argv);
    }
    // Declared before the application object, so the prepared environment is in place when Qt
    // starts and is taken down after Qt has gone.
    RavixTest::TestEnvironment environment;
    QApplication app(argc, argv);
    StartupTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "StartupTest.moc"
