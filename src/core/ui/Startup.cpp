#include "core/ui/Startup.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QLocale>
#include <QLockFile>
#include <QMessageBox>
#include <QMetaType>
#include <QPalette>
#include <QScreen>
#include <QSettings>
#include <QStringList>

#include "core/FFmpegLog.h"
#include "core/TerminationSignals.h"
#include "core/Util.h"
#include "core/Version.h"

// Q_INIT_RESOURCE declares a function and so must stand outside any namespace. The resources
// live in a static library, which the linker would drop without this reference.
static void initResources()
{
    Q_INIT_RESOURCE(ravix);
}

namespace {

const char kScaleVariable[] = "QT_SCALE_FACTOR";
const char kScaleKey[] = "MiscSettings/uiScalePercent";
constexpr int kDefaultScalePercent = 100;
// Values below 26 percent become 25: a non-numeric value reads as 0 and must not give a
// scale factor of 0, which Qt would ignore or turn into an unusable window.
constexpr int kSmallestScalePercent = 25;
constexpr int kLargestScalePercent = 300;

constexpr int kLockTimeoutMs = 100;
// A relaunched program waits for the old one to finish its close, which ends a recording
// and saves the plug-ins first, for as long as that process lives, up to a minute.
constexpr int kRelaunchLockWaitMs = 60000;
constexpr int kRelaunchLockPollMs = 200;

using InstanceLocks = std::vector<std::unique_ptr<QLockFile>>;
const char kInstanceSettingsFileName[] = "RAVIX.ini";

QString organisationName()
{
    return QStringLiteral("RAVIX");
}

QString applicationName()
{
    return QStringLiteral("RAVIX");
}

// The options "main" looks at before the application object exists, in their raw form.
struct PreScan {
    QString configFilePath;
    QString instanceDirectory;
    bool newConfig = false;
    bool asksForHelpOrVersion = false;
    // A -c or -d value that is not valid UTF-8; the start is refused once the parser has run.
    bool hasUndecodablePath = false;
};

// Decodes an option's value as the parser will; flags a value that does not encode back to
// the same bytes, since the path decoded from it names another file.
QString scannedPath(const char* rawValue, PreScan& preScan)
{
    const QString path = QFile::decodeName(rawValue);
    if (QFile::encodeName(path) != QByteArray(rawValue)) {
        preScan.hasUndecodablePath = true;
    }
    return path;
}

// Only whole, separated arguments count here: the joined form (--config=path) is left to the
// parser, which runs once the application object exists.
PreScan preScanArguments(int argc, char** argv)
{
    PreScan preScan;
    for (int index = 1; index < argc; ++index) {
        const QString argument = QString::fromLocal8Bit(argv[index]);
        const bool hasValue = index + 1 < argc;
        if (argument == QLatin1String("-c") || argument == QLatin1String("--config")) {
            if (hasValue) {
                preScan.configFilePath = scannedPath(argv[++index], preScan);
            }
        } else if (argument == QLatin1String("-d") || argument == QLatin1String("--directory")) {
            if (hasValue) {
                preScan.instanceDirectory = scannedPath(argv[++index], preScan);
            }
        } else if (argument == QLatin1String("-n") || argument == QLatin1String("--new-config")) {
            preScan.newConfig = true;
        } else if (argument == QLatin1String("-h") || argument == QLatin1String("--help")
                   || argument == QLatin1String("-v") || argument == QLatin1String("--version")) {
            preScan.asksForHelpOrVersion = true;
        } else if (argument == QLatin1String("--")) {
            break;
        }
    }
    return preScan;
}

QString defaultSettingsFilePath()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, organisationName(), applicationName()).fileName();
}

