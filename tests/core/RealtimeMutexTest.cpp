#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sched.h>

#include <QtTest>

#include "RavixTest.h"
#include "core/RealtimeMutex.h"

namespace {

// One CPU of those this process may use: the inversion needs all three threads on it.
int firstAllowedCpu()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        return 0;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            return cpu;
        }
    }
    return 0;
}

double monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct ThreadBody {
    void (*run)(void*);
    void* context;
};

void* runBody(void* argument)
{
    auto* body = static_cast<ThreadBody*>(argument);
    body->run(body->context);
    return nullptr;
}

// Starts a thread on cpu with the given policy; false where the system refuses it.
bool startPinned(pthread_t* thread, ThreadBody* body, int cpu, int policy, int priority)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_attr_setaffinity_np(&attributes, sizeof(set), &set);
    pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attributes, policy);
    sched_param parameter{};
    parameter.sched_priority = priority;
    pthread_attr_setschedparam(&attributes, &parameter);
    const bool started = pthread_create(thread, &attributes, &runBody, body) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

// The classic inversion on one CPU: an ordinary thread holds the lock, a real-time thread
// waits for it, and a real-time thread of middle priority computes meanwhile. Returns whether
// the waiter got the lock before the middle thread was done; -1 when real-time scheduling is
// not allowed here.
template <typename Mutex>
int waiterGetsLockBeforeMiddleEnds()
{
    struct Shared {
        Mutex mutex;
        std::atomic<bool> held{false};
        std::atomic<bool> waiterTrying{false};
        std::atomic<bool> middleDone{false};
        std::atomic<bool> gotLockFirst{false};
    } shared;

    // Holds the lock until the waiter asks for it, then lets go; it needs the CPU for that.
    ThreadBody holder{[](void* context) {
                          auto* s = static_cast<Shared*>(context);
                          const std::lock_guard<Mutex> lock(s->mutex);
                          s->held = true;
                          while (!s->waiterTrying) {
                          }
                      },
                      &shared};
    // Sleeps so that the middle thread runs first, then asks for the lock.
    ThreadBody waiter{[](void* context) {
                          auto* s = static_cast<Shared*>(context);
                          const timespec pause{0, 50 * 1000 * 1000};
                          nanosleep(&pause, nullptr);
                          s->waiterTrying = true;
                          const std::lock_guard<Mutex> lock(s->mutex);
                          s->gotLockFirst = !s->middleDone;
                      },
                      &shared};
    // Keeps the CPU for 300 ms of real time: an ordinary thread on it gets nothing meanwhile.
    ThreadBody middle{[](void* context) {
                          auto* s = static_cast<Shared*>(context);
                          const double end = monotonicSeconds() + 0.3;
                          while (monotonicSeconds() < end) {
                          }
                          s->middleDone = true;
                      },
                      &shared};

    const int cpu = firstAllowedCpu();
    pthread_t holderThread{};
    pthread_t waiterThread{};
    pthread_t middleThread{};
    if (!startPinned(&holderThread, &holder, cpu, SCHED_OTHER, 0)) {
        return -1;
    }
    while (!shared.held) {
        std::this_thread::yield();
    }
    const bool waiterStarted = startPinned(&waiterThread, &waiter, cpu, SCHED_FIFO, 3);
    const bool middleStarted = waiterStarted && startPinned(&middleThread, &middle, cpu, SCHED_FIFO, 2);
    if (!middleStarted) {
        // Without real-time threads nothing can end the holder's loop but this.
        shared.waiterTrying = true;
        if (waiterStarted) {
            pthread_join(waiterThread, nullptr);
        }
        pthread_join(holderThread, nullptr);
        return -1;
    }
    pthread_join(middleThread, nullptr);
    pthread_join(waiterThread, nullptr);
    pthread_join(holderThread, nullptr);
    return shared.gotLockFirst ? 1 : 0;
}

} // namespace

class RealtimeMutexTest : public QObject
{
    Q_OBJECT

private slots:
    void waiterLendsItsPriorityToTheHolder();
    void tryLockFailsWhileAnotherThreadHolds();
};

// The plain mutex shows that the set-up produces the inversion the real-time mutex prevents.
void RealtimeMutexTest::waiterLendsItsPriorityToTheHolder()
{
    const int plain = waiterGetsLockBeforeMiddleEnds<std::mutex>();
    if (plain < 0) {
        QSKIP("real-time scheduling is not allowed here");
    }
    QCOMPARE(plain, 0);
    RealtimeMutex probe;
    QVERIFY(probe.inheritsPriority());
    QCOMPARE(waiterGetsLockBeforeMiddleEnds<RealtimeMutex>(), 1);
}

void RealtimeMutexTest::tryLockFailsWhileAnotherThreadHolds()
{
    RealtimeMutex mutex;
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        const std::lock_guard<RealtimeMutex> lock(mutex);
        held = true;
        while (!release) {
            std::this_thread::yield();
        }
    });
    while (!held) {
        std::this_thread::yield();
    }
    QVERIFY(!mutex.try_lock());
    release = true;
    holder.join();
    QVERIFY(mutex.try_lock());
    mutex.unlock();
}

RAVIX_TEST_GUILESS_MAIN(RealtimeMutexTest)
#include "RealtimeMutexTest.moc"
