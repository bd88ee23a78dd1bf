/*
 * Exercises the file logger from end to end: start-up refusals, line format, level filter,
 * masking, export, rotation, and a standard output that stalls or closes. Most cases start the
 * logger on a path in a fresh temporary folder, log through Qt's macros and wait for the writer
 * before reading the file, while StdoutCapture collects the console copy. Cases that could hang or
 * must abort run in a child: main looks at the arguments and plays the logging program instead of
 * the tests. The logger is process-wide, so cleanup closes it after each case.
 */
#include <csignal>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>
#include <QtTest>

#include "RavixTest.h"
#include "TestFiles.h"
#include "core/FileLogger.h"

namespace {

constexpr int kConsoleWaitMs = 5000;

// Run with one of these arguments and a log path, the executable plays a program that logs
// instead of running the tests (see runChild).
const char kFloodChildArgument[] = "--flood-child";
const char kQuietChildArgument[] = "--quiet-child";
const char kFatalChildArgument[] = "--fatal-child";
const char kExportChildArgument[] = "--export-child";
constexpr int kFloodLines = 100000;
// 300 ticks of 10 ms make a run of about 3 seconds. That is far below the child timeout, so
// running into the timeout means a hang rather than a slow machine.
constexpr int kTicks = 300;
constexpr int kTickMs = 10;
constexpr int kChildTimeoutMs = 60000;
// Shared by the child that logs it and the case that looks for it in the file and on the console.
const char kFatalText[] = "the last word";

// A program whose standard output nobody may read: a second thread floods the log (when
// asked to) while the main thread logs one line per timer tick; it ends by itself after
// kTicks ticks. A log write that blocked would stop the ticks and keep it running.
int runFloodChild(int argc, char** argv, bool isFlooding)
{
    // Each child mode that needs an application object builds its own, because main branches off
    // before it creates one and a process may hold only one.
    QCoreApplication app(argc, argv);
    // As the program's start-up does.
    std::signal(SIGPIPE, SIG_IGN);
    // main has checked that argc is 3, so argv[2] is there. Exit code 2 marks a logger that did
    // not start; the parent expects 0.
    if (FileLogger::init(QString::fromLocal8Bit(argv[2]), true, LogLevel::Debug, true) != 0) {
        return 2;
    }
    // Without flooding the loop ends at its first test, but the thread still exists, so the join
    // below serves both modes.
    std::thread flood([isFlooding] {
        for (int line = 0; isFlooding && line < kFloodLines; ++line) {
            qDebug("flood %d", line);
        }
    });
    int tickCount = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &app, [&tickCount, &app] {
        qInfo("tick %d", ++tickCount);
        if (tickCount == kTicks) {
            app.quit();
        }
    });
    timer.start(kTickMs);
    const int code = app.exec();
    // Joined before the close, so that every flood line has been handed over while the logger
    // still runs. The parent adds up written and dropped lines and expects the full number.
    flood.join();
    FileLogger::close();
    return code;
}

// Fills its standard output, a pipe nobody reads, then asks for an export that fails: the
// export's message must not wait for room in the pipe.
int runExportChild(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    const QString logPath = QString::fromLocal8Bit(argv[2]);
    if (FileLogger::init(logPath, true, LogLevel::Debug, false) != 0) {
        return 2;
    }
    // Non-blocking mode lets the loop below end with a failed write once the pipe is full; in
    // blocking mode it would hang there. The old flags are put back afterwards, so that a plain
    // write to standard output would wait again, which is the situation the export has to cope
    // with.
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    ::fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
    const QByteArray filler(4096, 'x');
    while (::write(STDOUT_FILENO, filler.constData(), static_cast<size_t>(filler.size())) > 0) {
    }
    ::fcntl(STDOUT_FILENO, F_SETFL, flags);
    // The folder named here does not exist, so the copy fails and the logger has a message to
    // report.
    const bool isCopied = FileLogger::copyLogFile(logPath + QStringLiteral(".missing/export.log"));
    FileLogger::close();
    // 3 means that the copy worked against expectation, so the case tested nothing.
    return isCopied ? 3 : 0;
}

// Aborts in qFatal, so the parent expects a crash exit. The return after it gives a normal exit
// with code 3, which the parent would notice.
int runFatalChild(char** argv)
{
    // The abort is expected; leave no core file behind.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (FileLogger::init(QString::fromLocal8Bit(argv[2]), true, LogLevel::Debug, true) != 0) {
        return 2;
    }
    // A level below Fatal, as an old settings file could hold before it was clamped.
    FileLogger::setLogLevel(static_cast<LogLevel>(-1));
    // Must not reach the log. It shows that the low level really filters, while the fatal line
    // below still gets through.
    qDebug("filtered");
    qFatal("%s", kFatalText);
    return 3;
}

