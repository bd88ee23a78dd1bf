/*
 * Checks that a crash inside a guarded plug-in call is written to the log and standard error and
 * then ends the process by the same signal, and that earlier signal actions come back once a guard
 * is gone. A crash would take the tests down with it, so the executable starts itself again as a
 * child: main sees the child argument and goes to runChild instead of the tests.
 * RAVIX_TEST_PLUGIN_ACTION in the child's environment picks the misbehaviour, and the parent
 * judges exit status, signal number and report text. The restoring test runs in the test process
 * itself and compares the actions sigaction reports.
 */
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <sys/resource.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "RavixTest.h"
#include "Vst3TestSupport.h"
#include "audio/effects/Vst3CrashGuard.h"
#include "audio/effects/Vst3PluginHost.h"
#include "core/FileLogger.h"

namespace {

// Run with this argument, "load" or "scan", and a log path, the executable loads the test
// plug-in (with the crash RAVIX_TEST_PLUGIN_ACTION names) instead of running the tests.
const char kChildArgument[] = "--vst3-crash-child";

// The order matters to guardRestoresEarlierActions: its arrays of five are indexed in parallel
// with this one, and the parity of the slot decides which signals get the marker.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};

// Loads or scans the test plug-in and is expected to die on the way. Both return values mean that
// no crash happened: 2 when the log could not be opened, 3 when the plug-in call came back. Either
// is a normal exit, which the parent's CrashExit check rejects.
int runChild(const char* mode, const char* logPath)
{
    // The crash is expected; leave no core file behind.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // The test process ignores SIGPIPE and the child would inherit that; the program does not.
    std::signal(SIGPIPE, SIG_DFL);
    // Opened before the host is used, since the parent also looks for the steps logged ahead of
    // the crash.
    if (FileLogger::init(QString::fromLocal8Bit(logPath), false, LogLevel::Debug, false) != 0) {
        return 2;
    }
    Vst3PluginHost host;
    const QString bundle = Vst3Test::testBundle(QStringLiteral("RavixTestPlugin"));
    if (qstrcmp(mode, "scan") == 0) {
        host.getSubPlugins(bundle);
    } else {
        host.loadPlugin(bundle, QString());
    }
    FileLogger::close();
    return 3;
}

// A file that cannot be opened reads as empty text, so a log that was never written shows up as a
// failed match in the caller.
QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Compares flags, handler and mask one by one. The two handler fields may share storage, so only
// the one that SA_SIGINFO selects is read; the flags are known to be equal by then, so the choice
// holds for both sides. The mask is compared signal by signal because sigset_t has no equality of
// its own.
bool sameAction(const struct sigaction& a, const struct sigaction& b)
{
    if (a.sa_flags != b.sa_flags) {
        return false;
    }
    const bool sameHandler = (a.sa_flags & SA_SIGINFO) ? a.sa_sigaction == b.sa_sigaction : a.sa_handler == b.sa_handler;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&a.sa_mask, signal) != sigismember(&b.sa_mask, signal)) {
            return false;
        }
    }
    return sameHandler;
}

// Does nothing: only its address counts, as a value sameAction can recognise.
void markerHandler(int, siginfo_t*, void*) {}

} // namespace

class Vst3CrashGuardTest : public QObject
{
    Q_OBJECT

private slots:
    void crashIsReportedThenEndsTheProgram_data();
    void crashIsReportedThenEndsTheProgram();
    void guardRestoresEarlierActions();

private:
    // Holds one folder per child run, and takes whatever is left in it along when the test object
    // goes.
    QTemporaryDir m_dir;
};

// The signal column is compared with the child's exit code, while context and signalLine must each
// match a whole log message. With stderrRead false, only the log is examined.
void Vst3CrashGuardTest::crashIsReportedThenEndsTheProgram_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("signalLine");
    QTest::addColumn<bool>("stderrRead");

    // Parent and child build this path with the same call, so the contexts can be compared
    // literally.
    const QString bundle = Vst3Test::testBundle(QStringLiteral("RavixTestPlugin"));
    const QString segv = QStringLiteral("Signal: 11 - SIGSEGV (segmentation fault - invalid memory access)");
    const QString abrt = QStringLiteral("Signal: 6 - SIGABRT (abort - the plugin called abort())");
    QTest::newRow("null dereference in the module entry")
        << QStringLiteral("load") << QStringLiteral("crash-module-entry") << SIGSEGV
        << QStringLiteral("Context: Module::create() for path: ") + bundle << segv << true;
    QTest::newRow("null dereference during the sub-plugin scan")
        << QStringLiteral("scan") << QStringLiteral("crash-module-entry") << SIGSEGV
        << QStringLiteral("Context: Module::create() for sub-plugin scan of: ") + bundle << segv << true;
    QTest::newRow("division by zero in the constructor")
        << QStringLiteral("load") << QStringLiteral("fpe-constructor") << SIGFPE
        << QStringLiteral("Context: createInstance<IComponent> for plugin 'Ravix Test Effect' "
                          "(UID: 524156495854455354504C5547494E41) from path: ")
               + bundle
        << QStringLiteral("Signal: 8 - SIGFPE (floating point exception - division by zero or overflow)") << true;
    QTest::newRow("abort in initialize")
        << QStringLiteral("load") << QStringLiteral("abort-initialize") << SIGABRT
        << QStringLiteral("Context: initializePlugin() for 'Ravix Test Effect' from path: ") + bundle << abrt << true;
    // Nobody reads standard error: the report still reaches the log whole.
    QTest::newRow("abort in initialize, standard error unread")
        << QStringLiteral("load") << QStringLiteral("abort-initialize") << SIGABRT
        << QStringLiteral("Context: initializePlugin() for 'Ravix Test Effect' from path: ") + bundle << abrt
        << false;
    // glibc detects the double free and aborts from inside the allocator.
    QTest::newRow("heap corruption in initialize")
        << QStringLiteral("load") << QStringLiteral("heap-corruption") << SIGABRT
        << QStringLiteral("Context: initializePlugin() for 'Ravix Test Effect' from path: ") + bundle << abrt << true;
}

