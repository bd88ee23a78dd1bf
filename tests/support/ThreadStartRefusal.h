#pragma once

#include <pthread.h>

namespace RavixTest {

// While it lives, every thread started with the default attributes (std::thread, QThread
// without a stack size of its own) fails to start, as at a limit of threads (ulimit -u, a
// cgroup's pids.max): the default stack asked for is larger than the address space.
// Works for root as for anyone, which a limit of processes does not.
class ThreadStartRefusal
{
public:
    ThreadStartRefusal();
    ~ThreadStartRefusal();
    ThreadStartRefusal(const ThreadStartRefusal&) = delete;
    ThreadStartRefusal& operator=(const ThreadStartRefusal&) = delete;

    bool isSet() const { return m_isSet; }

private:
    pthread_attr_t m_previous{};
    bool m_hasPrevious = false;
    bool m_isSet = false;
};

} // namespace RavixTest