int readUiScalePercent(const PreScan& preScan)
{
    if (preScan.newConfig || preScan.hasUndecodablePath) {
        return kDefaultScalePercent;
    }
    // The directory wins over "-c" here; the option check refuses the pair later anyway.
    QString settingsFilePath;
    if (!preScan.instanceDirectory.isEmpty()) {
        settingsFilePath = Util::removeInvisibleCharacters(preScan.instanceDirectory) + QLatin1Char('/') +
                           QLatin1String(kInstanceSettingsFileName);
    } else if (!preScan.configFilePath.isEmpty()) {
        settingsFilePath = Util::removeInvisibleCharacters(preScan.configFilePath);
    } else {
        settingsFilePath = defaultSettingsFilePath();
    }
    // Reading a FIFO would wait for a writer; the settings store refuses such a file later.
    const QFileInfo settingsFile(settingsFilePath);
    if (settingsFile.exists() && !settingsFile.isFile()) {
        return kDefaultScalePercent;
    }
    const QSettings settings(settingsFilePath, QSettings::IniFormat);
    int percent = settings.value(QLatin1String(kScaleKey), kDefaultScalePercent).toInt();
    if (percent <= kSmallestScalePercent) {
        percent = kSmallestScalePercent;
    }
    if (percent > kLargestScalePercent) {
        percent = kLargestScalePercent;
    }
    return percent;
}

void applyUiScale(int percent)
{
    if (percent == kDefaultScalePercent) {
        // Also drops a factor inherited from the caller's environment.
        qunsetenv(kScaleVariable);
        return;
    }
    qputenv(kScaleVariable, QString::number(percent / 100.0, 'g', 4).toLatin1());
}

void setNameAndVersion()
{
    QCoreApplication::setApplicationName(applicationName());
    QCoreApplication::setApplicationVersion(QString::fromLatin1(Ravix::kVersion));
    QCoreApplication::setOrganizationName(organisationName());
}

void setIdentity()
{
    setNameAndVersion();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/images/ravix_icon.png")));
}

// The program's options, the same for the answer without a window and for the real start.
struct CommandLine {
    CommandLine();

    QCommandLineParser parser;
    const QCommandLineOption helpOption;
    const QCommandLineOption versionOption;
    const QCommandLineOption configOption;
    const QCommandLineOption directoryOption;
    const QCommandLineOption newConfigOption;
    const QCommandLineOption relaunchOption;
};

