/*
 * Tests an error record that pairs a code with a message: replacement, logging by level, the abort
 * on a fatal error and consistency between threads. The executable has two roles. Normally main
 * runs the tests; started with the child argument and a log path, it records one fatal error and
 * is expected to die from it. The fatal test starts that second role as a separate process and
 * then reads the log it left behind. The installed log is shared by the whole process, so tests
 * that need one open it themselves and cleanup closes it.
 */
#include <atomic>
#include <csignal>
#include <thread>

#include <sys/resource.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "RavixTest.h"
#include "TestFiles.h"
#include "core/FileLogger.h"
#include "core/LastError.h"

namespace {

// Run with this argument and a log path, the executable records one fatal error instead
// of running the tests.
const char kFatalChildArgument[] = "--record-fatal-error";
const char kFatalMessage[] = "Engine::start: audio device vanished";

// Both return values mean failure to the parent, which accepts only death by signal: 2 says the
// log could not be opened, 3 says setLastError came back instead of aborting.
int recordFatalError(const char* logPath)
{
    // The abort is expected; leave no core file behind.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (FileLogger::init(QString::fromLocal8Bit(logPath), true, LogLevel::Debug, false) != 0) {
        return 2;
    }
    LastError record;
    record.setLastError(QString::fromLatin1(kFatalMessage), 9, LogLevel::Fatal);
    return 3;
}

} // namespace

class LastErrorTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void newRecordIsEmpty();
    void secondErrorReplacesBothFields();
    void extractsMethodName_data();
    void extractsMethodName();
    void levelOutsideRangeStoresWithoutLogging_data();
    void levelOutsideRangeStoresWithoutLogging();
    void fatalErrorIsLoggedThenAborts();
    void twoThreadsNeverTearTheRecord();
};

void LastErrorTest::cleanup()
{
    // A failed check must not leave the log installed for the next test.
    FileLogger::close();
}

void LastErrorTest::newRecordIsEmpty()
{
    const LastError error;
    QCOMPARE(error.getLastErrorCode(), 0);
    QVERIFY(error.getLastErrorMessage().isEmpty());
}

void LastErrorTest::secondErrorReplacesBothFields()
{
    LastError error;
    error.setLastError(QStringLiteral("first"), 3, LogLevel::Debug);
    error.setLastError(QStringLiteral("second"), 5, LogLevel::Debug);
    QCOMPARE(error.getLastErrorCode(), 5);
    QCOMPARE(error.getLastErrorMessage(), QStringLiteral("second"));
    // The copy returned by getLastError must carry the message as well, here read through the
    // std::string getter.
    QCOMPARE(error.getLastError().getLastErrorMessageStdString(), std::string("second"));
}

void LastErrorTest::extractsMethodName_data()
{
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("expected");

    QTest::newRow("free function") << "int main(int, char **)" << "main";
    QTest::newRow("virtual member") << "virtual APBaseNode::ErrorCode APMixerNode::connectSrcNode(APBaseNode *, int, int)"
                                    << "APMixerNode::connectSrcNode";
    // The star belongs to the expected name because it stands after the blank, directly against
    // the class name.
    QTest::newRow("pointer return") << "APBaseNode::InputPort *APBaseNode::getInputPort(int)"
                                    << "*APBaseNode::getInputPort";
    QTest::newRow("static member") << "static void FileLogger::setLogLevel(LogLevel)" << "FileLogger::setLogLevel";
    QTest::newRow("plain member") << "int AACEncoder::encode(float *, char *, int, int)" << "AACEncoder::encode";
    // The only blanks are inside the parameter list, and the expected result is the whole
    // signature unchanged. The "no blank" row differs: there the parameters are cut off.
    QTest::newRow("constructor") << "MainWindow::MainWindow(const CommandLineArgs &, QWidget *)"
                                 << "MainWindow::MainWindow(const CommandLineArgs &, QWidget *)";
    QTest::newRow("no parenthesis") << "main" << "main";
    QTest::newRow("no blank") << "foo(int)" << "foo";
    QTest::newRow("empty") << "" << "";
}

