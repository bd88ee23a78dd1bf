#include "TerminationSignals.h"

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {

constexpr std::array<int, 3> kTerminationSignals = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the main thread; -1 until install() has run.
int g_requestPipe[2] = {-1, -1};
volatile std::sig_atomic_t g_isRequested = 0;

// Async-signal-safe only: a flag, a write to a non-blocking pipe, sigaction and raise.
void onTerminationSignal(int signalNumber)
{
    const int savedErrno = errno;
    if (g_isRequested != 0) {
        struct sigaction defaultAction = {};
        defaultAction.sa_handler = SIG_DFL;
        sigemptyset(&defaultAction.sa_mask);
        sigaction(signalNumber, &defaultAction, nullptr);
        // Blocked while this handler runs; taken with the default action when it returns.
        raise(signalNumber);
    } else {
        g_isRequested = 1;
        const char request = 1;
        // A full pipe already holds a request the main thread has not read.
        [[maybe_unused]] const ssize_t written = write(g_requestPipe[1], &request, 1);
    }
    errno = savedErrno;
}

} // namespace

void TerminationSignals::install()
{
    if (g_requestPipe[0] != -1 || pipe2(g_requestPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        return;
    }
    for (const int signalNumber : kTerminationSignals) {
        struct sigaction inherited = {};
        if (sigaction(signalNumber, nullptr, &inherited) != 0 || inherited.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action = {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        // A second request of another kind waits for the first handler to finish.
        for (const int other : kTerminationSignals) {
            sigaddset(&action.sa_mask, other);
        }
        action.sa_flags = SA_RESTART;
        sigaction(signalNumber, &action, nullptr);
    }
}

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    if (g_requestPipe[0] == -1) {
        return;
    }
    m_notifier = new QSocketNotifier(g_requestPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readRequests);
}

void TerminationSignals::readRequests()
{
    char requests[16];
    bool hasRequest = false;
    while (read(g_requestPipe[0], requests, sizeof(requests)) > 0) {
        hasRequest = true;
    }
    if (hasRequest) {
        emit terminationRequestedSignal();
    }
}
