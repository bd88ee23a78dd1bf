#include <atomic>
#include <thread>
#include <vector>

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include "RavixTest.h"
#include "platform/ThreadWake.h"

namespace {

constexpr int kWaitMs = 10000;
constexpr int kWakerThreads = 4;
constexpr int kWakesPerThread = 2000;

// A handler that counts its runs and records whether each ran on the thread it belongs to.
struct Runs
{
    std::atomic<int> count{0};
    std::atomic<bool> ranElsewhere{false};
    Qt::HANDLE home = QThread::currentThreadId();

    std::function<void()> handler()
    {
        return [this] {
            if (QThread::currentThreadId() != home) {
                ranElsewhere = true;
            }
            ++count;
        };
    }
};

// Runs the event loop until a second wake, due after `markMs`, has run: every wake due before
// it has had its turn by then, however slow the machine.
void waitPast(int markMs)
{
    Runs marks;
    ThreadWake mark(marks.handler());
    mark.attachToCurrentThread();
    QVERIFY(mark.wakeAfter(markMs));
    QTRY_VERIFY_WITH_TIMEOUT(marks.count.load() > 0, kWaitMs);
}

} // namespace

class ThreadWakeTest : public QObject
{
    Q_OBJECT

private slots:
    // Wakes from several threads at once reach the attached thread's loop, merged: at least
    // one run once they are all made, never more runs than wakes, all of them at home.
    void wakesFromOtherThreadsRunTheHandlerAtHome()
    {
        Runs runs;
        ThreadWake wake(runs.handler());
        wake.attachToCurrentThread();
        std::atomic<int> refused{0};
        std::vector<std::thread> wakers;
        for (int t = 0; t < kWakerThreads; ++t) {
            wakers.emplace_back([&wake, &refused] {
                for (int i = 0; i < kWakesPerThread; ++i) {
                    if (!wake.wake()) {
                        ++refused;
                    }
                }
            });
        }
        for (std::thread& waker : wakers) {
            waker.join();
        }
        QCOMPARE(refused.load(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(runs.count.load() > 0, kWaitMs);
        waitPast(50);
        QVERIFY(runs.count.load() <= kWakerThreads * kWakesPerThread);
        QVERIFY(!runs.ranElsewhere.load());
    }

    // A delayed wake runs once; a later one replaces it; 0 cancels it; a wake at once replaces
    // a delayed one not yet due, which then never runs.
    void delayedWakesAreReplacedAndCancelled_data()
    {
        QTest::addColumn<QList<int>>("steps"); // > 0: wakeAfter(ms); 0: wakeAfter(0); -1: wake()
        QTest::addColumn<int>("expectedRuns");
        QTest::newRow("one delayed wake") << QList<int>{100} << 1;
        QTest::newRow("a later delay replaces it") << QList<int>{100, 150} << 1;
        QTest::newRow("zero cancels it") << QList<int>{100, 0} << 0;
        QTest::newRow("a wake at once replaces it") << QList<int>{300, -1} << 1;
    }

    void delayedWakesAreReplacedAndCancelled()
    {
        QFETCH(QList<int>, steps);
        QFETCH(int, expectedRuns);
        Runs runs;
        ThreadWake wake(runs.handler());
        wake.attachToCurrentThread();
        for (int step : steps) {
            if (step < 0) {
                QVERIFY(wake.wake());
            } else {
                QVERIFY(wake.wakeAfter(step));
            }
        }
        waitPast(600);
        QCOMPARE(runs.count.load(), expectedRuns);
    }

    // After detach no handler runs, whatever comes; attached again, wakes run again.
    void aDetachedWakeRunsNothingUntilAttachedAgain()
    {
        Runs runs;
        ThreadWake wake(runs.handler());
        wake.attachToCurrentThread();
        wake.detach();
        QVERIFY(!wake.isAttached());
        QVERIFY(wake.wake());
        QVERIFY(wake.wakeAfter(20));
        waitPast(200);
        QCOMPARE(runs.count.load(), 0);

        wake.attachToCurrentThread();
        QVERIFY(wake.isAttached());
        QVERIFY(wake.wake());
        QTRY_VERIFY_WITH_TIMEOUT(runs.count.load() > 0, kWaitMs);
    }
};

RAVIX_TEST_GUILESS_MAIN(ThreadWakeTest)
#include "ThreadWakeTest.moc"