CommandLine::CommandLine()
    : helpOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Displays this help."))
    // Our own rather than the parser's, which ends the process with success even when the
    // text could not be written.
    , versionOption({QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Displays version information."))
    , configOption({QStringLiteral("c"), QStringLiteral("config")},
                   QStringLiteral("Specify config file path (Legacy. Use -d for multiple instances)."),
                   QStringLiteral("configFile"))
    , directoryOption(
          {QStringLiteral("d"), QStringLiteral("directory")},
          QStringLiteral("Run as an isolated instance with all per-instance state (config, log, library DB, side "
                         "files, debug, default recordings folder) under the given directory. A lock file inside "
                         "the directory prevents two RAVIX processes from sharing it. Mutually exclusive with -c."),
          QStringLiteral("instanceDirectory"))
    , newConfigOption({QStringLiteral("n"), QStringLiteral("new-config")},
                      QStringLiteral("Start with a new configuration file"))
    , relaunchOption(QStringLiteral("relaunch"),
                     QStringLiteral("Internal: set when RAVIX relaunches itself (e.g. after a UI-scale change). Makes "
                                    "startup wait for the previous instance to release its single-instance lock."))
{
    parser.setApplicationDescription(QStringLiteral("RAVIX: live audio broadcasting"));
    parser.addOption(versionOption);
    parser.addOption(helpOption);
    parser.addOption(configOption);
    parser.addOption(directoryOption);
    parser.addOption(newConfigOption);
    parser.addOption(relaunchOption);
}

constexpr int kGoOn = -1;

// Parses the command line. Returns the exit code when the run ends with the help or version
// text (1 when it could not be written), kGoOn otherwise. The parser itself ends the process
// for an unknown option or a missing value.
int processCommandLine(CommandLine& commandLine, const QCoreApplication& app)
{
    commandLine.parser.process(app);
    QString text;
    if (commandLine.parser.isSet(commandLine.helpOption)) {
        text = commandLine.parser.helpText();
    } else if (commandLine.parser.isSet(commandLine.versionOption)) {
        text = QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion()
               + QLatin1Char('\n');
    } else {
        return kGoOn;
    }
    // The stream's buffer hides a failed write ("ravix --version > /dev/full") until the flush.
    const bool isWritten = std::fputs(text.toLocal8Bit().constData(), stdout) != EOF && std::fflush(stdout) == 0
                           && std::ferror(stdout) == 0;
    if (!isWritten) {
        std::fputs("RAVIX: could not write to standard output.\n", stderr);
        return 1;
    }
    return 0;
}

// Returns the option ("-c" or "-d") given with an empty path, or an empty text. An unset
// variable in a script ("-d $INSTANCE") would otherwise start the default instance.
QString emptyPathOption(const QCommandLineParser& parser)
{
    for (const QString& option : {QStringLiteral("c"), QStringLiteral("d")}) {
        if (parser.isSet(option) && Util::removeInvisibleCharacters(parser.value(option)).trimmed().isEmpty()) {
            return QLatin1Char('-') + option;
        }
    }
    return QString();
}

// Returns the option ("-c" or "-d") whose path is not valid UTF-8, or an empty text. The parser
// decoded such a path with U+FFFD in it, which names another file: the program would create
// a new, empty instance beside the user's one and start on that. argv holds the arguments the
// parser read (QApplication has taken out its own); read as Latin-1, each byte stays one
// character, so a second parse gives each value's bytes as they were.
QString undecodablePathOption(const QCommandLineParser& parser, int argc, char** argv)
{
    QStringList byteArguments;
    for (int index = 0; index < argc; ++index) {
        byteArguments.append(QString::fromLatin1(argv[index]));
    }
    CommandLine byteCommandLine;
    byteCommandLine.parser.parse(byteArguments);
    for (const QString& option : {QStringLiteral("c"), QStringLiteral("d")}) {
        if (parser.isSet(option)
            && QFile::encodeName(parser.value(option)) != byteCommandLine.parser.value(option).toLatin1()) {
            return QLatin1Char('-') + option;
        }
    }
    return QString();
}

// Qt 6.4 has no dark colour-scheme hint, so the dark scheme is a palette of our own for the
// Fusion style, set for all three colour groups.
QPalette darkFusionPalette()
{
    const QColor window(53, 53, 53);
    const QColor base(35, 35, 35);
    const QColor alternateBase(45, 45, 45);
    const QColor text(230, 230, 230);
    const QColor disabledText(127, 127, 127);

    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, alternateBase);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, QColor(80, 80, 80));
    palette.setColor(QPalette::Midlight, QColor(66, 66, 66));
    palette.setColor(QPalette::Mid, QColor(40, 40, 40));
    palette.setColor(QPalette::Dark, QColor(25, 25, 25));
    palette.setColor(QPalette::Shadow, QColor(10, 10, 10));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(64, 160, 255));
    palette.setColor(QPalette::LinkVisited, QColor(160, 120, 255));

    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Base, window);
    return palette;
}

void applyPalette()
{
    QPalette palette = QApplication::palette();
    // Text must not fade when the window loses focus: an operator watches it from afar.
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText,
                                           QPalette::BrightText, QPalette::HighlightedText,
                                           QPalette::PlaceholderText, QPalette::Base}) {
        palette.setBrush(QPalette::Inactive, role, QBrush(palette.color(QPalette::Active, role)));
    }
    palette.setBrush(QPalette::All, QPalette::Highlight, QBrush(QColor(0x00, 0xA0, 0x4B)));
    QApplication::setPalette(palette);
    qDebug().noquote() << "System locale:" << QLocale::system().name();
}

