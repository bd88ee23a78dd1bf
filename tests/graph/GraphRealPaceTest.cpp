#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include <QtTest>

#include "DeviceFeeder.h"
#include "DeviceThreads.h"
#include "ProbeNodes.h"
#include "ProcessingThread.h"
#include "RavixTest.h"
#include "TestNodes.h"
#include "audio/graph/APBufferSinkNode.h"
#include "audio/graph/APChannelSelectorNode.h"
#include "audio/graph/APInterleaverNode.h"
#include "audio/graph/APMixerNode.h"
#include "audio/graph/APResamplerNode.h"
#include "audio/graph/APSignalSinkNode.h"
#include "audio/graph/APSplitterNode.h"
#include "audio/graph/APWatchdogNode.h"
#include "platform/RealtimePriority.h"

using namespace GraphTest;

namespace {

constexpr double kRunSeconds = 5.0;
constexpr int kLongestRunMs = 60000;
// The first second fills the converters and the mixer's rings and runs the monitor's
// fade-in out; content and gaps are judged after it.
constexpr double kStartUpMs = 1000.0;

// Judges a stream of counter frames (left the frame number, right its negative, one lower)
// block by block: every frame from one instant, every block whole and in order. A jump
// between blocks is a gap, which only a counted overrun or under-run may explain.
class CounterCheck
{
public:
    // frameAt(f, c) is the sample of channel c in frame f of the block.
    template<typename Sample>
    void checkBlock(int frameCount, Sample frameAt)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        bool isWhole = true;
        for (int f = 0; f < frameCount; ++f) {
            const float left = frameAt(f, 0);
            if (frameAt(f, 1) != -(left + 1.0f)) {
                ++splitBlocks;
                return;
            }
            isWhole = isWhole && (f == 0 || left == frameAt(f - 1, 0) + 1.0f);
        }
        if (!isWhole) {
            ++brokenBlocks;
        }
        const float first = frameAt(0, 0);
        if (hasPrevious && first != previousLast + 1.0f) {
            ++gaps;
        }
        hasPrevious = true;
        previousLast = frameAt(frameCount - 1, 0);
        ++checkedBlocks;
    }

    QString report() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return QStringLiteral("%1 blocks checked, %2 with channels of two instants, %3 not whole, %4 gaps")
            .arg(checkedBlocks)
            .arg(splitBlocks)
            .arg(brokenBlocks)
            .arg(gaps);
    }

    mutable std::mutex mutex;
    int checkedBlocks = 0;
    int splitBlocks = 0;
    int brokenBlocks = 0;
    int gaps = 0;

private:
    bool hasPrevious = false;
    float previousLast = 0.0f;
};

} // namespace

// The graph of two inputs, mixer, watchdog and taps running at real pace on the processing
// thread, fed by device-paced writer threads and read by a monitor thread.
class GraphRealPaceTest : public QObject
{
    Q_OBJECT

private slots:
    void runsAtRealPace_data();
    void runsAtRealPace();
};

void GraphRealPaceTest::runsAtRealPace_data()
{
    QTest::addColumn<int>("graphRate");
    QTest::addColumn<float>("blockDuration");
    QTest::addColumn<int>("resampledInputRate");
    QTest::addColumn<int>("monitorRate");

    QTest::newRow("44.1 kHz input on a 48 kHz graph at 0.05 s") << 48000 << 0.05f << 44100 << 48000;
    QTest::newRow("22.05 kHz input on a 48 kHz graph at 0.05 s") << 48000 << 0.05f << 22050 << 48000;
    QTest::newRow("96 kHz monitor on a 44.1 kHz graph at 0.015 s") << 44100 << 0.015f << 48000 << 96000;
}