// A child of this executable in one of the modes above, its standard output on a pipe the
// test holds: the child's end replaces the one QProcess would read.
class LoggingChild
{
public:
    // If the pipe cannot be made, both descriptors stay -1 and no process starts, which hasStarted
    // reports.
    LoggingChild(const char* mode, const QString& logPath)
    {
        // Close-on-exec, so the child holds no read end of its own; dup2 clears the flag
        // on its standard output.
        if (::pipe2(m_pipe, O_CLOEXEC) != 0) {
            return;
        }
        // Copied into a local because the modifier runs in the forked child and must not depend on
        // the member, which is reset below.
        const int writeEnd = m_pipe[1];
        m_process.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QCoreApplication::applicationFilePath(), {QLatin1String(mode), logPath});
        ::close(m_pipe[1]);
        // The parent gives up its own write end. Otherwise read would not see the end of the
        // output after the child has exited, since a pipe ends only when its last writer is gone.
        m_pipe[1] = -1;
    }
    // A case that fails early leaves its child running, perhaps stuck. It is killed and waited for
    // here, before the pipe is closed.
    ~LoggingChild()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kChildTimeoutMs);
        }
        closeReadEnd();
    }
    LoggingChild(const LoggingChild&) = delete;
    LoggingChild& operator=(const LoggingChild&) = delete;

    // Up to byteCount bytes of the child's standard output, waiting at most timeoutMs.
    QByteArray read(int byteCount, int timeoutMs)
    {
        QByteArray bytes;
        QDeadlineTimer deadline(timeoutMs);
        while (bytes.size() < byteCount && !deadline.hasExpired()) {
            // The poll is bounded by the time left, so a silent child cannot hold up the test.
            // Fewer bytes than asked for come back on a timeout, at the end of the output or on an
            // error.
            pollfd input{m_pipe[0], POLLIN, 0};
            if (::poll(&input, 1, static_cast<int>(deadline.remainingTime())) != 1) {
                break;
            }
            char buffer[256];
            // Asks for no more than is still missing: for 40 bytes with 30 already read, at most
            // 10.
            const ssize_t count = ::read(m_pipe[0], buffer, std::min<size_t>(sizeof buffer, byteCount - bytes.size()));
            if (count <= 0) {
                break;
            }
            bytes.append(buffer, count);
        }
        return bytes;
    }
    // With the reader gone, the child's next write to the pipe fails with a broken pipe error
    // instead of waiting. The -1 makes a second call, such as the destructor's, do nothing.
    void closeReadEnd()
    {
        if (m_pipe[0] >= 0) {
            ::close(m_pipe[0]);
            m_pipe[0] = -1;
        }
    }
    // False if the pipe failed or the process has ended already, so it has to be asked right after
    // construction.
    bool hasStarted() const { return m_pipe[0] >= 0 && m_process.state() != QProcess::NotRunning; }
    QProcess& process() { return m_process; }

private:
    int m_pipe[2] = {-1, -1};
    QProcess m_process;
};

// Day, month, year, then the time with milliseconds after a comma. It has no group of its own, so
// the patterns built from it choose what to capture.
const QString kTimePattern = QStringLiteral(R"(\d\d-\d\d-\d{4} \d\d:\d\d:\d\d,\d{3})");

// Sends standard output into a temporary file while it lives, so the console copy and the
// messages of copyLogFile can be checked.
class StdoutCapture
{
public:
    // Works on the descriptor rather than on the stdio stream, so text written through either one
    // is caught. The flush comes first: text still buffered from before belongs to the old output,
    // not to the capture.
    StdoutCapture()
    {
        m_file.open();
        std::fflush(stdout);
        m_savedFd = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // The order matters: wait for the console thread, then restore, which flushes stdio into the
    // file, and only then read. The capture is over after this; later output goes to the real
    // standard output.
    QString take()
    {
        // The console copy has a thread of its own.
        FileLogger::waitForConsoleWrites(kConsoleWaitMs);
        restore();
        QFile reader(m_file.fileName());
        reader.open(QIODevice::ReadOnly);
        return QString::fromUtf8(reader.readAll());
    }

private:
    // Flushes while the descriptor still points to the temporary file, then puts the old output
    // back. Both take and the destructor call it; the -1 makes the second call harmless.
    void restore()
    {
        if (m_savedFd >= 0) {
            std::fflush(stdout);
            ::dup2(m_savedFd, STDOUT_FILENO);
            ::close(m_savedFd);
            m_savedFd = -1;
        }
    }

    QTemporaryFile m_file;
    int m_savedFd = -1;
};

// Builds the logger by hand so that a case can choose the function signature, which Qt's macros
// would fill in with the caller's own.
void logAs(QtMsgType type, const char* function, const char* text)
{
    const QMessageLogger logger("FileLoggerTest.cpp", 1, function, "default");
    switch (type) {
    case QtDebugMsg:
        logger.debug("%s", text);
        break;
    case QtInfoMsg:
        logger.info("%s", text);
        break;
    case QtWarningMsg:
        logger.warning("%s", text);
        break;
    case QtCriticalMsg:
        logger.critical("%s", text);
        break;
    case QtFatalMsg:
        QFAIL("a fatal message ends the process; LastErrorTest covers it in a child");
    }
}

} // namespace

// Each slot starts the logger itself, with the level, append flag and console copy it needs; init
// only prepares the folder.
class FileLoggerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refusesSecondInit();
    void refusesUnopenableFile_data();
    void refusesUnopenableFile();
    void emptiesOnlyLogsDueAtStartup_data();
    void emptiesOnlyLogsDueAtStartup();
    void writesFileAndConsoleLines();
    void namesLevels_data();
    void namesLevels();
    void namesFunction_data();
    void namesFunction();
    void namesLastErrorAsFunction();
    void filtersByLevel();
    void logsLevelChangeBeforeApplyingIt();
    void masksCredentialsInFileAndConsole_data();
    void masksCredentialsInFileAndConsole();
    void keepsLinesWholeAcrossThreads();
    void copiesLogAndKeepsLogging();
    void copyFailsWithoutInit();
    void copyReportsFailedCopy();
    void copyRefusesTheLogItself();
    void copyIntoLockedFolderKeepsTheOldExport();
    void logWritesNeverWaitForAnUnreadPipe();
    void closedConsoleIsSwitchedOffWithOneWarning();
    void fatalLineLandsAtEveryLevel();
    void logFileIsPrivate();
    void exportNeverWaitsForAnUnreadPipe();
    void floodNeverGrowsTheLogWithoutBound_data();
    void floodNeverGrowsTheLogWithoutBound();
    void logThatCannotBeRenamedKeepsItsNewLines_data();
    void logThatCannotBeRenamedKeepsItsNewLines();
    void logWithoutRoomForANewFileStaysUnderItsName();

