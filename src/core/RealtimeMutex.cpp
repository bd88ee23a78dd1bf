#include "core/RealtimeMutex.h"

#include <cstdlib>

RealtimeMutex::RealtimeMutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    priorityInheritance = pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT) == 0
                          && pthread_mutex_init(&mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    if (!priorityInheritance) {
        // A kernel without priority-inheriting futexes: a plain mutex still guards the data.
        pthread_mutex_init(&mutex, nullptr);
    }
}

RealtimeMutex::~RealtimeMutex()
{
    pthread_mutex_destroy(&mutex);
}

void RealtimeMutex::lock()
{
    // Only a mutex already held by this thread or a broken one fails; both are this
    // program's own fault, and going on unguarded would tear the audio.
    if (pthread_mutex_lock(&mutex) != 0) {
        std::abort();
    }
}

bool RealtimeMutex::try_lock()
{
    return pthread_mutex_trylock(&mutex) == 0;
}

void RealtimeMutex::unlock()
{
    pthread_mutex_unlock(&mutex);
}

bool RealtimeMutex::inheritsPriority() const
{
    return priorityInheritance;
}
