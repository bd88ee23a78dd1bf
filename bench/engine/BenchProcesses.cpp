/*
 * Starts and ends child processes, reads their CPU use from /proc, and drives the JACK
 * command-line tools as short child commands. Long-lived children go through spawn, which hands
 * back a bare process id that the caller later gives to cpuSeconds, isRunning and stop; short
 * commands go through run, on which the JACK helpers are built. prepareChildren has to come first,
 * because it changes this process's own environment and the children inherit it. The waiting
 * functions poll, and report failure through their return value.
 */
#include "BenchProcesses.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

extern char** environ;

namespace BenchProcesses {

namespace {

constexpr int kPollMs = 50;

} // namespace

pid_t spawn(const QStringList& command, const QString& logPath)
{
    // Owns the bytes that arguments points into, so it is filled completely before a pointer is
    // taken and must outlive the posix_spawnp call.
    std::vector<QByteArray> storage;
    for (const QString& argument : command) {
        storage.push_back(argument.toLocal8Bit());
    }
    std::vector<char*> arguments;
    for (QByteArray& argument : storage) {
        arguments.push_back(argument.data());
    }
    arguments.push_back(nullptr);

    const QByteArray log = logPath.isEmpty() ? QByteArray("/dev/null") : logPath.toLocal8Bit();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // O_APPEND keeps what an earlier child wrote, so a caller waiting for a line in the log has to
    // remove the old file first.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // File actions run in the order they were added: stdout must already be the log here, or
    // stderr would be tied to the parent's stdout.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    // The program is looked up in PATH. The result is an error number, zero on success, and
    // environ carries the variables that prepareChildren set.
    const int result = posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : 0;
}

bool isRunning(pid_t pid)
{
    if (pid <= 0) {
        return false;
    }
    int status = 0;
    // Zero means the child exists and has not changed state. If it has ended, this call reaps it,
    // and its exit status is then lost to later callers.
    return waitpid(pid, &status, WNOHANG) == 0;
}

void stop(pid_t pid, int timeoutMs)
{
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    while (clock.elapsed() < timeoutMs) {
        const pid_t result = waitpid(pid, &status, WNOHANG);
        // ECHILD means there is nothing left to wait for, for instance because isRunning already
        // reaped the child.
        if (result == pid || (result < 0 && errno == ECHILD)) {
            return;
        }
        QThread::msleep(kPollMs);
    }
    kill(pid, SIGKILL);
    // This wait has no time limit: SIGKILL cannot be caught or ignored, and waiting removes the
    // zombie.
    waitpid(pid, &status, 0);
}

namespace {

// utime + stime of one /proc stat file, and the command name in it.
double statCpuSeconds(const QString& path, QString* name = nullptr)
{
    QFile stat(path);
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    // The command name may hold blanks and parentheses: the fields start after the last ")".
    const int end = text.lastIndexOf(')');
    const int begin = text.indexOf('(');
    if (end < 0 || begin < 0) {
        return -1;
    }
    if (name != nullptr) {
        *name = QString::fromLocal8Bit(text.mid(begin + 1, end - begin - 1));
    }
    // Skipping two characters passes the ")" and the blank, so index 0 is the state.
    const QList<QByteArray> fields = text.mid(end + 2).split(' ');
    // After the name: state is field 3 of the whole line, utime 14 and stime 15.
    constexpr int kUtime = 14 - 3;
    constexpr int kStime = 15 - 3;
    if (fields.size() <= kStime) {
        return -1;
    }
    // The kernel counts in clock ticks: at 100 per second, utime 150 and stime 50 give 2.0
    // seconds.
    const double ticksPerSecond = double(sysconf(_SC_CLK_TCK));
    return (fields.at(kUtime).toLongLong() + fields.at(kStime).toLongLong()) / ticksPerSecond;
}

} // namespace

double cpuSeconds(pid_t pid)
{
    return statCpuSeconds(QStringLiteral("/proc/%1/stat").arg(pid));
}

QMap<QString, double> threadCpuSeconds(pid_t pid)
{
    QMap<QString, double> threads;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QString name;
        const double seconds = statCpuSeconds(tasks.filePath(tid + QStringLiteral("/stat")), &name);
        // A thread may end between the listing and the read; it is then left out rather than
        // entered as -1. The tid in the key keeps threads of the same name apart.
        if (seconds >= 0) {
            threads.insert(QStringLiteral("%1 (%2)").arg(name, tid), seconds);
        }
    }
    return threads;
}

