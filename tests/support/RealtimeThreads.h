#pragma once

#include <pthread.h>

// Threads with a real-time policy on one chosen CPU, for tests that show which of two threads
// the scheduler runs first there. Each function answers false where the system refuses.
namespace RavixTest {

// The first CPU this process may run on.
int firstAllowedCpu();

// Starts body(context) on cpu with the policy and priority given.
bool startPinnedThread(pthread_t* thread, void* (*body)(void*), void* context, int cpu, int policy, int priority);

void pinCurrentThread(int cpu);

// Keeps the CPU for the given time of the monotonic clock.
void spinForSeconds(double seconds);

} // namespace RavixTest