private:
    QString logPath() const { return m_dir->filePath(QStringLiteral("RAVIX.log")); }
    // The log once every line logged so far has left the queue.
    QString writtenLog() const
    {
        FileLogger::waitForFileWrites();
        return RavixTest::readTextFile(logPath());
    }
    // Logs lines of 1000 bytes until byteCount are written, then "last line", each batch
    // in step with the writer so the queue drops none and every byte reaches the disk.
    static void floodLog(qint64 byteCount)
    {
        const QString line(1000, QLatin1Char('x'));
        for (qint64 written = 0; written < byteCount; written += line.size()) {
            qWarning().noquote() << line;
            // The remainder falls below 1000 once per MiB: at 1,049,000 bytes written it is 424,
            // so the loop waits there. About 1049 lines at most are queued between two waits.
            if (written % (1024 * 1024) < line.size()) {
                FileLogger::waitForFileWrites();
            }
        }
        qWarning().noquote() << "last line";
        FileLogger::waitForFileWrites();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void FileLoggerTest::init()
{
    // A new folder for each case, so no log, export or rotated file is carried over.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void FileLoggerTest::cleanup()
{
    // Closed before the folder goes away, so that the logger no longer has a file open in it.
    FileLogger::close();
    // A permission case may have left a folder read-only.
    QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_dir.reset();
}

void FileLoggerTest::refusesSecondInit()
{
    const QString otherPath = m_dir->filePath(QStringLiteral("other.log"));
    QCOMPARE(FileLogger::init(logPath(), true, LogLevel::Debug, false), 0);
    // The second call returns 2 and must change nothing. Its level is Critical, so the debug line
    // below reaches the file only if the first level still holds.
    QCOMPARE(FileLogger::init(otherPath, false, LogLevel::Critical, true), 2);

    qDebug("still at debug level");
    QVERIFY(writtenLog().contains(QStringLiteral("still at debug level")));
    QVERIFY(!QFile::exists(otherPath));
}

void FileLoggerTest::refusesUnopenableFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a folder") << QStringLiteral("folder");
    QTest::newRow("a read-only file") << QStringLiteral("read-only");
    // A FIFO held the program's start in the open until something read from it.
    QTest::newRow("a FIFO with a reader") << QStringLiteral("fifo with reader");
    QTest::newRow("a FIFO nobody reads") << QStringLiteral("fifo");
    QTest::newRow("a link to a character device") << QStringLiteral("device");
}

void FileLoggerTest::refusesUnopenableFile()
{
    QFETCH(QString, kind);
    const QString path = logPath();
    const QByteArray encodedPath = QFile::encodeName(path);
    int readerDescriptor = -1;
    // Runs on every way out of the function, including the returns hidden in QVERIFY and QSKIP.
    const auto closeReader = qScopeGuard([&readerDescriptor] {
        if (readerDescriptor != -1) {
            ::close(readerDescriptor);
        }
    });
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("read-only")) {
        // Permission bits do not stop root, so the init would succeed and the case would fail for
        // no good reason.
        if (RavixTest::isRoot()) {
            QSKIP("root may write a read-only file; the unprivileged run covers this");
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
    } else if (kind.startsWith(QLatin1String("fifo"))) {
        QVERIFY(mkfifo(encodedPath.constData(), 0600) == 0);
        if (kind.endsWith(QLatin1String("reader"))) {
            // Without O_NONBLOCK, opening a FIFO for reading waits until somebody opens it for
            // writing.
            readerDescriptor = ::open(encodedPath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(readerDescriptor != -1);
        }
    } else {
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
    }

    // Qt hands out the current message handler only as the return value of installing another, so
    // it is swapped for null and put back at once.
    const QtMessageHandler before = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(before);
    QCOMPARE(FileLogger::init(path, true, LogLevel::Debug, false), 1);
    const QtMessageHandler after = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(after);
    QVERIFY2(after == before, "a failed init must leave the message handler alone");

    // Not initialised: a later init with a usable file still works.
    QCOMPARE(FileLogger::init(m_dir->filePath(QStringLiteral("usable.log")), true, LogLevel::Debug, false), 0);
}

void FileLoggerTest::emptiesOnlyLogsDueAtStartup_data()
{
    QTest::addColumn<qint64>("sizeBytes");
    QTest::addColumn<bool>("isEmptied");
    QTest::newRow("one byte below the limit") << qint64(5242879) << false;
    // 5242880 is 5 * 1024 * 1024, and the limit itself already counts as due.
    QTest::newRow("at the limit") << qint64(5242880) << true;
}

void FileLoggerTest::emptiesOnlyLogsDueAtStartup()
{
    QFETCH(qint64, sizeBytes);
    QFETCH(bool, isEmptied);
    {
        QFile old(logPath());
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Sets the size without writing any content, so the case stays quick.
        QVERIFY(old.resize(sizeBytes));
    }
    QCOMPARE(FileLogger::isDueForEmptying(logPath()), isEmptied);
    QVERIFY(!FileLogger::isDueForEmptying(m_dir->filePath(QStringLiteral("missing.log"))));

    // The second argument asks for appending, so a log that is due passes false and is emptied.
    QCOMPARE(FileLogger::init(logPath(), !FileLogger::isDueForEmptying(logPath()), LogLevel::Debug, false), 0);
    qInfo("first line");
    FileLogger::waitForFileWrites();
    const qint64 size = QFileInfo(logPath()).size();
    if (isEmptied) {
        // What remains is one short line with its time, level and function; anything near the old
        // size means that the file was kept.
        QVERIFY2(size < 200, qPrintable(QString::number(size)));
    } else {
        QVERIFY2(size > sizeBytes, qPrintable(QString::number(size)));
    }
}

void FileLoggerTest::writesFileAndConsoleLines()
{
    QCOMPARE(FileLogger::init(logPath(), true, LogLevel::Debug, true), 0);
    StdoutCapture console;
    logAs(QtWarningMsg, "int main(int, char **)", "hello");
    const QString consoleText = console.take();

    // Read while the log is still open: every line is flushed at once.
    const QString fileText = writtenLog();
    // The capture takes only the time stamp, which the console check below reuses. The signature
    // "int main(int, char **)" is cut down to "main", and the anchors rule out a second line.
    const QRegularExpression fileLine(QStringLiteral("^(%1) \\| Warning  \\| main \\| hello\\n$").arg(kTimePattern));
    const QRegularExpressionMatch match = fileLine.match(fileText);
    QVERIFY2(match.hasMatch(), qPrintable(fileText));
    const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("dd-MM-yyyy hh:mm:ss,zzz"));
    // A minute of tolerance leaves room for a slow machine, while a wrong day, month or hour still
    // shows up.
    QVERIFY2(qAbs(stamp.secsTo(QDateTime::currentDateTime())) < 60, qPrintable(match.captured(1)));

    // The console copy carries the same stamp but has no level column.
    QCOMPARE(consoleText, match.captured(1) + QStringLiteral(" | main | hello\n"));
}

void FileLoggerTest::namesLevels_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("levelName");
    // Names are padded on both sides to eight characters, so the columns of the file line up.
    QTest::newRow("debug") << int(QtDebugMsg) << " Debug  ";
    QTest::newRow("info") << int(QtInfoMsg) << "  Info  ";
    QTest::newRow("warning") << int(QtWarningMsg) << "Warning ";
    QTest::newRow("critical") << int(QtCriticalMsg) << "Critical";
}