void LastErrorTest::extractsMethodName()
{
    QFETCH(QString, signature);
    QFETCH(QString, expected);
    QCOMPARE(methodName(signature.toStdString()), expected);
}

void LastErrorTest::levelOutsideRangeStoresWithoutLogging_data()
{
    // The column is a plain int so that rows can hold numbers that name no level; the test casts
    // them just before the call.
    QTest::addColumn<int>("level");
    QTest::newRow("5") << 5;
    QTest::newRow("-1") << -1;
}

void LastErrorTest::levelOutsideRangeStoresWithoutLogging()
{
    QFETCH(int, level);
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("RAVIX.log"));
    QCOMPARE(FileLogger::init(logPath, true, LogLevel::Debug, false), 0);

    LastError error;
    error.setLastError(QStringLiteral("Recorder::split: quiet"), 12, static_cast<LogLevel>(level));
    // Read before any check. The log was opened at Debug, so the file would show a line if one of
    // these levels were logged.
    const QString logged = RavixTest::readTextFile(logPath);

    QCOMPARE(error.getLastErrorCode(), 12);
    QCOMPARE(error.getLastErrorMessage(), QStringLiteral("Recorder::split: quiet"));
    QVERIFY2(logged.isEmpty(), qPrintable(logged));
}

void LastErrorTest::fatalErrorIsLoggedThenAborts()
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("RAVIX.log"));
    QProcess child;
    // The child's own test folders land in ours, since its abort skips their removal.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), dir.path());
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kFatalChildArgument), logPath});
    // The limit of 30 seconds turns a hanging child into a failure with a reason.
    QVERIFY2(child.waitForFinished(30000), qPrintable(child.errorString()));

    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // After a crash on Unix, QProcess gives the signal number as the exit code, so this tells an
    // abort from another fatal signal.
    QCOMPARE(child.exitCode(), SIGABRT);
    const QString logged = RavixTest::readTextFile(logPath);
    // Only the end of the log is compared, which leaves the start of the line open. The final
    // newline shows that the line was written completely before the abort.
    QVERIFY2(logged.endsWith(QStringLiteral(" |  Fatal   | LastError::setLastError | ") + QLatin1String(kFatalMessage)
                             + QLatin1Char('\n')),
             qPrintable(logged));
}

void LastErrorTest::twoThreadsNeverTearTheRecord()
{
    // A node records ring failures on its processing thread while the GUI thread's setter
    // records a refusal; a reader must always see a code with its own message.
    LastError error;
    std::atomic<bool> torn{false};
    std::thread writer([&error] {
        for (int i = 0; i < 20000; ++i) {
            error.setLastError(QStringLiteral("processing thread"), 1, LogLevel::Debug);
        }
    });
    std::thread reader([&error, &torn] {
        for (int i = 0; i < 20000; ++i) {
            // Both fields come from one copy. Two getter calls on the shared record could fall on
            // either side of a write and pair code 1 with the other thread's message without any
            // tearing.
            const LastError copy = error.getLastError();
            const int code = copy.getLastErrorCode();
            const QString message = copy.getLastErrorMessage();
            // Code 0 passes unchecked, since the reader may run before the first write.
            if ((code == 1 && message != QLatin1String("processing thread"))
                || (code == 2 && message != QLatin1String("gui thread"))) {
                torn = true;
            }
        }
    });
    for (int i = 0; i < 20000; ++i) {
        error.setLastError(QStringLiteral("gui thread"), 2, LogLevel::Debug);
    }
    // Both joins come before the check: a failing QVERIFY returns at once, and destroying a thread
    // that is still joinable ends the process.
    writer.join();
    reader.join();
    QVERIFY(!torn);
}

int main(int argc, char* argv[])
{
    RavixTest::TestEnvironment environment;
    // Decided before QTest sees the arguments, as it would try to parse them as its own options.
    if (argc == 3 && qstrcmp(argv[1], kFatalChildArgument) == 0) {
        return recordFatalError(argv[2]);
    }
    QCoreApplication app(argc, argv);
    LastErrorTest testObject;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&testObject, argc, argv);
}
#include "LastErrorTest.moc"

