/*
 * Places an APWatchdogNode between a timed source and a recording sink on a running processing
 * thread, and judges it by the blocks that reach the sink and the messages it logs. The test
 * thread chooses the content through Pacer's atomic feed, and the pacer's timer pushes matching
 * blocks on the processing thread. Tests then poll the sink with a timeout, and call sync() before
 * they take a block count as settled. The checks on time use the time stamps stored with the
 * blocks, with margins for late timers.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include <QThread>
#include <QTimer>
#include <QtTest>

#include "ProbeNodes.h"
#include "ProcessingThread.h"
#include "RavixTest.h"
#include "TestNodes.h"
#include "audio/graph/APWatchdogNode.h"
#include "audio/graph/AudioProcessor.h"

using namespace GraphTest;

namespace {

// Upper limit for the peak of a noise block. It lies far below kSound, so no block can count as
// both noise and sound.
constexpr float kNoiseAmplitude = 3.16e-5f;
constexpr float kSound = 0.25f;
// The source pushes at this pace whatever block duration a rig is built with, about 100 blocks a
// second.
constexpr int kSourcePeriodMs = 10;
constexpr int kWaitMs = 5000;

// Off pushes nothing, so the input stalls. Zeros keeps blocks coming with silence in them, which
// the watchdog has to treat differently.
enum class Feed { Off, Sound, Zeros, NaNOnly };

bool isNoise(const SeenBlock& block)
{
    // The two flags are needed besides the peak: an all-zero block has peak 0, and so has a block
    // whose one odd sample is NaN.
    return !block.isAllZero && !block.hasNaN && block.maxAbs <= kNoiseAmplitude;
}

bool isSound(const SeenBlock& block)
{
    // Exact comparison is meant: the pacer fills in kSound itself, and a block that passes
    // unchanged must return the very same value.
    return !block.hasNaN && block.maxAbs == kSound && block.firstSample == kSound;
}

} // namespace

// Clocks a test source from a timer on the processing thread, as a device would, with the
// content the test asks for.
class Pacer : public QObject
{
    Q_OBJECT

public:
    // The timer is a child of the pacer, so moveToThread() takes it along and its ticks run on the
    // processing thread.
    explicit Pacer(FeedSourceNode* feedSource)
        : source(feedSource)
        , timer(new QTimer(this))
    {
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, &Pacer::tick);
    }

    void tick()
    {
        // Read once per tick, so that a change from the test thread cannot mix two kinds of
        // content in one block.
        const Feed now = feed.load();
        if (now == Feed::Off) {
            return;
        }
        for (std::vector<float>& channel : source->channels) {
            std::fill(channel.begin(), channel.end(), now == Feed::Sound ? kSound : 0.0f);
        }
        if (now == Feed::NaNOnly) {
            source->channels[0][0] = std::numeric_limits<float>::quiet_NaN();
        }
        source->push();
        // Stored after push() has returned. Once feed is Off and sync() has run, this is the time
        // of the last block pushed.
        lastPushMs = steadyMs();
    }

    std::atomic<Feed> feed{Feed::Off};
    std::atomic<double> lastPushMs{0.0};
    FeedSourceNode* source;
    QTimer* timer;
};

// A running "Audio Processor Thread" with source, watchdog and recording sink on it.
struct WatchdogRig {
    // Builds the chain source, watchdog, sink and starts the pacer. Feed starts as Off, so the
    // timer fires without pushing until a test chooses a content.
    explicit WatchdogRig(float blockDuration)
        : graph(blockDuration)
    {
        source = graph.processor.createNode<FeedSourceNode>(48000, 2, QStringLiteral("mixer"));
        watchdog = graph.processor.createNode<APWatchdogNode>(QStringLiteral("watchdog"));
        sink = graph.processor.createNode<CollectSinkNode>(QStringLiteral("sink"));
        graph.processor.connectNodes(source, 0, watchdog, 0);
        graph.processor.connectNodes(watchdog, 0, sink, 0);
        pacer = std::make_unique<Pacer>(source);
        pacer->moveToThread(&graph.worker);
        // A QTimer has to be started on the thread it lives on, hence the call is queued to the
        // pacer's thread.
        QMetaObject::invokeMethod(
            pacer.get(), [this] { pacer->timer->start(kSourcePeriodMs); }, Qt::QueuedConnection);
    }

    ~WatchdogRig()
    {
        // The timer must also be stopped on its own thread. The call blocks until that thread has
        // run it, so the event loop must still be running, which holds here because members are
        // destroyed after this body.
        QMetaObject::invokeMethod(
            pacer.get(), [this] { pacer->timer->stop(); }, Qt::BlockingQueuedConnection);
    }

    // Returns once everything posted to the processing thread before has run.
    void sync()
    {
        QMetaObject::invokeMethod(
            pacer.get(), [] {}, Qt::BlockingQueuedConnection);
    }

    // Given an earlier blockCount(), returns the blocks that arrived since, because indexes start
    // at 0.
    QList<SeenBlock> blocksAfter(int index) const { return sink->seenBlocks().mid(index); }

    // Destroyed after the thread has stopped.
    std::unique_ptr<Pacer> pacer;
    // Declared after the pacer, and so destroyed before it.
    ProcessingThread graph;
    FeedSourceNode* source = nullptr;
    APWatchdogNode* watchdog = nullptr;
    CollectSinkNode* sink = nullptr;
};

// The watchdog on the real processing thread with real timers: it passes blocks, clocks
// the chain with quiet noise when its input stalls or stays silent, and ends with its graph.
class APWatchdogNodeTest : public QObject
{
    Q_OBJECT

private slots:
    void soundPassesUnchanged();
    void stalledInputIsClockedWithNoise_data();
    void stalledInputIsClockedWithNoise();
    void longSilenceBecomesNoiseAndNaNCountsAsSound();
    void firstBlockArmsTheStarveTimerWithoutStart();
    void secondStartActsOnce();
    void resetDestroysASelfClockingWatchdog();
    void refusesInputPortOne();
};

void APWatchdogNodeTest::soundPassesUnchanged()
{
    // Created before the rig, so that it already listens while the graph is set up and outlives
    // the graph's end.
    const MessageCatcher catcher(QtDebugMsg);
    WatchdogRig rig(0.01f);
    rig.watchdog->start();
    rig.pacer->feed = Feed::Sound;
    // Past 500 ms, so the starve timer has fired at least once meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(rig.sink->blockCount() >= 70, kWaitMs);
    rig.pacer->feed = Feed::Off;
    rig.sync();

    for (const SeenBlock& block : rig.sink->seenBlocks()) {
        QVERIFY2(isSound(block), qPrintable(QStringLiteral("a block left with %1").arg(block.firstSample)));
    }
    QVERIFY(!catcher.messages().contains(QStringLiteral("self-clocking started")));
}

void APWatchdogNodeTest::stalledInputIsClockedWithNoise_data()
{
    QTest::addColumn<float>("blockDuration");
    QTest::addColumn<double>("periodMs");

    QTest::newRow("10 ms blocks") << 0.01f << 10.0;
    QTest::newRow("25 ms blocks") << 0.025f << 25.0;
    // A block of 0.5 ms is expected to be clocked every 10 ms, not at its own length.
    QTest::newRow("blocks under 1 ms") << 0.0005f << 10.0;
}

void APWatchdogNodeTest::stalledInputIsClockedWithNoise()
{
    QFETCH(float, blockDuration);
    QFETCH(double, periodMs);

    const MessageCatcher catcher(QtDebugMsg);
    WatchdogRig rig(blockDuration);
    rig.watchdog->start();
    rig.pacer->feed = Feed::Sound;
    QTRY_VERIFY_WITH_TIMEOUT(rig.sink->blockCount() >= 10, kWaitMs);
    rig.pacer->feed = Feed::Off;
    rig.sync();
    const double lastSoundMs = rig.pacer->lastPushMs;
    const int soundBlocks = rig.sink->blockCount();

    constexpr int kNoiseBlocks = 20;
    QTRY_VERIFY_WITH_TIMEOUT(rig.sink->blockCount() >= soundBlocks + kNoiseBlocks, kWaitMs);
    QVERIFY(catcher.messages().contains(QStringLiteral("self-clocking started")));
    const QList<SeenBlock> noise = rig.blocksAfter(soundBlocks);
    const double starveMs = noise.front().timeMs - lastSoundMs;
    // The starve time is 500 ms. The start point is taken after push() returned, so the gap may
    // measure slightly short, and the upper limit leaves room for late timers.
    QVERIFY2(starveMs >= 495.0 && starveMs <= 700.0, qPrintable(QStringLiteral("first noise after %1 ms").arg(starveMs)));
    std::vector<double> intervals;
    for (int i = 0; i < noise.size(); ++i) {
        QVERIFY2(isNoise(noise[i]), qPrintable(QStringLiteral("block %1 peaks at %2").arg(i).arg(noise[i].maxAbs)));
        if (i > 0) {
            intervals.push_back(noise[i].timeMs - noise[i - 1].timeMs);
        }
    }
    // The median ignores a few late ticks that would spoil a mean. Twenty blocks give 19
    // intervals, and index 9 is the middle one. The tolerance of 30 percent allows 7 to 13 ms for
    // a period of 10 ms.
    std::nth_element(intervals.begin(), intervals.begin() + long(intervals.size() / 2), intervals.end());
    const double medianMs = intervals[intervals.size() / 2];
    QVERIFY2(std::fabs(medianMs - periodMs) <= 0.3 * periodMs,
             qPrintable(QStringLiteral("noise every %1 ms").arg(medianMs)));

    // The source comes back: its first block stops the self clock and passes unchanged.
    const int beforeResume = rig.sink->blockCount();
    rig.pacer->feed = Feed::Sound;
    QTRY_VERIFY_WITH_TIMEOUT(catcher.messages().contains(QStringLiteral("self-clocking stopped")), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(rig.sink->blockCount() >= beforeResume + 10, kWaitMs);
    rig.pacer->feed = Feed::Off;
    rig.sync();
    const QList<SeenBlock> resumed = rig.blocksAfter(beforeResume);
    // Noise may still arrive between the count and the first new sound block, so the check for
    // pure sound begins at that block.
    const auto firstSound = std::find_if(resumed.begin(), resumed.end(), isSound);
    QVERIFY(firstSound != resumed.end());
    QVERIFY2(std::all_of(firstSound, resumed.end(), isSound), "noise after the source came back");
}

void APWatchdogNodeTest::longSilenceBecomesNoiseAndNaNCountsAsSound()
{
    const MessageCatcher catcher(QtDebugMsg);
    WatchdogRig rig(0.01f);
    rig.watchdog->start();
    rig.pacer->feed = Feed::Sound;
    QTRY_VERIFY_WITH_TIMEOUT(rig.sink->blockCount() >= 5, kWaitMs);
    rig.pacer->feed = Feed::Zeros;
    QTRY_VERIFY_WITH_TIMEOUT(rig.sink->blockCount() >= 10, kWaitMs);

    // 600 ms and more of exact zeros: zeros for 500 ms after the last sound, noise after.
    QList<SeenBlock> blocks = rig.sink->seenBlocks();
    auto lastSound = std::find_if(blocks.rbegin(), blocks.rend(), isSound);
    QVERIFY(lastSound != blocks.rend());
    const double soundMs = lastSound->timeMs;
    QTRY_VERIFY_WITH_TIMEOUT(rig.sink->seenBlocks().back().timeMs - soundMs >= 600.0, kWaitMs);
    blocks = rig.sink->seenBlocks();
    int zeroCount = 0;
    int noiseCount = 0;
    for (const SeenBlock& block : blocks) {
        const double sinceSoundMs = block.timeMs - soundMs;
        // Leaves out the blocks up to the last sound, and those within 20 ms of the 500 ms limit,
        // where zeros and noise are both acceptable.
        if (sinceSoundMs <= 0.0 || std::fabs(sinceSoundMs - 500.0) < 20.0) {
            continue;
        }
        if (sinceSoundMs < 500.0) {
            QVERIFY2(block.isAllZero, qPrintable(QStringLiteral("changed %1 ms after the sound").arg(sinceSoundMs)));
            ++zeroCount;
        } else {
            QVERIFY2(isNoise(block), qPrintable(QStringLiteral("no noise %1 ms after the sound").arg(sinceSoundMs)));
            ++noiseCount;
        }
    }
    // At one block per 10 ms, the span up to 480 ms holds about 48 blocks and the one from 520 to
    // 600 ms about 8. The limits stop the loop from passing with hardly a block checked.
    QVERIFY(zeroCount > 20 && noiseCount > 5);

    // A block whose only non-zero sample is NaN is sound: it passes unchanged and the
    // silence after it starts counting again.
    const int beforeNaN = rig.sink->blockCount();
    rig.pacer->feed = Feed::NaNOnly;
    QTRY_VERIFY_WITH_TIMEOUT(rig.sink->blockCount() >= beforeNaN + 5, kWaitMs);
    rig.pacer->feed = Feed::Zeros;
    // About 20 silent blocks follow the NaN, roughly 200 ms. That is short of the 500 ms limit, so
    // they must still be exact zeros.
    QTRY_VERIFY_WITH_TIMEOUT(rig.sink->blockCount() >= beforeNaN + 25, kWaitMs);
    rig.pacer->feed = Feed::Off;
    rig.sync();
    blocks = rig.blocksAfter(beforeNaN);
    auto lastNaN = std::find_if(blocks.rbegin(), blocks.rend(), [](const SeenBlock& b) { return b.hasNaN; });
    QVERIFY(lastNaN != blocks.rend());
    for (const SeenBlock& block : blocks) {
        if (block.hasNaN) {
            QCOMPARE(block.maxAbs, 0.0f);
        } else if (block.timeMs > lastNaN->timeMs) {
            QVERIFY2(block.isAllZero, "silence right after a NaN block became noise");
        }
    }
    // Silent blocks still count as input: the watchdog changed their content but never had to
    // clock the chain itself.
    QVERIFY(!catcher.messages().contains(QStringLiteral("self-clocking started")));
}

void APWatchdogNodeTest::firstBlockArmsTheStarveTimerWithoutStart()
{
    const MessageCatcher catcher(QtDebugMsg);
    WatchdogRig rig(0.01f);
    rig.pacer->feed = Feed::Sound;
    QTRY_VERIFY_WITH_TIMEOUT(rig.sink->blockCount() >= 1, kWaitMs);
    rig.pacer->feed = Feed::Off;
    rig.sync();
    const int soundBlocks = rig.sink->blockCount();
    QTRY_VERIFY_WITH_TIMEOUT(rig.sink->blockCount() >= soundBlocks + 5, kWaitMs);
    QVERIFY(catcher.messages().contains(QStringLiteral("self-clocking started")));
    QVERIFY(!rig.watchdog->isRunning());

    // stop() on a watchdog that was never started leaves the self clock running.
    rig.watchdog->stop();
    rig.sync();
    // Counted after stop() and sync(), so the ten further blocks are sent later than the stop.
    const int beforeStop = rig.sink->blockCount();
    QTRY_VERIFY_WITH_TIMEOUT(rig.sink->blockCount() >= beforeStop + 10, kWaitMs);
    const QList<SeenBlock> noise = rig.blocksAfter(soundBlocks);
    QVERIFY(std::all_of(noise.begin(), noise.end(), isNoise));
}

void APWatchdogNodeTest::secondStartActsOnce()
{
    const MessageCatcher catcher(QtDebugMsg);
    WatchdogRig rig(0.01f);
    rig.watchdog->start();
    // No sound is ever fed here: start() alone arms the starve timer, and the blocks counted are
    // noise.
    QTRY_VERIFY_WITH_TIMEOUT(rig.sink->blockCount() >= 5, kWaitMs);
    QVERIFY(rig.watchdog->isRunning());

    // A second start that acted would stop the self clock and re-arm the starve timer,
    // leaving a 500 ms hole in the stream.
    const int beforeSecondStart = rig.sink->blockCount();
    rig.watchdog->start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.sink->blockCount() >= beforeSecondStart + 20, kWaitMs);
    // Begins one block early, so that the gap spanning the second start() is measured as well.
    const QList<SeenBlock> blocks = rig.blocksAfter(beforeSecondStart - 1);
    for (int i = 1; i < blocks.size(); ++i) {
        // The limit lies between the normal 10 ms period and the 500 ms hole.
        QVERIFY2(blocks[i].timeMs - blocks[i - 1].timeMs < 250.0, "the self clock paused after the second start");
    }
    QCOMPARE(catcher.messages().count(QStringLiteral("self-clocking started")), 1);

    rig.watchdog->stop();
    QVERIFY(!rig.watchdog->isRunning());
    // Lets a block already under way reach the sink before the count is taken. The 100 ms wait
    // after it would fit about ten more blocks.
    rig.sync();
    const int afterStop = rig.sink->blockCount();
    QTest::qWait(100);
    QCOMPARE(rig.sink->blockCount(), afterStop);
}

void APWatchdogNodeTest::resetDestroysASelfClockingWatchdog()
{
    // Qt warns when a timer is stopped from a thread other than its own, so an empty list shows
    // that the watchdog's timers ended on the right one.
    const MessageCatcher warnings(QtWarningMsg);
    WatchdogRig rig(0.01f);
    rig.watchdog->start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.sink->blockCount() >= 3, kWaitMs);

    std::atomic<bool> isDestroyed{false};
    // A direct connection sets the flag on whichever thread destroys the node, without needing an
    // event loop here, so it can be read as soon as reset() returns.
    connect(rig.watchdog, &QObject::destroyed, this, [&isDestroyed] { isDestroyed = true; },
            Qt::DirectConnection);
    // The pacer's timer keeps running after this. Feed was left Off, so its ticks return before
    // they use the source, which has gone with the other nodes.
    rig.graph.processor.reset();
    QVERIFY(isDestroyed);
    QVERIFY(rig.graph.processor.getNodes().isEmpty());
    QVERIFY2(warnings.messages().isEmpty(), qPrintable(warnings.messages().join(QLatin1Char('\n'))));
    rig.watchdog = nullptr;
    rig.sink = nullptr;
}

void APWatchdogNodeTest::refusesInputPortOne()
{
    // Needs neither a thread nor a processor, as the connection is refused before a block could
    // flow.
    TestSourceNode source(48000, 2, 0.05f);
    APWatchdogNode watchdog;
    QCOMPARE(watchdog.connectSrcNode(&source, 0, 1), APBaseNode::PortNotFound);
    QCOMPARE(watchdog.getLastErrorCode(), int(APBaseNode::PortNotFound));
    QVERIFY2(watchdog.getLastErrorMessage().endsWith(QStringLiteral("Input port 1 does not exist")),
             qPrintable(watchdog.getLastErrorMessage()));
    // A refused connection must leave the source's output free for another node.
    QVERIFY(source.getOutputPort(0)->peerNode == nullptr);
}

RAVIX_TEST_GUILESS_MAIN(APWatchdogNodeTest)
#include "APWatchdogNodeTest.moc"