void FileLoggerTest::namesLevels()
{
    QFETCH(int, type);
    QFETCH(QString, levelName);
    QCOMPARE(FileLogger::init(logPath(), true, LogLevel::Debug, false), 0);
    logAs(QtMsgType(type), "void Engine::run()", "text");
    QVERIFY2(writtenLog().endsWith(QStringLiteral(" | ") + levelName + QStringLiteral(" | Engine::run | text\n")),
             qPrintable(writtenLog()));
}

void FileLoggerTest::namesFunction_data()
{
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QString>("field");
    // The expected field is the text between the opening parenthesis and the last space before it,
    // which drops the return type and the arguments.
    QTest::newRow("virtual with return type")
        << QByteArray("virtual APBaseNode::ErrorCode APMixerNode::connectSrcNode(APBaseNode *, int, int)")
        << "APMixerNode::connectSrcNode";
    // The star is written against the name, with no space between them, so it stays in the field.
    QTest::newRow("pointer return") << QByteArray("APBaseNode::InputPort *APBaseNode::getInputPort(int)")
                                    << "*APBaseNode::getInputPort";
    QTest::newRow("constructor") << QByteArray("MainWindow::MainWindow(const CommandLineArgs &, QWidget *)")
                                 << "MainWindow::MainWindow";
    QTest::newRow("no function information") << QByteArray() << "";
}

void FileLoggerTest::namesFunction()
{
    QFETCH(QByteArray, signature);
    QFETCH(QString, field);
    QCOMPARE(FileLogger::init(logPath(), true, LogLevel::Debug, false), 0);
    // A null signature is passed on as a null pointer, as Qt does in builds without function
    // information; constData would give an empty string instead.
    logAs(QtWarningMsg, signature.isNull() ? nullptr : signature.constData(), "text");
    const QString expected = QStringLiteral(" | Warning  | ") + field + QStringLiteral(" | text\n");
    QVERIFY2(writtenLog().endsWith(expected), qPrintable(writtenLog()));
}

void FileLoggerTest::namesLastErrorAsFunction()
{
    QCOMPARE(FileLogger::init(logPath(), true, LogLevel::Debug, false), 0);
    LastError record;
    record.setLastError(QStringLiteral("Encoder::start: no codec"), 4, LogLevel::Critical);
    // The function column names setLastError, where the line is logged, so the place that failed
    // has to stand in the message text.
    const QString expected = QStringLiteral(" | Critical | LastError::setLastError | Encoder::start: no codec\n");
    QVERIFY2(writtenLog().endsWith(expected), qPrintable(writtenLog()));
}

void FileLoggerTest::filtersByLevel()
{
    QCOMPARE(FileLogger::init(logPath(), true, LogLevel::Info, true), 0);
    // Capturing starts after init, so only what the case itself logs is compared.
    StdoutCapture console;
    qDebug("hidden debug");
    qWarning("shown warning");
    const QString consoleText = console.take();
    const QString fileText = writtenLog();

    // The level applies to both outputs, so the hidden line must be missing from each.
    QVERIFY2(!fileText.contains(QStringLiteral("hidden")) && !consoleText.contains(QStringLiteral("hidden")),
             qPrintable(fileText + consoleText));
    QCOMPARE(fileText.count(QStringLiteral("shown warning")), 1);
    QCOMPARE(consoleText.count(QStringLiteral("shown warning")), 1);
}

