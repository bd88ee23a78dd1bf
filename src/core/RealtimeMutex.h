#pragma once

#include <pthread.h>

// A mutex for data shared between a real-time audio thread and an ordinary one. While the
// real-time thread waits for it, the holder runs at the waiter's priority (priority
// inheritance), so a holder that the scheduler put aside on a busy machine finishes its copy
// at once instead of after every other ordinary thread: with a plain mutex the device
// callback can miss its period that way. Uncontended it costs what a plain mutex costs. Use
// it with std::lock_guard or std::unique_lock; it can be neither copied nor moved.
class RealtimeMutex
{
public:
    RealtimeMutex();
    ~RealtimeMutex();
    RealtimeMutex(const RealtimeMutex&) = delete;
    RealtimeMutex& operator=(const RealtimeMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    // False where the system refused priority inheritance and the mutex is a plain one.
    bool inheritsPriority() const;

private:
    pthread_mutex_t mutex;
    bool priorityInheritance = false;
};
