#include "platform/RealtimePriority.h"

#include <cstring>

#include <pthread.h>
#include <sched.h>

#include <QDebug>

namespace {

// The lowest real-time priority: above every normal thread, below every device callback. A
// JACK server started with its defaults runs at 10 and its clients' process threads at 5, and
// a callback kept waiting while the graph computes a block loses its period.
constexpr int kFifoPriority = 1;

} // namespace

bool RealtimePriority::applyToCurrentThread()
{
    sched_param param{};
    param.sched_priority = kFifoPriority;
    const int result = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (result != 0) {
        // Without CAP_SYS_NICE or an RLIMIT_RTPRIO allowance the system says no; audio still
        // flows, only with less protection against other load.
        qWarning().noquote() << "Real-time scheduling (SCHED_FIFO) refused for this thread:"
                             << QString::fromLocal8Bit(std::strerror(result));
        return false;
    }
    return true;
}

bool RealtimePriority::isCurrentThreadRealtime()
{
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) {
        return false;
    }
    return policy == SCHED_FIFO || policy == SCHED_RR;
}