void FileLoggerTest::logsLevelChangeBeforeApplyingIt()
{
    QCOMPARE(FileLogger::init(logPath(), true, LogLevel::Debug, false), 0);
    // The announcement goes out under the old level, Debug here, so it is logged although the new
    // level is stricter.
    FileLogger::setLogLevel(LogLevel::Warning);
    qInfo("hidden info");
    qWarning("shown warning");
    // From Fatal the announcement itself is filtered by the old level.
    FileLogger::setLogLevel(LogLevel::Fatal);
    FileLogger::setLogLevel(LogLevel::Debug);
    qDebug("shown debug");

    const QStringList lines = writtenLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Numbers rise with detail: Fatal is 0 and Warning is 2. The four lines are the change to 2,
    // the warning, the change to 0 and the last debug line. The info line is filtered at Warning,
    // and the change back to Debug is filtered at Fatal.
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[0].endsWith(QStringLiteral(" | Critical | FileLogger::setLogLevel | Setting log level to 2")),
             qPrintable(lines[0]));
    QVERIFY(lines[1].endsWith(QStringLiteral("shown warning")));
    QVERIFY2(lines[2].endsWith(QStringLiteral("Setting log level to 0")), qPrintable(lines[2]));
    QVERIFY(lines[3].endsWith(QStringLiteral("shown debug")));
}

void FileLoggerTest::masksCredentialsInFileAndConsole_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logged");

    // The line end after the credential must survive, because only the credential itself is
    // replaced.
    QTest::newRow("Basic with line end") << "Authorization: Basic dXNlcjpwdw==\r\n"
                                         << "Authorization: Basic ********\r\n";
    QTest::newRow("Basic without line end") << "GET /admin HTTP/1.1\r\nAuthorization: Basic dXNlcjpwdw=="
                                            << "GET /admin HTTP/1.1\r\nAuthorization: Basic ********";
    QTest::newRow("Basic before the next header") << "Authorization: Basic dXNlcjpwdw==\r\nHost: radio\r\n"
                                                  << "Authorization: Basic ********\r\nHost: radio\r\n";
    // The scheme and the header name match in any case and keep their spelling; the mask ends at
    // the next space.
    QTest::newRow("Bearer in lower case") << "authorization: bearer eyJhbGciOi.e30.c2ln sent"
                                          << "authorization: bearer ******** sent";
    QTest::newRow("quoted JSON key, as a server echoes the request")
        << "{\"Host\": \"radio\", \"Authorization\": \"Basic dXNlcjpwdw==\", \"Accept\": \"*/*\"}"
        << "{\"Host\": \"radio\", \"Authorization\": \"Basic ********\", \"Accept\": \"*/*\"}";
    QTest::newRow("Python dict") << "{'authorization': 'Bearer eyJhbGciOi.e30.c2ln'}"
                                 << "{'authorization': 'Bearer ********'}";
    QTest::newRow("URL user-info") << "Connecting to https://user:pw@host/x" << "Connecting to https://********@host/x";
    // The user-info ends at the last @ before the host. Stopping at the first one would leave "ss"
    // from the password in the log.
    QTest::newRow("password holding @") << "http://source:p@ss@127.0.0.1:8000/live"
                                        << "http://********@127.0.0.1:8000/live";
    // A port after a colon, a query and a scheme with nothing behind it all look similar to a
    // credential and must stay as they are.
    QTest::newRow("no credential") << "https://host:8000/status?a=b Authorization: Basic"
                                   << "https://host:8000/status?a=b Authorization: Basic";
}

void FileLoggerTest::masksCredentialsInFileAndConsole()
{
    QFETCH(QString, message);
    QFETCH(QString, logged);
    QCOMPARE(FileLogger::init(logPath(), true, LogLevel::Debug, true), 0);
    StdoutCapture console;
    qWarning("%s", qPrintable(message));
    const QString consoleText = console.take();
    const QString fileText = writtenLog();

    QVERIFY2(fileText.endsWith(QStringLiteral(" | ") + logged + QLatin1Char('\n')), qPrintable(fileText));
    QVERIFY2(consoleText.endsWith(QStringLiteral(" | ") + logged + QLatin1Char('\n')), qPrintable(consoleText));
    // Searched for in both outputs on every row, so a secret left anywhere in the line is found,
    // not just one at its end.
    for (const char* secret : {"dXNlcjpwdw==", "eyJhbGciOi", ":pw@", "p@ss"}) {
        QVERIFY2(!fileText.contains(QLatin1String(secret)) && !consoleText.contains(QLatin1String(secret)), secret);
    }
}

void FileLoggerTest::keepsLinesWholeAcrossThreads()
{
    constexpr int kThreadCount = 8;
    // 8 threads with 250 lines each make 2000 lines, and all of them have to arrive.
    constexpr int kLinesPerThread = 250;
    // The console copy on as well: its thread runs beside the file's.
    QCOMPARE(FileLogger::init(logPath(), true, LogLevel::Debug, true), 0);
    StdoutCapture console;

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreadCount; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLinesPerThread; ++i) {
                qInfo("thread %d line %d padding padding padding padding", t, i);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    const QStringList lines = writtenLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), kThreadCount * kLinesPerThread);
    // Anchored at both ends, so two lines run together or one cut short do not match. The function
    // field is left open because it names a lambda.
    const QRegularExpression whole(
        QStringLiteral("^%1 \\|   Info   \\| \\S* \\| thread (\\d) line (\\d+) padding padding padding padding$")
            .arg(kTimePattern));
    // Together with the line count this proves that each line came exactly once: 2000 lines with
    // 2000 different thread and line numbers leave room for neither a loss nor a duplicate.
    QSet<QString> seen;
    std::vector<int> lastLine(kThreadCount, -1);
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = whole.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        seen.insert(match.captured(1) + QLatin1Char('/') + match.captured(2));
        // The writer thread keeps each thread's lines in the order they were logged.
        const int thread = match.captured(1).toInt();
        // Numbers have to rise within a thread; between threads any order is allowed.
        QVERIFY2(match.captured(2).toInt() > lastLine[thread], qPrintable(line));
        lastLine[thread] = match.captured(2).toInt();
    }
    QCOMPARE(seen.size(), kThreadCount * kLinesPerThread);
    QVERIFY(console.take().contains(QStringLiteral("thread 0 line 0 padding")));
}

