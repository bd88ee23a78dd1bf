#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sched.h>

#include <QtTest>

#include "RavixTest.h"
#include "RealtimeThreads.h"
#include "core/RealtimeMutex.h"

namespace {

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
    auto holder = [](void* context) -> void* {
        auto* s = static_cast<Shared*>(context);
        const std::lock_guard<Mutex> lock(s->mutex);
        s->held = true;
        while (!s->waiterTrying) {
        }
        return nullptr;
    };
    // Sleeps so that the middle thread runs first, then asks for the lock.
    auto waiter = [](void* context) -> void* {
        auto* s = static_cast<Shared*>(context);
        const timespec pause{0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        s->waiterTrying = true;
        const std::lock_guard<Mutex> lock(s->mutex);
        s->gotLockFirst = !s->middleDone;
        return nullptr;
    };
    // Keeps the CPU for 300 ms: an ordinary thread on it gets nothing meanwhile.
    auto middle = [](void* context) -> void* {
        RavixTest::spinForSeconds(0.3);
        static_cast<Shared*>(context)->middleDone = true;
        return nullptr;
    };

    const int cpu = RavixTest::firstAllowedCpu();
    pthread_t holderThread{};
    pthread_t waiterThread{};
    pthread_t middleThread{};
    if (!RavixTest::startPinnedThread(&holderThread, holder, &shared, cpu, SCHED_OTHER, 0)) {
        return -1;
    }
    while (!shared.held) {
        std::this_thread::yield();
    }
    const bool waiterStarted = RavixTest::startPinnedThread(&waiterThread, waiter, &shared, cpu, SCHED_FIFO, 3);
    const bool middleStarted
        = waiterStarted && RavixTest::startPinnedThread(&middleThread, middle, &shared, cpu, SCHED_FIFO, 2);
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