// The command must hold at least the program name. The output is left untouched on a timeout or
// failed start, but is filled even when the exit code is not zero.
bool run(const QStringList& command, QString* output, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(command.first(), command.mid(1));
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    if (output != nullptr) {
        *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QStringList jackPorts()
{
    QString output;
    if (!run({QStringLiteral("jack_lsp")}, &output)) {
        return {};
    }
    return output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// An empty list succeeds on the first pass. The time is checked only between passes, so a slow
// jack_lsp can stretch the wait beyond timeoutMs.
bool waitForJackPorts(const QStringList& ports, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        const QStringList present = jackPorts();
        bool all = true;
        for (const QString& port : ports) {
            all = all && present.contains(port);
        }
        if (all) {
            return true;
        }
        QThread::msleep(kPollMs * 2);
    }
    return false;
}

bool jackConnect(const QString& from, const QString& to)
{
    // On a loaded machine a jack_connect may time out against the server, or find the
    // connection already made by a try whose answer was lost: the connection is looked for
    // and tried again, within a bound.
    constexpr int kConnectTimeoutMs = 15000;
    QElapsedTimer clock;
    clock.start();
    do {
        if (run({QStringLiteral("jack_connect"), from, to})) {
            return true;
        }
        QString listing;
        // A failure here leaves the listing empty, which matches nothing and leads to another try.
        run({QStringLiteral("jack_lsp"), QStringLiteral("-c"), from}, &listing);
        const QStringList lines = listing.split(QLatin1Char('\n'));
        // With -c, jack_lsp indents the connected ports beneath each port, so the leading blank
        // tells a connection from a port's own line.
        if (std::any_of(lines.cbegin(), lines.cend(), [&to](const QString& line) {
                return line.startsWith(QLatin1Char(' ')) && line.trimmed() == to;
            })) {
            return true;
        }
        QThread::msleep(kPollMs * 2);
    } while (clock.elapsed() < kConnectTimeoutMs);
    return false;
}

QStringList ravixCapturePorts()
{
    QStringList captures;
    for (const QString& port : jackPorts()) {
        if (port.startsWith(QLatin1String("RAVIX:")) && port.contains(QLatin1String(":in_"))) {
            captures.append(port);
        }
    }
    return captures;
}

QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

bool waitForLine(const QString& logPath, const QString& line, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // The whole log is read again each time, so a line written before the call is found too; a
        // match within a longer line also counts.
        if (readFile(logPath).contains(line)) {
            return true;
        }
        QThread::msleep(100);
    }
    return false;
}

double loadAverage()
{
    // From "0.52 0.48 0.40 1/300 1234" this takes 0.52; an unreadable file gives 0.
    return readFile(QStringLiteral("/proc/loadavg")).section(QLatin1Char(' '), 0, 0).toDouble();
}

// The program name in argv[0] matches neither option and so stays first. atoi turns text without a
// number into 0, which is raised to 1; a repeated option's last value wins. The returned pointers
// still refer to argv's strings.
std::vector<char*> takeRunOptions(int argc, char** argv, int* streamSeconds, int* runs)
{
    std::vector<char*> others;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--stream-seconds=", 17) == 0) {
            *streamSeconds = std::max(1, std::atoi(argv[i] + 17));
        } else if (std::strncmp(argv[i], "--runs=", 7) == 0) {
            *runs = std::max(1, std::atoi(argv[i] + 7));
        } else {
            others.push_back(argv[i]);
        }
    }
    return others;
}

bool prepareChildren(const QString& folder, const QMap<QString, QString>& icecast)
{
    const QString jackServer = qEnvironmentVariable("RAVIX_JACK_DUPLEX_SERVER");
    const QString display = readFile(qEnvironmentVariable("RAVIX_XVFB_DISPLAY_FILE")).trimmed();
    if (icecast.isEmpty() || jackServer.isEmpty() || display.isEmpty()) {
        std::fprintf(stderr, "no icecast2, JACK server or X display: set RAVIX_ICECAST_ENV, RAVIX_JACK_DUPLEX_SERVER "
                             "and RAVIX_XVFB_DISPLAY_FILE (run through scripts/bench.sh or ctest)\n");
        // Nothing has been set yet at this point, so a refusal leaves the environment as it was.
        return false;
    }
    qputenv("JACK_DEFAULT_SERVER", jackServer.toLocal8Bit());
    // Keeps a JACK client from starting a server of its own when the named one does not answer.
    qputenv("JACK_NO_START_SERVER", "1");
    // The window is shown and painted as on a desktop.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", display.toLocal8Bit());
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        // Gives folders such as "xdg_config_home". The broadcast benchmark empties folders by
        // these same lower-case names between runs, so the two must stay in step.
        const QString home = QDir(folder).filePath(QString::fromLatin1(variable).toLower());
        QDir().mkpath(home);
        qputenv(variable, home.toLocal8Bit());
    }
    return true;
}

} // namespace BenchProcesses