void FileLoggerTest::copiesLogAndKeepsLogging()
{
    const QString dest = m_dir->filePath(QStringLiteral("export.log"));
    {
        QFile old(dest);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Longer than the log, so a copy that overwrote it without shortening the file would leave
        // a tail and fail the comparison.
        old.write("an older export that is much longer than the log itself\n");
    }
    QCOMPARE(FileLogger::init(logPath(), true, LogLevel::Debug, false), 0);
    qWarning("before export");

    // Opens the old export to everybody, so the permission check below can tell whether the copy
    // inherits that.
    QVERIFY(QFile::setPermissions(dest, QFile::permissions(dest) | QFile::ReadOther));
    QVERIFY(FileLogger::copyLogFile(dest));
    QCOMPARE(RavixTest::readTextFile(dest), writtenLog());
    // The copy is as private as the log, whatever the file it replaced allowed.
    QCOMPARE(QFile::permissions(dest) & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());

    qWarning("after export");
    QVERIFY(writtenLog().contains(QStringLiteral("after export")));
    // The export is a snapshot: lines logged later go to the log alone.
    QVERIFY(!RavixTest::readTextFile(dest).contains(QStringLiteral("after export")));
}

void FileLoggerTest::copyFailsWithoutInit()
{
    const QString dest = m_dir->filePath(QStringLiteral("export.log"));
    StdoutCapture console;
    QVERIFY(!FileLogger::copyLogFile(dest));
    // With no logger running, the message still has to reach standard output, since there is no
    // log to put it in.
    QCOMPARE(console.take(), QStringLiteral("Log file is not initialized\n"));
    QVERIFY(!QFile::exists(dest));
}

void FileLoggerTest::copyReportsFailedCopy()
{
    const QString dest = m_dir->filePath(QStringLiteral("no/such/folder/export.log"));
    QCOMPARE(FileLogger::init(logPath(), true, LogLevel::Debug, false), 0);
    StdoutCapture console;
    QVERIFY(!FileLogger::copyLogFile(dest));
    // Only the beginning is compared, because the reason after the colon is not fixed here.
    QVERIFY(console.take().startsWith(QStringLiteral("Copying log file to ") + dest + QStringLiteral(" failed: ")));
}

void FileLoggerTest::copyRefusesTheLogItself()
{
    // Before: the log was removed to make room for its own copy, and the export was empty.
    QCOMPARE(FileLogger::init(logPath(), true, LogLevel::Debug, false), 0);
    qWarning("kept line");
    const QString link = m_dir->filePath(QStringLiteral("log-link.log"));
    QVERIFY(QFile::link(logPath(), link));
    // The link has a different name but leads to the same file, so comparing path strings would
    // not be enough to refuse it.
    for (const QString& dest : {logPath(), link}) {
        StdoutCapture console;
        QVERIFY(!FileLogger::copyLogFile(dest));
        QVERIFY(console.take().startsWith(QStringLiteral("Refusing to copy the log file onto itself")));
        QVERIFY(writtenLog().contains(QStringLiteral("kept line")));
    }
    QVERIFY(FileLogger::isLogFile(link));
    QVERIFY(!FileLogger::isLogFile(m_dir->filePath(QStringLiteral("other.log"))));
}

void FileLoggerTest::copyIntoLockedFolderKeepsTheOldExport()
{
    if (RavixTest::isRoot()) {
        QSKIP("root may write any folder; the unprivileged run covers this");
    }
    const QString folder = m_dir->filePath(QStringLiteral("locked"));
    const QString dest = folder + QStringLiteral("/export.log");
    QVERIFY(QDir().mkpath(folder));
    {
        QFile old(dest);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("older export\n");
    }
    // Without write permission on the folder, no file can be created, removed or renamed in it.
    // The old export therefore has to survive the failed copy.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QCOMPARE(FileLogger::init(logPath(), true, LogLevel::Debug, false), 0);

    StdoutCapture console;
    const bool copied = FileLogger::copyLogFile(dest);
    const QString consoleText = console.take();
    // Put back before the checks, because a failing check returns at once and would leave the
    // folder locked.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QVERIFY(!copied);
    QVERIFY(consoleText.startsWith(QStringLiteral("Copying log file to ") + dest + QStringLiteral(" failed: ")));
    QCOMPARE(RavixTest::readTextFile(dest), QStringLiteral("older export\n"));
}

void FileLoggerTest::logWritesNeverWaitForAnUnreadPipe()
{
    // Before: the handler wrote the console copy itself, so both threads hung in fwrite
    // once the pipe was full and the child never ended.
    LoggingChild child(kFloodChildArgument, logPath());
    // From here on the test holds the read end open but reads nothing, so the pipe fills up and
    // stays full.
    QVERIFY(child.hasStarted());
    QVERIFY2(child.process().waitForFinished(kChildTimeoutMs), "the child hung on its log");
    QCOMPARE(child.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.process().exitCode(), 0);

    const QByteArray log = RavixTest::readFile(logPath());
    // The last tick shows that the main thread's timer ran to its end during the flood and that
    // its final line was not dropped.
    QVERIFY(log.contains(QByteArray("| tick ") + QByteArray::number(kTicks) + '\n'));
    // Every flood line is either in the file or counted in a note; none vanish unsaid.
    const QByteArray dropNote = " log lines were dropped: the log could not keep up";
    qsizetype written = 0;
    qsizetype dropped = 0;
    for (const QByteArray& line : log.split('\n')) {
        if (line.contains("| flood ")) {
            ++written;
        } else if (line.endsWith(dropNote)) {
            // The count is the last word before the note. In "... | 120 log lines were dropped:
            // ..." the note is cut off with its leading space, so the head ends in "120".
            const QByteArray head = line.left(line.size() - dropNote.size());
            dropped += head.mid(head.lastIndexOf(' ') + 1).toLongLong();
        }
    }
    QCOMPARE(written + dropped, qsizetype(kFloodLines));
}