void Vst3CrashGuardTest::crashIsReportedThenEndsTheProgram()
{
    QFETCH(QString, mode);
    QFETCH(QString, action);
    QFETCH(int, signal);
    QFETCH(QString, context);
    QFETCH(QString, signalLine);
    QFETCH(bool, stderrRead);

    // The X's are replaced by a unique suffix, so each row has its own log and no report from an
    // earlier row can satisfy it.
    QTemporaryDir dir(m_dir.filePath(QStringLiteral("child-XXXXXX")));
    const QString logPath = dir.filePath(QStringLiteral("RAVIX.log"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A crashed child cannot remove its own test folders: they land in ours.
    environment.insert(QStringLiteral("TMPDIR"), dir.path());
    environment.insert(QStringLiteral("RAVIX_TEST_PLUGIN_ACTION"), action);
    child.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    int unreadPipe[2] = {-1, -1};
    if (!stderrRead) {
        // Standard error is a pipe whose reading end is already closed.
        QVERIFY(::pipe(unreadPipe) == 0);
        ::close(unreadPipe[0]);
        // The modifier runs in the forked child before the executable is loaded, and replaces the
        // standard error QProcess set up. With no reader, a plain write there raises SIGPIPE,
        // which runChild has put back to its default; a report that died of it would end the child
        // with 13 instead of the 6 expected for SIGABRT.
        const int writeEnd = unreadPipe[1];
        child.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDERR_FILENO); });
    }
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildArgument), mode, logPath});
    // Closed only after the start, because the child gets its copy of the descriptor through the
    // fork.
    if (!stderrRead) {
        ::close(unreadPipe[1]);
    }
    QVERIFY2(child.waitForFinished(30000), qPrintable(child.errorString()));
    // Stricter than the wait above: a child that ends after 8 s passes the wait but fails here,
    // with its time in the message.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));

    const QString stderrText = QString::fromUtf8(child.readAllStandardError());
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // After a crash exit on Unix, QProcess gives the terminating signal here, such as 11 for
    // SIGSEGV. The handler must therefore let the process die of the signal it caught, not of
    // another one.
    QCOMPARE(child.exitCode(), signal);

    const QString logged = readFile(logPath);
    const QStringList reports = stderrRead ? QStringList{logged, stderrText} : QStringList{logged};
    for (const QString& text : reports) {
        // Each report line in the log's own layout, at level Critical.
        auto line = [&text](const QString& message) {
            // With the multiline option the anchors match at each line, so the message has to fill
            // the rest of its line. It is escaped because paths and texts such as "abort()" hold
            // characters with a meaning in patterns.
            return QRegularExpression(QStringLiteral("^\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d,\\d{3} \\| Critical \\| "
                                                     "vst3CrashSignalHandler \\| ")
                                          + QRegularExpression::escape(message) + QLatin1Char('$'),
                                      QRegularExpression::MultilineOption)
                .match(text)
                .hasMatch();
        };
        QVERIFY2(line(QStringLiteral("!!! VST3 PLUGIN CRASH DETECTED !!!")), qPrintable(text));
        QVERIFY2(line(context), qPrintable(text));
        QVERIFY2(line(signalLine), qPrintable(text));
        // The sign is optional because signals a process sends itself, as abort() does, carry a
        // negative code on Linux.
        QVERIFY2(text.contains(QRegularExpression(QStringLiteral("\\| Signal code: -?\\d+\n"))), qPrintable(text));
        QVERIFY2(text.contains(QRegularExpression(QStringLiteral("\\| Backtrace \\(\\d+ frames\\):\n"))), qPrintable(text));
        QVERIFY2(text.contains(QRegularExpression(QStringLiteral("\\|   \\[0\\] \\S+"))), qPrintable(text));
        QVERIFY(line(QStringLiteral("The plugin has caused a fatal crash. The application will now terminate.")));
        QVERIFY(line(QStringLiteral("Please report this issue to the plugin vendor.")));
        // Only the null dereference has a fault address known beforehand.
        if (action == QLatin1String("crash-module-entry")) {
            QVERIFY2(line(QStringLiteral("Fault address: 0x0000000000000000")), qPrintable(text));
        }
    }
    // The steps before the guarded call reached the file before the crash.
    const int started = logged.indexOf(QStringLiteral("| START - path:"));
    QVERIFY2(started >= 0 && started < logged.indexOf(QStringLiteral("!!! VST3 PLUGIN CRASH DETECTED !!!")),
             qPrintable(logged));
    // The frames have names: the crash happened inside the guarded module entry.
    if (action == QLatin1String("crash-module-entry")) {
        QVERIFY2(logged.contains(QStringLiteral("(ModuleEntry+")), qPrintable(logged));
    }
}

