#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include <QThread>
#include <QtTest>

#include "RavixTest.h"
#include "audio/graph/APSourceTimer.h"

namespace {

constexpr int kIntervalMs = 50;
constexpr int kWaitMs = 5000;

using Clock = std::chrono::steady_clock;

// A node stand-in that notes when each of its ticks ran.
class Ticker : public QObject
{
public:
    explicit Ticker(std::mutex& mutex, std::vector<std::pair<int, Clock::time_point>>& ticks, int id)
        : timer(
            this,
            [this] {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_ticks.emplace_back(m_id, Clock::now());
                ++count;
            },
            [this] { ++threadEnds; })
        , m_mutex(mutex)
        , m_ticks(ticks)
        , m_id(id)
    {
    }

    APSourceTimer timer;
    std::atomic<int> count{0};
    std::atomic<int> threadEnds{0};

private:
    std::mutex& m_mutex;
    std::vector<std::pair<int, Clock::time_point>>& m_ticks;
    int m_id;
};

} // namespace

class APSourceTimerTest : public QObject
{
    Q_OBJECT

private slots:
    void sourcesOnOneThreadTickInOneWakeUp();
    void endingThreadStopsTheTicks();
};

void APSourceTimerTest::sourcesOnOneThreadTickInOneWakeUp()
{
    std::mutex mutex;
    std::vector<std::pair<int, Clock::time_point>> ticks;
    QThread thread;
    Ticker first(mutex, ticks, 1);
    Ticker second(mutex, ticks, 2);
    first.moveToThread(&thread);
    second.moveToThread(&thread);
    thread.start();

    QVERIFY(first.timer.start(kIntervalMs));
    QVERIFY(!first.timer.start(kIntervalMs));
    QTRY_VERIFY_WITH_TIMEOUT(first.count >= 1, kWaitMs);
    // Started a share of a block later, the second source still ticks with the first.
    QVERIFY(second.timer.start(kIntervalMs));
    QTRY_VERIFY_WITH_TIMEOUT(second.count >= 5, kWaitMs);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        int pairs = 0;
        for (std::size_t i = 1; i < ticks.size(); ++i) {
            if (ticks[i].first != 2) {
                continue;
            }
            // In join order, right after the first source's tick of the same wake-up.
            QCOMPARE(ticks[i - 1].first, 1);
            const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(ticks[i].second - ticks[i - 1].second);
            QVERIFY2(gap.count() < 2000, qPrintable(QString::number(gap.count())));
            ++pairs;
        }
        QVERIFY(pairs >= 5);
    }

    // A stop returns after the source's last tick; the other one keeps its pace.
    QVERIFY(first.timer.stop());
    QVERIFY(!first.timer.stop());
    const int firstCount = first.count;
    const int secondCount = second.count;
    QTRY_VERIFY_WITH_TIMEOUT(second.count >= secondCount + 3, kWaitMs);
    QCOMPARE(first.count.load(), firstCount);

    // With every source gone the clock goes too; a new start gets a new one.
    QVERIFY(second.timer.stop());
    QVERIFY(first.timer.start(kIntervalMs));
    QTRY_VERIFY_WITH_TIMEOUT(first.count >= firstCount + 2, kWaitMs);
    QVERIFY(first.timer.stop());

    thread.quit();
    QVERIFY(thread.wait(kWaitMs));
}

void APSourceTimerTest::endingThreadStopsTheTicks()
{
    std::mutex mutex;
    std::vector<std::pair<int, Clock::time_point>> ticks;
    QThread thread;
    Ticker ticker(mutex, ticks, 1);
    ticker.moveToThread(&thread);
    thread.start();
    QVERIFY(ticker.timer.start(kIntervalMs));
    QTRY_VERIFY_WITH_TIMEOUT(ticker.count >= 1, kWaitMs);

    thread.quit();
    QVERIFY(thread.wait(kWaitMs));
    QVERIFY(!ticker.timer.isEnabled());
    QCOMPARE(ticker.threadEnds.load(), 1);
    // Off already: a stop from here touches nothing on the ended thread.
    QVERIFY(!ticker.timer.stop());
}

RAVIX_TEST_GUILESS_MAIN(APSourceTimerTest)
#include "APSourceTimerTest.moc"