void FileLoggerTest::closedConsoleIsSwitchedOffWithOneWarning()
{
    LoggingChild child(kQuietChildArgument, logPath());
    QVERIFY(child.hasStarted());
    // What "| head -c 40" does: read a little, then go away.
    QCOMPARE(child.read(40, kChildTimeoutMs).size(), 40);
    child.closeReadEnd();
    QVERIFY2(child.process().waitForFinished(kChildTimeoutMs), "the child hung on its log");
    QCOMPARE(child.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.process().exitCode(), 0);

    const QString log = RavixTest::readTextFile(logPath());
    // Hundreds of ticks follow the broken pipe, but the failure is noted once, and the file goes
    // on to the last tick.
    QCOMPARE(log.count(QStringLiteral("Writing the log to standard output failed (Broken pipe); the console copy is "
                                      "switched off\n")),
             1);
    QVERIFY(log.contains(QStringLiteral("| tick %1\n").arg(kTicks)));
}

void FileLoggerTest::fatalLineLandsAtEveryLevel()
{
    LoggingChild child(kFatalChildArgument, logPath());
    QVERIFY(child.hasStarted());
    // Returns when the child has exited and the pipe has ended, or earlier once 4096 bytes have
    // arrived.
    const QByteArray console = child.read(4096, kChildTimeoutMs);
    QVERIFY(child.process().waitForFinished(kChildTimeoutMs));
    // qFatal aborts the process, which QProcess reports as a crash.
    QCOMPARE(child.process().exitStatus(), QProcess::CrashExit);

    const QString log = RavixTest::readTextFile(logPath());
    // The fatal line has to be the last one and complete, so it must be on disk before the abort.
    // The name is matched from "::" on because compilers spell the unnamed namespace differently.
    QVERIFY2(log.endsWith(QStringLiteral("::runFatalChild | %1\n").arg(QLatin1String(kFatalText))), qPrintable(log));
    QVERIFY(log.contains(QStringLiteral(" |  Fatal   | ")));
    QVERIFY(!log.contains(QStringLiteral("filtered")));
    QVERIFY2(console.contains(QByteArray("::runFatalChild | ") + kFatalText + '\n'), console.constData());
}

void FileLoggerTest::logFileIsPrivate()
{
    constexpr QFile::Permissions groupAndOther = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther
                                                 | QFile::WriteOther;
    QCOMPARE(FileLogger::init(logPath(), true, LogLevel::Debug, false), 0);
    // A newly made log may be read and written by its owner and carries no execute bit.
    QCOMPARE(QFile::permissions(logPath()) & (groupAndOther | QFile::ExeOwner), QFile::Permissions());
    FileLogger::close();

    // A log from before, readable by everyone, loses those bits at the next start.
    QVERIFY(QFile::setPermissions(logPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                 | QFile::ReadOther));
    QCOMPARE(FileLogger::init(logPath(), true, LogLevel::Debug, false), 0);
    QCOMPARE(QFile::permissions(logPath()) & groupAndOther, QFile::Permissions());
}

void FileLoggerTest::floodNeverGrowsTheLogWithoutBound_data()
{
    QTest::addColumn<bool>("isAppending");
    QTest::newRow("appended to at start-up") << true;
    // The log is opened afresh, without O_APPEND, when it was due for emptying at start-up.
    QTest::newRow("emptied at start-up") << false;
}

void FileLoggerTest::floodNeverGrowsTheLogWithoutBound()
{
    // Any flood of lines grew the log until the disk was full.
    QFETCH(bool, isAppending);
    QCOMPARE(FileLogger::init(logPath(), isAppending, LogLevel::Debug, false), 0);
    // Three times the limit makes the log rotate more than once, so the replacing of an older ".1"
    // file is covered too.
    floodLog(3 * FileLogger::kRotateBytes);

    const QString previousPath = logPath() + QStringLiteral(".1");
    // A batch may carry the file past the limit before it is rotated. floodLog puts about 1 MiB
    // between its waits, so 2 MiB leaves enough room.
    const qint64 batchSlack = 2 * 1024 * 1024;
    QVERIFY2(QFileInfo(logPath()).size() < FileLogger::kRotateBytes + batchSlack,
             qPrintable(QString::number(QFileInfo(logPath()).size())));
    QVERIFY2(QFileInfo::exists(previousPath), "no previous log");
    QVERIFY(QFileInfo(previousPath).size() >= FileLogger::kRotateBytes);
    QVERIFY(QFileInfo(previousPath).size() < FileLogger::kRotateBytes + batchSlack);
    const QStringList names = QDir(m_dir->path()).entryList(QDir::Files);
    // However often the log rotates, one previous file is kept and no ".2" or temporary file
    // remains.
    QCOMPARE(names, (QStringList{QStringLiteral("RAVIX.log"), QStringLiteral("RAVIX.log.1")}));
    constexpr QFile::Permissions groupAndOther = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther
                                                 | QFile::WriteOther;
    QCOMPARE(QFile::permissions(logPath()) & groupAndOther, QFile::Permissions());
    QCOMPARE(QFile::permissions(previousPath) & groupAndOther, QFile::Permissions());

    // The new file says where the rest is, and the logging goes on in it.
    const QString log = writtenLog();
    QVERIFY2(log.section(QLatin1Char('\n'), 0, 0).contains(QStringLiteral("The log continues a full one, now ")),
             qPrintable(log.left(300)));
    QVERIFY(log.endsWith(QStringLiteral(" | last line\n")));
}