// Sets known actions, takes a snapshot and compares against it after a guard ends by leaving its
// scope, by an exception, and inside the host on a failed and a successful load.
void Vst3CrashGuardTest::guardRestoresEarlierActions()
{
    // Earlier actions of every kind the guard must put back: a handler with flags and a
    // mask, and the default.
    struct sigaction marker {};
    marker.sa_sigaction = &markerHandler;
    marker.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&marker.sa_mask);
    sigaddset(&marker.sa_mask, SIGUSR1);
    struct sigaction original[5];
    for (int slot = 0; slot < 5; ++slot) {
        // Slots 0, 2 and 4 (SIGSEGV, SIGABRT, SIGILL) get the marker. For slots 1 and 3 the null
        // action changes nothing and merely reads the current one. Each call saves the previous
        // action for the end of the test.
        sigaction(kSignals[slot], slot % 2 == 0 ? &marker : nullptr, &original[slot]);
    }
    struct sigaction before[5];
    for (int slot = 0; slot < 5; ++slot) {
        sigaction(kSignals[slot], nullptr, &before[slot]);
    }
    // Returns a bool because QVERIFY leaves the function it stands in with a plain return, so the
    // check belongs in the test body. The guard's context must be empty again as well.
    auto expectEarlierActions = [&before]() {
        for (int slot = 0; slot < 5; ++slot) {
            struct sigaction now {};
            sigaction(kSignals[slot], nullptr, &now);
            if (!sameAction(now, before[slot])) {
                return false;
            }
        }
        return Vst3CrashGuard::currentContext().isEmpty();
    };

    {
        const Vst3CrashGuard guard(QStringLiteral("Module::create() for path: /nowhere"));
        QCOMPARE(Vst3CrashGuard::currentContext(), QStringLiteral("Module::create() for path: /nowhere"));
        struct sigaction during {};
        sigaction(SIGSEGV, nullptr, &during);
        QVERIFY(during.sa_sigaction == &vst3CrashSignalHandler);
    }
    QVERIFY(expectEarlierActions());

    try {
        // Unwinding destroys the guard before the catch block is entered.
        const Vst3CrashGuard guard(QStringLiteral("initializePlugin() for 'x' from path: /nowhere"));
        throw std::runtime_error("plug-in threw");
    } catch (const std::runtime_error&) {
    }
    QVERIFY(expectEarlierActions());

    // Through the host: a component that throws on creation.
    qputenv("RAVIX_TEST_PLUGIN_ACTION", "throw-create");
    Vst3PluginHost host;
    QCOMPARE(host.loadPlugin(Vst3Test::testBundle(QStringLiteral("RavixTestPlugin")), QString()),
             Vst3PluginHost::ComponentCreateFailed);
    // Removed so that the next load can succeed; it uses the same host, which must still work
    // after the failed one.
    qunsetenv("RAVIX_TEST_PLUGIN_ACTION");
    QVERIFY(expectEarlierActions());
    QCOMPARE(host.loadPlugin(Vst3Test::testBundle(QStringLiteral("RavixTestPlugin")), QString()),
             Vst3PluginHost::NoError);
    QVERIFY(expectEarlierActions());

    for (int slot = 0; slot < 5; ++slot) {
        sigaction(kSignals[slot], &original[slot], nullptr);
    }
}

// The child call has exactly four arguments: program, kChildArgument, mode and log path. Anything
// else goes to the test runner.
int main(int argc, char* argv[])
{
    RavixTest::TestEnvironment environment;
    QApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], kChildArgument) == 0) {
        return runChild(argv[2], argv[3]);
    }
    Vst3CrashGuardTest testObject;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&testObject, argc, argv);
}
#include "Vst3CrashGuardTest.moc"
