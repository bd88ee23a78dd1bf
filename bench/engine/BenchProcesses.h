#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// Child processes of the station benchmark: started without a shell, with their output in a
// log file, measured through /proc and ended by their own process id only.
namespace BenchProcesses {

// Starts the command with stdin from /dev/null and stdout and stderr appended to logPath
// (discarded when empty); 0 when it could not start.
pid_t spawn(const QStringList& command, const QString& logPath = QString());
// TERM, up to timeoutMs for it to end, then KILL; always reaps it.
void stop(pid_t pid, int timeoutMs = 5000);
bool isRunning(pid_t pid);
// User plus system CPU seconds the process (all its threads) has used so far; -1 when gone.
double cpuSeconds(pid_t pid);
// The same per thread, keyed by "name (tid)".
QMap<QString, double> threadCpuSeconds(pid_t pid);
// Runs a short command to its end (bounded); true for exit code 0. Its stdout goes to output.
bool run(const QStringList& command, QString* output = nullptr, int timeoutMs = 10000);

// The JACK server is the one in JACK_DEFAULT_SERVER, as for every client started here.
QStringList jackPorts();
// Waits until every port exists.
bool waitForJackPorts(const QStringList& ports, int timeoutMs);
bool jackConnect(const QString& from, const QString& to);

} // namespace BenchProcesses
