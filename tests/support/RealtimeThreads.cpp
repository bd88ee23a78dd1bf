/*
 * Creates or pins threads on a chosen CPU and keeps that CPU busy for a measured time, using the
 * Linux affinity calls and the monotonic clock.
 */
#include "RealtimeThreads.h"

#include <ctime>

#include <sched.h>

namespace RavixTest {

namespace {

double monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

int firstAllowedCpu()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                return cpu;
            }
        }
    }
    // Falls back to CPU 0 when the affinity mask cannot be read.
    return 0;
}

bool startPinnedThread(pthread_t* thread, void* (*body)(void*), void* context, int cpu, int policy, int priority)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    // Set before creation, so the thread never runs on another CPU first.
    pthread_attr_setaffinity_np(&attributes, sizeof(set), &set);
    // Without this the new thread would inherit its creator's scheduling, and the policy and
    // priority set below would be ignored.
    pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attributes, policy);
    sched_param parameter{};
    parameter.sched_priority = priority;
    pthread_attr_setschedparam(&attributes, &parameter);
    const bool started = pthread_create(thread, &attributes, body, context) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

void pinCurrentThread(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

void spinForSeconds(double seconds)
{
    // Elapsed time, not CPU time: a thread preempted for 0.2 s of a 0.5 s spin still ends at 0.5
    // s.
    const double end = monotonicSeconds() + seconds;
    while (monotonicSeconds() < end) {
    }
}

} // namespace RavixTest
