/*
 * Points the process at a throwaway set of home and XDG folders and keeps one global pointer to
 * the object that owns them. The constructor builds the tree, exports the variables, hooks the
 * crash signals and publishes the pointer last. The path getters derive their folders from the
 * same root, so what was exported and what a test reads agree.
 */
#include "TestEnvironment.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <ucontext.h>
#include <unistd.h>

#include <QDir>

namespace RavixTest {

namespace {

const TestEnvironment* g_environment = nullptr;

void setEnv(const char* name, const QString& value)
{
    qputenv(name, value.toLocal8Bit());
}

#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Uses only strlen and write, without allocating or buffering, because it runs inside a signal
// handler, where the heap may be locked or damaged.
void writeError(const char* text)
{
    const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    static_cast<void>(ignored);
}

// Runs after Qt Test's own report of a crash, which hands the signal on: names the file the
// crashing instruction lies in, so that the test command can tell a crash inside a library
// from one in this program's code also where no debugger may attach for a stack.
void reportCrashSite(int signalNumber, siginfo_t*, void* context)
{
    // The saved RIP is the instruction that was executing when the signal came, not an address in
    // this handler.
    const auto* machine = static_cast<const ucontext_t*>(context);
    const auto* instruction = reinterpret_cast<const void*>(machine->uc_mcontext.gregs[REG_RIP]);
    Dl_info found{};
    writeError("Crash site: ");
    writeError(::dladdr(instruction, &found) != 0 && found.dli_fname ? found.dli_fname : "unknown");
    writeError("\n");
    // The signal stays blocked while its handler runs, so the raised one is delivered on return
    // and, with the default action back, ends the process by that signal.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void reportCrashSites()
{
    struct sigaction action = {};
    action.sa_sigaction = reportCrashSite;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGSEGV, SIGBUS}) {
        sigaction(signalNumber, &action, nullptr);
    }
}
#else
// The sanitizers report crashes themselves.
void reportCrashSites() {}
#endif

} // namespace

TestEnvironment::TestEnvironment()
    : m_root(QDir::tempPath() + QStringLiteral("/ravix-test-XXXXXX"))
{
    // Going on without the folder would leave the tests without a home of their own, so the
    // process ends here.
    if (!m_root.isValid()) {
        qFatal("Cannot create the temporary test folder: %s", qPrintable(m_root.errorString()));
    }
    const QDir root(m_root.path());
    for (const char* sub : {"home", "home/.config", "home/.local/share", "home/.local/state", "home/.cache",
                            "runtime"}) {
        root.mkpath(QString::fromLatin1(sub));
    }
    // Qt refuses a runtime folder that others can read.
    QFile::setPermissions(runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    setEnv("HOME", home());
    setEnv("XDG_CONFIG_HOME", configHome());
    setEnv("XDG_DATA_HOME", dataHome());
    setEnv("XDG_STATE_HOME", stateHome());
    setEnv("XDG_CACHE_HOME", cacheHome());
    setEnv("XDG_RUNTIME_DIR", runtimeDir());
    qputenv("TZ", "UTC");
    qputenv("LC_ALL", "C.UTF-8");
    // A non-empty value, even 0, keeps the platform the caller chose.
    if (qEnvironmentVariableIsEmpty("RAVIX_TEST_KEEP_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The C library caches the time zone, so it has to read the new TZ.
    tzset();
    reportCrashSites();
    g_environment = this;
}

TestEnvironment::~TestEnvironment()
{
    if (g_environment == this) {
        g_environment = nullptr;
    }
}

QString TestEnvironment::home() const
{
    return m_root.filePath(QStringLiteral("home"));
}

QString TestEnvironment::configHome() const
{
    return m_root.filePath(QStringLiteral("home/.config"));
}

QString TestEnvironment::dataHome() const
{
    return m_root.filePath(QStringLiteral("home/.local/share"));
}

QString TestEnvironment::stateHome() const
{
    return m_root.filePath(QStringLiteral("home/.local/state"));
}

QString TestEnvironment::cacheHome() const
{
    return m_root.filePath(QStringLiteral("home/.cache"));
}

QString TestEnvironment::runtimeDir() const
{
    return m_root.filePath(QStringLiteral("runtime"));
}

const TestEnvironment& testEnvironment()
{
    // The assertion vanishes in builds with QT_NO_DEBUG, so creating the environment first stays
    // the caller's duty.
    Q_ASSERT_X(g_environment, "testEnvironment", "the test main creates the environment first");
    return *g_environment;
}

} // namespace RavixTest