// Creates the folder and any missing parents for the user alone; existing folders keep
// their mode. Returns whether the folder exists afterwards.
bool createPrivateFolder(const QString& path)
{
    const QString absolutePath = QDir::cleanPath(QDir(path).absolutePath());
    const QStringList parts = absolutePath.split(QLatin1Char('/'));
    QString current;
    for (const QString& part : parts) {
        current += part + QLatin1Char('/');
        if (part.isEmpty() || QFileInfo(current).isDir()) {
            continue;
        }
        if (!QDir().mkdir(current, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) &&
            !QFileInfo(current).isDir()) {
            return false;
        }
    }
    return QFileInfo(absolutePath).isDir();
}

void showStartupError(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, applicationName(), text, QMessageBox::Ok);
    // The start ends here either way: a SIGTERM, SIGINT or SIGHUP (a service manager, a
    // script's time-out) ends it as the answer does, instead of waiting for someone at the
    // screen.
    const TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequestedSignal, &box, &QMessageBox::reject);
    box.exec();
}

bool isLockHolderAlive(const QLockFile& lock)
{
    qint64 pid = 0;
    QString hostName;
    QString appName;
    if (!lock.getLockInfo(&pid, &hostName, &appName) || pid <= 0) {
        return false;
    }
    return QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

// Waits while the process that holds the lock lives; a holder gone leaves a stale lock,
// which is broken.
bool waitForLockHolder(QLockFile& lock)
{
    // A live holder's lock is never broken for its age, however long it has run.
    lock.setStaleLockTime(0);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kRelaunchLockWaitMs) {
        if (!isLockHolderAlive(lock)) {
            lock.removeStaleLockFile();
        }
        if (lock.tryLock(kRelaunchLockPollMs)) {
            return true;
        }
        if (lock.error() != QLockFile::LockFailedError) {
            return false;
        }
    }
    return false;
}

// Takes the lock file in the folder, waiting for its holder when relaunched, and breaking the
// lock of a holder gone; null when it is held or cannot be made (error() then says which).
std::unique_ptr<QLockFile> lockFolder(const QString& folder, bool isRelaunch, QLockFile::LockError* error)
{
    const QString lockPath = folder + QLatin1Char('/') + QLatin1String(Startup::kInstanceLockFileName);
    // QLockFile reads a lock it cannot take to judge whether it is stale: a FIFO there would
    // block the start for good, with no window and deaf to a signal, and a folder would
    // pass for a lock some other RAVIX holds. Neither is a lock any RAVIX makes.
    const QFileInfo existing(lockPath);
    if (existing.exists() && !existing.isFile()) {
        qWarning().noquote() << "The instance lock" << lockPath << "is not a regular file";
        *error = QLockFile::UnknownError;
        return nullptr;
    }
    auto lock = std::make_unique<QLockFile>(lockPath);
    bool isLocked = lock->tryLock(kLockTimeoutMs);
    if (!isLocked && lock->error() == QLockFile::LockFailedError) {
        if (isRelaunch) {
            isLocked = waitForLockHolder(*lock);
        } else if (lock->removeStaleLockFile()) {
            isLocked = lock->tryLock(kLockTimeoutMs);
        }
    }
    *error = lock->error();
    if (!isLocked) {
        return nullptr;
    }
    return lock;
}

