#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include <QtTest>

#include "DeviceFeeder.h"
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
// Device buffers of 5 ms, as a sound card's callback delivers them; much coarser ones would
// bunch the 15 ms blocks of the short-block run.
constexpr int kDeviceBuffersPerSecond = 200;
// The first half second fills the converters and the mixer's rings.
constexpr double kStartUpMs = 500.0;

// Stands in for an input device: writes 5 ms of audio into its source at real pace on its
// own thread and posts the trigger after each write, until told to stop.
class DeviceWriter
{
public:
    DeviceWriter(APBufferSourceNode* source, int sampleRate, int channelCount)
        : feeder(channelCount)
        , thread([this, source, sampleRate] { run(source, sampleRate); })
    {
    }

    ~DeviceWriter()
    {
        isStopping = true;
        thread.join();
    }

private:
    void run(APBufferSourceNode* source, int sampleRate)
    {
        // Device callbacks run at real-time priority where the system allows it.
        RealtimePriority::applyToCurrentThread();
        const auto period = std::chrono::microseconds(1000000 / kDeviceBuffersPerSecond);
        auto next = std::chrono::steady_clock::now();
        // 22050 Hz does not divide into 5 ms buffers: the frame counts alternate so the
        // device keeps its exact rate.
        for (qint64 buffer = 0; !isStopping; ++buffer) {
            const qint64 frames = (buffer + 1) * sampleRate / kDeviceBuffersPerSecond
                - buffer * sampleRate / kDeviceBuffersPerSecond;
            feeder.write(source, int(frames));
            postTrigger(source);
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    DeviceFeeder feeder;
    std::atomic<bool> isStopping{false};
    std::thread thread;
};

// Stands in for the monitor device's callback: waits up to one block for each block of the
// buffer sink's first ring and takes one block from every ring.
class MonitorReader
{
public:
    MonitorReader(APBufferSinkNode* sink, float blockDuration)
        : rings(sink->getRingBuffers())
        , blockBytes(sink->getNodeParams().inputFrameCount * int(sizeof(float)))
        , timeoutUs(static_cast<unsigned int>(std::lround(blockDuration * 1e6f)))
        , scratch(static_cast<size_t>(blockBytes))
        , thread([this] { run(); })
    {
    }

    ~MonitorReader() { stop(); }

    void stop()
    {
        isStopping = true;
        if (thread.joinable()) {
            thread.join();
        }
    }

    // Two waits in a row that timed out, after start-up.
    int doubleTimeouts = 0;
    int blocksRead = 0;

private:
    void run()
    {
        RealtimePriority::applyToCurrentThread();
        const double startMs = steadyMs();
        bool didLastTimeOut = false;
        while (!isStopping) {
            if (rb_wait(&rings->front(), blockBytes, timeoutUs) != RB_OK) {
                if (didLastTimeOut && steadyMs() - startMs > kStartUpMs) {
                    ++doubleTimeouts;
                }
                didLastTimeOut = true;
                continue;
            }
            didLastTimeOut = false;
            for (RingBuffer& ring : *rings) {
                rb_read(&ring, scratch.data(), blockBytes, 1);
            }
            ++blocksRead;
        }
    }

    std::vector<RingBuffer>* rings;
    const int blockBytes;
    const unsigned int timeoutUs;
    std::vector<char> scratch;
    std::atomic<bool> isStopping{false};
    std::thread thread;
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

    const MessageCatcher criticals(QtCriticalMsg);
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
    APBaseNode* monitorUpstream = splitter;
    if (monitorRate != graphRate) {
        auto* monitorResampler = processor.createNode<APResamplerNode>(monitorRate, QStringLiteral("monitor resampler"));
        QCOMPARE(processor.connectNodes(splitter, 1, monitorResampler, 0), AudioProcessor::NoError);
        monitorUpstream = monitorResampler;
    }
    QCOMPARE(processor.connectNodes(monitorUpstream, monitorUpstream == splitter ? 1 : 0, monitor, 0),
             AudioProcessor::NoError);
    QCOMPARE(monitor->getNodeParams().inputSampleRate, monitorRate);
    const float monitorBlockSeconds = float(monitor->getNodeParams().inputFrameCount) / float(monitorRate);

    // The encoders' side: when each block leaves the graph.
    std::mutex timesMutex;
    std::vector<double> streamMs;
    streamMs.reserve(size_t(2 * kRunSeconds / blockDuration));
    QObject receiver;
    auto record = [&](std::vector<double>& times) {
        return [&](const QByteArray&, int, int) {
            const std::lock_guard<std::mutex> lock(timesMutex);
            times.push_back(steadyMs());
        };
    };
    connect(signalSink, &APSignalSinkNode::newAudioDataAvailableSignal, &receiver, record(streamMs), Qt::DirectConnection);

    watchdog->start();
    const double startMs = steadyMs();
    {
        MonitorReader reader(monitor, monitorBlockSeconds);
        DeviceWriter writer1(input1, resampledInputRate, 2);
        DeviceWriter writer2(input2, graphRate, 2);
        QTRY_VERIFY_WITH_TIMEOUT(steadyMs() - startMs >= kRunSeconds * 1000.0, int(kRunSeconds * 1000.0) + 5000);
        reader.stop();
        QCOMPARE(reader.doubleTimeouts, 0);
        QVERIFY2(reader.blocksRead >= int(0.8 * kRunSeconds / monitorBlockSeconds),
                 qPrintable(QStringLiteral("the monitor read %1 blocks").arg(reader.blocksRead)));
    }
    watchdog->stop();
    processor.reset();

    for (const QString& message : criticals.messages()) {
        QVERIFY2(!message.contains(QStringLiteral("Writing to ring buffer failed")), qPrintable(message));
    }
    const std::lock_guard<std::mutex> lock(timesMutex);
    const std::pair<const std::vector<double>*, float> taps[] = {{&streamMs, blockDuration}};
    for (const auto& [times, seconds] : taps) {
        QVERIFY2(times->size() >= size_t(0.8 * kRunSeconds / seconds),
                 qPrintable(QStringLiteral("%1 blocks left the graph").arg(times->size())));
        double longestGapMs = 0.0;
        for (size_t i = 1; i < times->size(); ++i) {
            if ((*times)[i - 1] - startMs > kStartUpMs) {
                longestGapMs = std::max(longestGapMs, (*times)[i] - (*times)[i - 1]);
            }
        }
        QVERIFY2(longestGapMs <= 2.0 * seconds * 1000.0,
                 qPrintable(QStringLiteral("a gap of %1 ms between blocks").arg(longestGapMs)));
    }
}

RAVIX_TEST_GUILESS_MAIN(GraphRealPaceTest)
#include "GraphRealPaceTest.moc"