void FileLoggerTest::logThatCannotBeRenamedKeepsItsNewLines_data()
{
    // Shares the two rows, because emptying in place depends on whether the file was opened for
    // appending.
    floodNeverGrowsTheLogWithoutBound_data();
}

void FileLoggerTest::logThatCannotBeRenamedKeepsItsNewLines()
{
    // A log opened afresh and emptied in place went on writing at its old offset: the file
    // stayed over the limit, so every later batch was emptied away as soon as it was written.
    QFETCH(bool, isAppending);
    // A folder with a file in it at the rotated name refuses the rename, also for root.
    const QString previousPath = logPath() + QStringLiteral(".1");
    QVERIFY(QDir().mkpath(previousPath));
    QVERIFY(RavixTest::writeFile(previousPath + QStringLiteral("/keep"), QByteArray("x")));
    QCOMPARE(FileLogger::init(logPath(), isAppending, LogLevel::Debug, false), 0);
    // One and a half times the limit: the log fills and is emptied once, and the remaining half
    // has to stay in it.
    floodLog(FileLogger::kRotateBytes + FileLogger::kRotateBytes / 2);

    const qint64 logBytes = QFileInfo(logPath()).size();
    QVERIFY2(logBytes < FileLogger::kRotateBytes, qPrintable(QString::number(logBytes)));
    const QString log = writtenLog();
    // The first line must explain why the earlier lines are missing.
    QVERIFY2(log.section(QLatin1Char('\n'), 0, 0).contains(QStringLiteral("and was emptied: it could not be renamed to ")),
             qPrintable(log.left(300)));
    QVERIFY2(log.endsWith(QStringLiteral(" | last line\n")), qPrintable(log.right(300)));
}

void FileLoggerTest::logWithoutRoomForANewFileStaysUnderItsName()
{
    // A full log renamed for a new file that then could not be opened (no descriptor left, a
    // full disk) went on as "RAVIX.log.1": the log's own name was gone and every export of it
    // failed for the rest of the run.
    QCOMPARE(FileLogger::init(logPath(), true, LogLevel::Debug, false), 0);
    rlimit limits{};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &limits) == 0);
    // Every descriptor below the lowest free one is taken: with the limit there, no file opens.
    const int lowestFree = ::dup(STDIN_FILENO);
    // dup returns the lowest free number, which is closed again at once; only the number is
    // needed.
    QVERIFY(lowestFree >= 0);
    ::close(lowestFree);
    rlimit noNewFile = limits;
    // The limit is one above the highest number allowed. If 7 is the lowest free descriptor, a
    // limit of 7 permits 0 to 6, and these are all taken.
    noNewFile.rlim_cur = rlim_t(lowestFree);
    QVERIFY(setrlimit(RLIMIT_NOFILE, &noNewFile) == 0);
    floodLog(FileLogger::kRotateBytes + 1024 * 1024);
    // Raised again before the checks, which have to open files themselves. Only the soft limit was
    // lowered, so this needs no privilege.
    QVERIFY(setrlimit(RLIMIT_NOFILE, &limits) == 0);

    QVERIFY2(QFileInfo(logPath()).size() < FileLogger::kRotateBytes,
             qPrintable(QString::number(QFileInfo(logPath()).size())));
    const QString log = writtenLog();
    QVERIFY2(log.section(QLatin1Char('\n'), 0, 0).contains(QStringLiteral("and was emptied: no new file could be opened")),
             qPrintable(log.left(300)));
    QVERIFY2(log.endsWith(QStringLiteral(" | last line\n")), qPrintable(log.right(300)));
    const QString exportPath = m_dir->filePath(QStringLiteral("export.log"));
    // The export opens the log by its own name, so it works only if the name still leads to the
    // file being written.
    QVERIFY(FileLogger::copyLogFile(exportPath));
    QVERIFY(RavixTest::readTextFile(exportPath).endsWith(QStringLiteral(" | last line\n")));
}

void FileLoggerTest::exportNeverWaitsForAnUnreadPipe()
{
    // Before, the failed export's message waited in fwrite for a reader that never came.
    LoggingChild child(kExportChildArgument, logPath());
    // As in the flood case, the read end stays open and unread, so a blocking write in the child
    // would never return.
    QVERIFY(child.hasStarted());
    QVERIFY2(child.process().waitForFinished(kChildTimeoutMs), "the export waited for standard output");
    QCOMPARE(child.process().exitStatus(), QProcess::NormalExit);
    // Code 0 also says that the logger started and that the copy failed as intended; the child
    // returns 2 or 3 otherwise.
    QCOMPARE(child.process().exitCode(), 0);
}

int main(int argc, char* argv[])
{
    // Stands before the child modes, so the children are set up by it as well as the tests.
    RavixTest::TestEnvironment environment;
    // The mode needs its log path, hence exactly three arguments. Anything else, including Qt
    // Test's own options, falls through to the tests.
    if (argc == 3 && qstrcmp(argv[1], kFloodChildArgument) == 0) {
        return runFloodChild(argc, argv, true);
    }
    if (argc == 3 && qstrcmp(argv[1], kQuietChildArgument) == 0) {
        return runFloodChild(argc, argv, false);
    }
    if (argc == 3 && qstrcmp(argv[1], kExportChildArgument) == 0) {
        return runExportChild(argc, argv);
    }
    if (argc == 3 && qstrcmp(argv[1], kFatalChildArgument) == 0) {
        return runFatalChild(argv);
    }
    // Created only after the child modes have branched off, since those make their own application
    // object or, for the fatal and similar short runs, none that main would share.
    QCoreApplication app(argc, argv);
    FileLoggerTest testObject;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&testObject, argc, argv);
}
#include "FileLoggerTest.moc"
