#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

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
// True once the connection exists: made here, or found made, tried again up to 15 s.
bool jackConnect(const QString& from, const QString& to);
// RAVIX's JACK capture ports ("RAVIX:in_..."), in the server's order.
QStringList ravixCapturePorts();

// The whole file as text; empty when it cannot be read.
QString readFile(const QString& path);
// Polls the log until it holds the line, at most timeoutMs.
bool waitForLine(const QString& logPath, const QString& line, int timeoutMs);
// The one-minute load average.
double loadAverage();

// Takes --stream-seconds=N and --runs=N out of the arguments into the two values (at least 1
// each) and returns the others, for Google Benchmark.
std::vector<char*> takeRunOptions(int argc, char** argv, int* streamSeconds, int* runs);
// Every child started from here (RAVIX included) uses the JACK server named by
// RAVIX_JACK_DUPLEX_SERVER, is shown on the X display RAVIX_XVFB_DISPLAY_FILE names, as on a
// desktop, and has a home of its own in folder. False, with the reason on stderr, when the
// server or the display is not named or icecast2's figures are empty.
bool prepareChildren(const QString& folder, const QMap<QString, QString>& icecast);

} // namespace BenchProcesses