// The locks are held from before the main window is built until after it is destroyed.
InstanceLocks acquireInstanceLocks(const CommandLineArgs& args, bool isRelaunch)
{
    // Every run without an instance directory shares the one default lock, even with "-c":
    // the library and side files beside the default settings are shared too.
    const QString defaultFolder = QFileInfo(defaultSettingsFilePath()).absolutePath();
    const QString folder = args.instanceDirectory.isEmpty() ? defaultFolder : args.instanceDirectory;
    createPrivateFolder(folder);
    InstanceLocks locks;
    QLockFile::LockError error = QLockFile::NoError;
    locks.push_back(lockFolder(folder, isRelaunch, &error));
    QString text;
    if (!locks.back() && error != QLockFile::LockFailedError) {
        text = QStringLiteral("Could not acquire instance lock at:\n%1")
                   .arg(folder + QLatin1Char('/') + QLatin1String(Startup::kInstanceLockFileName));
    } else if (!locks.back() && !args.instanceDirectory.isEmpty()) {
        text = QStringLiteral("Another RAVIX instance is already using:\n%1").arg(args.instanceDirectory);
    } else if (!locks.back()) {
        text = QStringLiteral(
            "RAVIX is already running.\n\nYou can't start a second copy from the same folder - running two "
            "copies on the same configuration and library leads to inconsistent behaviour.\n\nTo run more "
            "than one RAVIX at the same time, open the running RAVIX and choose File -> Create instance "
            "directory... to set up a separate instance, then launch that.");
    }

    // A "-c" file in an instance directory belongs to the instance running there, and an
    // instance started there later must not share it. A folder that cannot hold a lock
    // (missing, read-only) is left to the settings store, which reports the file unusable.
    const QString configFolder =
        args.configFilePath.isEmpty() ? QString() : QFileInfo(args.configFilePath).absolutePath();
    if (text.isEmpty() && !configFolder.isEmpty() && QFileInfo(configFolder).isDir()
        && QDir(configFolder).canonicalPath() != QDir(defaultFolder).canonicalPath()) {
        locks.push_back(lockFolder(configFolder, isRelaunch, &error));
        if (!locks.back() && error == QLockFile::LockFailedError) {
            text = QStringLiteral("Another RAVIX instance is already using:\n%1").arg(configFolder);
        } else if (!locks.back()) {
            locks.pop_back();
        }
    }
    if (!text.isEmpty()) {
        showStartupError(text);
        return {};
    }
    return locks;
}

} // namespace

void Startup::loadFonts()
{
    const int monoRegularId = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/fonts/pt-mono/PTM55FT.ttf"));
    const int monoBoldId = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/fonts/pt-mono/PTM75FT.ttf"));
    if (monoRegularId != -1 && monoBoldId != -1) {
        qDebug().noquote() << "RAVIX: PT Mono loaded — families:"
                           << QFontDatabase::applicationFontFamilies(monoRegularId)
                           << QFontDatabase::applicationFontFamilies(monoBoldId);
    } else {
        qWarning().noquote() << "RAVIX: failed to load PT Mono from resources"
                             << "(regular:" << monoRegularId << "bold:" << monoBoldId << ")";
    }

    const QStringList sansFonts = {
        QStringLiteral(":/fonts/fonts/pt-sans/PT_Sans-Web-Regular.ttf"),
        QStringLiteral(":/fonts/fonts/pt-sans/PT_Sans-Web-Bold.ttf"),
        QStringLiteral(":/fonts/fonts/pt-sans/PT_Sans-Web-Italic.ttf"),
        QStringLiteral(":/fonts/fonts/pt-sans/PT_Sans-Web-BoldItalic.ttf"),
    };
    for (const QString& path : sansFonts) {
        if (QFontDatabase::addApplicationFont(path) == -1) {
            qWarning().noquote() << "RAVIX: failed to load PT Sans from resources:" << path;
        }
    }

    // A pixel size keeps text the same size whatever DPI the screen reports.
    QFont applicationFont(QStringLiteral("PT Sans"));
    applicationFont.setPixelSize(13);
    QApplication::setFont(applicationFont);

    const QScreen* screen = QGuiApplication::primaryScreen();
    qDebug() << "RAVIX: logical screen DPI =" << (screen ? screen->logicalDotsPerInch() : 0.0)
             << "device pixel ratio =" << (screen ? screen->devicePixelRatio() : 0.0);
}