void GraphRealPaceTest::runsAtRealPace()
{
    QFETCH(int, graphRate);
    QFETCH(float, blockDuration);
    QFETCH(int, resampledInputRate);
    QFETCH(int, monitorRate);

    ProcessingThread thread(blockDuration);
    AudioProcessor& processor = thread.processor;
    QMetaObject::invokeMethod(
        &processor, [] { RealtimePriority::applyToCurrentThread(); }, Qt::BlockingQueuedConnection);
    auto* input1 = processor.createNode<APBufferSourceNode>(resampledInputRate, 2, QStringLiteral("input1"));
    auto* resampler = processor.createNode<APResamplerNode>(graphRate, QStringLiteral("input1 resampler"));
    auto* selector = processor.createNode<APChannelSelectorNode>(APChannelMapping{{1, 1}, {2, 2}},
                                                                 QStringLiteral("input1 channel selector"));
    auto* input2 = processor.createNode<APBufferSourceNode>(graphRate, 2, QStringLiteral("input2"));
    auto* mixer = processor.createNode<APMixerNode>(2, APMixerNode::OutputChannelMode::Stereo, QStringLiteral("mixer"));
    auto* watchdog = processor.createNode<APWatchdogNode>(QStringLiteral("watchdog"));
    auto* splitter = processor.createNode<APSplitterNode>(2, QStringLiteral("mixer splitter"));
    auto* interleaver = processor.createNode<APInterleaverNode>(QStringLiteral("stream interleaver"));
    auto* signalSink = processor.createNode<APSignalSinkNode>(QStringLiteral("stream"));
    auto* monitor = processor.createNode<APBufferSinkNode>(QStringLiteral("monitor"));
    QCOMPARE(processor.connectNodes(input1, 0, resampler, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(resampler, 0, selector, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(selector, 0, mixer, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(input2, 0, mixer, 1), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(mixer, 0, watchdog, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(watchdog, 0, splitter, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(splitter, 0, interleaver, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(interleaver, 0, signalSink, 0), AudioProcessor::NoError);
    QList<APBaseNode*> watched = {input1, resampler, input2, mixer, monitor};
    APBaseNode* monitorUpstream = splitter;
    if (monitorRate != graphRate) {
        auto* monitorResampler = processor.createNode<APResamplerNode>(monitorRate, QStringLiteral("monitor resampler"));
        QCOMPARE(processor.connectNodes(splitter, 1, monitorResampler, 0), AudioProcessor::NoError);
        monitorUpstream = monitorResampler;
        watched.append(monitorResampler);
    }
    QCOMPARE(processor.connectNodes(monitorUpstream, monitorUpstream == splitter ? 1 : 0, monitor, 0),
             AudioProcessor::NoError);
    monitor->updateChannelMapping({{1, 1}, {2, 2}});
    QCOMPARE(monitor->getNodeParams().inputSampleRate, monitorRate);
    const float monitorBlockSeconds = float(monitor->getNodeParams().inputFrameCount) / float(monitorRate);
    // The counter reaches the monitor unchanged unless a resampler stands before it.
    const bool isMonitorExact = monitorRate == graphRate;

    // The counter comes from input2 at the graph's rate; input1 is silent, so its resampler
    // adds nothing and the mix is the counter exactly.
    CounterCheck streamCheck;
    std::mutex timesMutex;
    std::vector<double> streamMs;
    streamMs.reserve(size_t(2 * kRunSeconds / blockDuration));
    const double startMs = steadyMs();
    QObject receiver;
    connect(
        signalSink, &APSignalSinkNode::newAudioDataAvailableSignal, &receiver,
        [&](const QByteArray& pcm, int channelCount, int frameCount) {
            const double nowMs = steadyMs();
            {
                const std::lock_guard<std::mutex> lock(timesMutex);
                streamMs.push_back(nowMs);
            }
            if (nowMs - startMs < kStartUpMs) {
                return;
            }
            const auto* samples = reinterpret_cast<const float*>(pcm.constData());
            if (channelCount != 2 || int(pcm.size()) != 4 * channelCount * frameCount) {
                const std::lock_guard<std::mutex> lock(streamCheck.mutex);
                ++streamCheck.brokenBlocks;
                return;
            }
            streamCheck.checkBlock(frameCount, [&](int f, int c) { return samples[f * channelCount + c]; });
        },
        Qt::DirectConnection);

    CounterCheck monitorCheck;
    watchdog->start();
    int monitorTimeouts = 0;
    int monitorBlocks = 0;
    {
        MonitorReader reader(monitor, 2, [&](const std::vector<std::vector<float>>& channels) {
            if (isMonitorExact && steadyMs() - startMs >= kStartUpMs) {
                monitorCheck.checkBlock(int(channels[0].size()),
                                        [&](int f, int c) { return channels[size_t(c)][size_t(f)]; });
            }
        });
        DeviceWriter writer1(input1, resampledInputRate, 2, postTrigger, [](qint64, int) { return 0.0f; });
        DeviceWriter writer2(input2, graphRate, 2);
        // At least the run's time, and then until the blocks judged below have come: a loaded
        // machine may give the device threads less than their pace for a while, and a graph
        // that stalls for good still fails the wait.
        const auto hasEnoughBlocks = [&] {
            if (reader.blocksRead < int(0.8 * kRunSeconds / monitorBlockSeconds)) {
                return false;
            }
            {
                const std::lock_guard<std::mutex> lock(timesMutex);
                if (streamMs.size() < size_t(0.8 * kRunSeconds / blockDuration)) {
                    return false;
                }
            }
            const std::lock_guard<std::mutex> lock(streamCheck.mutex);
            return streamCheck.checkedBlocks >= int(0.8 * (kRunSeconds - kStartUpMs / 1000.0) / blockDuration);
        };
        QTRY_VERIFY_WITH_TIMEOUT(steadyMs() - startMs >= kRunSeconds * 1000.0 && hasEnoughBlocks(), kLongestRunMs);
        reader.stop();
        monitorTimeouts = reader.timeouts;
        monitorBlocks = reader.blocksRead;
    }
    watchdog->stop();
    QMetaObject::invokeMethod(&processor, [] {}, Qt::BlockingQueuedConnection);

    // A ring that failed records it; nothing here should make one fail.
    for (APBaseNode* node : watched) {
        QVERIFY2(node->getLastErrorCode() == 0, qPrintable(node->getName() + QStringLiteral(": ") + node->getLastErrorMessage()));
    }
    const qint64 sourceOverruns = input1->getOverrunCount() + input2->getOverrunCount();
    const qint64 sinkOverruns = monitor->getOverrunCount();
    QVERIFY2(monitorBlocks >= int(0.8 * kRunSeconds / monitorBlockSeconds),
             qPrintable(QStringLiteral("the monitor read %1 blocks").arg(monitorBlocks)));

    // The stream path: complete, and every block whole and from one instant.
    {
        const QString details = QStringLiteral("stream: ") + streamCheck.report()
            + QStringLiteral("; %1 source overruns").arg(sourceOverruns);
        const std::lock_guard<std::mutex> lock(streamCheck.mutex);
        QVERIFY2(streamCheck.checkedBlocks >= int(0.8 * (kRunSeconds - kStartUpMs / 1000.0) / blockDuration),
                 qPrintable(details));
        QVERIFY2(streamCheck.splitBlocks == 0 && streamCheck.brokenBlocks == 0, qPrintable(details));
        QVERIFY2(streamCheck.gaps <= sourceOverruns, qPrintable(details));
    }
    if (isMonitorExact) {
        const QString details = QStringLiteral("monitor: ") + monitorCheck.report()
            + QStringLiteral("; %1 time-outs, %2 sink and %3 source overruns")
                  .arg(monitorTimeouts)
                  .arg(sinkOverruns)
                  .arg(sourceOverruns);
        const std::lock_guard<std::mutex> lock(monitorCheck.mutex);
        QVERIFY2(monitorCheck.checkedBlocks > 0, qPrintable(details));
        QVERIFY2(monitorCheck.splitBlocks == 0 && monitorCheck.brokenBlocks == 0, qPrintable(details));
        QVERIFY2(monitorCheck.gaps <= monitorTimeouts + sinkOverruns + sourceOverruns, qPrintable(details));
    }

    processor.reset();
    const std::lock_guard<std::mutex> lock(timesMutex);
    QVERIFY2(streamMs.size() >= size_t(0.8 * kRunSeconds / blockDuration),
             qPrintable(QStringLiteral("%1 blocks left the graph").arg(streamMs.size())));
    double longestGapMs = 0.0;
    for (size_t i = 1; i < streamMs.size(); ++i) {
        if (streamMs[i - 1] - startMs > kStartUpMs) {
            longestGapMs = std::max(longestGapMs, streamMs[i] - streamMs[i - 1]);
        }
    }
    // The gap catches a graph that stalls (a lost wake-up stops the blocks for good), not the
    // scheduler's delays on a loaded two-core machine, which reach tens of milliseconds.
    const double allowedGapMs = std::max(2.0 * blockDuration * 1000.0, 250.0);
    QVERIFY2(longestGapMs <= allowedGapMs,
             qPrintable(QStringLiteral("a gap of %1 ms between blocks").arg(longestGapMs)));
}

RAVIX_TEST_GUILESS_MAIN(GraphRealPaceTest)
#include "GraphRealPaceTest.moc"