int Startup::run(int argc, char** argv, const MainWindowFactory& createMainWindow)
{
    // A reader of standard output that goes away ("ravix | head") must not end the program:
    // the write fails with EPIPE instead, and the log switches its console copy off.
    std::signal(SIGPIPE, SIG_IGN);
    // Started with standard input, output or error closed ("ravix >&-"), the next file opened
    // would take that number, and messages for the terminal would be written into it (the
    // instance lock, the log). They go nowhere instead.
    // The lowest free number is the one looked at: the ones below it are open by then.
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        }
    }

    // After the standard descriptors: the request pipe must not take one of their numbers.
    TerminationSignals::install();

    const PreScan preScan = preScanArguments(argc, argv);
    if (preScan.asksForHelpOrVersion) {
        // Answered without the widget application, which needs a display: "ravix --help"
        // must work over ssh or in a build container too.
        const QCoreApplication app(argc, argv);
        setNameAndVersion();
        CommandLine commandLine;
        const int exitCode = processCommandLine(commandLine, app);
        return exitCode == kGoOn ? 0 : exitCode;
    }

    // The scale factor is read by Qt when the application object is made, so it is chosen
    // from the settings file before that.
    applyUiScale(readUiScalePercent(preScan));

    QApplication app(argc, argv);
    // FFmpeg's complaints about damaged files go into the log, not to standard error, until
    // the program ends.
    const FFmpegLog ffmpegLog;
    initResources();
    setIdentity();
    Startup::loadFonts();

    CommandLine commandLine;
    if (const int exitCode = processCommandLine(commandLine, app); exitCode != kGoOn) {
        return exitCode;
    }
    const QCommandLineParser& parser = commandLine.parser;
    if (const QString option = emptyPathOption(parser); !option.isEmpty()) {
        std::fputs(QStringLiteral("RAVIX: %1 was given an empty path.\n").arg(option).toLocal8Bit().constData(), stderr);
        return 1;
    }
    const QString undecodableOption = undecodablePathOption(parser, argc, argv);
    if (!undecodableOption.isEmpty()) {
        const QString text =
            QStringLiteral("RAVIX: the path given with %1 is not valid UTF-8. Rename it and try again.\n")
                .arg(undecodableOption);
        std::fputs(text.toLocal8Bit().constData(), stderr);
        return 1;
    }

    CommandLineArgs args;
    args.rawConfigFilePath = parser.value(commandLine.configOption);
    args.configFilePath = Util::removeInvisibleCharacters(args.rawConfigFilePath);
    args.rawInstanceDirectory = parser.value(commandLine.directoryOption);
    args.instanceDirectory = Util::removeInvisibleCharacters(args.rawInstanceDirectory);

    if (!args.configFilePath.isEmpty() && !args.instanceDirectory.isEmpty()) {
        std::fputs("RAVIX: -c and -d are mutually exclusive. Pick one.\n", stderr);
        return 1;
    }
    if (!args.instanceDirectory.isEmpty()) {
        if (!QFileInfo::exists(args.instanceDirectory) && !createPrivateFolder(args.instanceDirectory)) {
            showStartupError(QStringLiteral("Could not create instance directory:\n%1").arg(args.instanceDirectory));
            return 1;
        }
        args.instanceDirectory = QDir(args.instanceDirectory).absolutePath();
    }
    QApplication::setStyle(QStringLiteral("Fusion"));
    args.newConfig = parser.isSet(commandLine.newConfigOption);

    QApplication::setPalette(darkFusionPalette());
    applyPalette();

    qRegisterMetaType<std::function<void(bool)>>("std::function<void(bool success)>");

    InstanceLocks instanceLocks = acquireInstanceLocks(args, parser.isSet(commandLine.relaunchOption));
    if (instanceLocks.empty()) {
        return 1;
    }

    std::unique_ptr<QWidget> mainWindow = createMainWindow(args);
    mainWindow->show();
    const int exitCode = app.exec();

    // The main window's destructor finishes all shutdown work while the locks are still held.
    mainWindow.reset();
    instanceLocks.clear();
    return exitCode;
}
