#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "DeviceFeeder.h"
#include "ProcessingThread.h"
#include "RavixTest.h"
#include "TestNodes.h"
#include "audio/graph/APBufferSourceNode.h"
#include "audio/graph/APInterleaverNode.h"
#include "audio/graph/APSignalSinkNode.h"
#include "core/AudioDebugWriter.h"
#include "core/SettingsManager.h"

using namespace GraphTest;

namespace {

constexpr int kSampleRate = 48000;
constexpr float kBlockDuration = 0.05f;
constexpr int kBlockFrames = 2400;
// What the rings of a 48 kHz, 0.05 s node hold: 32 blocks of 2400 floats, 307200 bytes.
constexpr int kRingFrames = 32 * kBlockFrames;
const char* const kRingFailure = "APBufferSourceNode::writeAudioData: Writing to ring buffer failed: -1";

using Block = std::vector<std::vector<float>>;

// Copies every block a node emits on its output 0, as a destination must before the
// emission returns.
class BlockRecorder
{
public:
    explicit BlockRecorder(APBaseNode* node)
    {
        QObject::connect(
            node, &APBaseNode::outSignal, &context,
            [this](APBaseNode* srcNode, int srcPortNum) {
                const APBaseNode::OutputPort* out = srcNode->getOutputPort(srcPortNum);
                const int frameCount = srcNode->getNodeParams().outputFrameCount;
                Block block;
                for (const float* channel : out->channelPointers) {
                    block.emplace_back(channel, channel + frameCount);
                }
                blocks.push_back(block);
            },
            Qt::DirectConnection);
    }

    std::vector<Block> blocks;

private:
    QObject context;
};

// Whether a block holds the device stream's frames firstFrame onwards on every channel.
bool holdsFrames(const Block& block, qint64 firstFrame)
{
    for (size_t c = 0; c < block.size(); ++c) {
        for (size_t f = 0; f < block[c].size(); ++f) {
            if (block[c][f] != counterSample(firstFrame + qint64(f), int(c))) {
                return false;
            }
        }
    }
    return !block.empty();
}

} // namespace

class APBufferSourceNodeTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void constructorTakesTheFrameCountFromRateAndBlock_data();
    void constructorTakesTheFrameCountFromRateAndBlock();
    void ringsHoldThirtyTwoBlocks();
    void writeLargerThanTheRingsFailsOnEveryChannel();
    void halfBlockWaitsForTheSecondHalf();
    void oneTriggerMovesOneBlock();
    void fasterDeviceLosesOnlyTheOldestSamples();
    void debugDumpHoldsEveryEmittedBlock_data();
    void debugDumpHoldsEveryEmittedBlock();
    void fastDeviceBurstsArriveWithoutGapOrSkew();
    void channelsStayAlignedUnderOverrun();

private:
    QTemporaryDir instanceDir;
};

void APBufferSourceNodeTest::init()
{
    QVERIFY(instanceDir.isValid());
    SettingsManager::instance()->setInstanceDirectory(instanceDir.path());
}

void APBufferSourceNodeTest::cleanup()
{
    AudioDebugWriter::instance()->disable();
    SettingsManager::instance()->setInstanceDirectory(QString());
}

void APBufferSourceNodeTest::constructorTakesTheFrameCountFromRateAndBlock_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("channelCount");
    QTest::addColumn<int>("frameCount");

    QTest::newRow("48000 Hz stereo") << 48000 << 2 << 2400;
    QTest::newRow("44100 Hz mono") << 44100 << 1 << 2205;
}

void APBufferSourceNodeTest::constructorTakesTheFrameCountFromRateAndBlock()
{
    QFETCH(int, sampleRate);
    QFETCH(int, channelCount);
    QFETCH(int, frameCount);

    std::unique_ptr<APBufferSourceNode> node;
    {
        const MessageCatcher catcher(QtDebugMsg);
        node = std::make_unique<APBufferSourceNode>(sampleRate, channelCount, kBlockDuration);
        const QString line = QStringLiteral("New APBufferSourceNode with %1 input frames").arg(frameCount);
        QCOMPARE(catcher.messages(), QStringList{line});
    }
    const APBaseNode::NodeParams params = node->getNodeParams();
    QCOMPARE(params.inputPortCount, 0);
    QCOMPARE(params.outputPortCount, 1);
    QCOMPARE(params.inputFrameCount, frameCount);
    QCOMPARE(params.outputFrameCount, frameCount);
    QCOMPARE(params.outputSampleRate, sampleRate);
    const APBaseNode::OutputPort* out = node->getOutputPort(0);
    QCOMPARE(out->channelCount, channelCount);
    QVERIFY(!out->interleaved);
    QCOMPARE(int(out->channelPointers.size()), channelCount);

    // The device callbacks deliver nothing until the station engine has built the chain.
    QVERIFY(!node->isActive());
    node->setActive(true);
    QVERIFY(node->isActive());
}

void APBufferSourceNodeTest::ringsHoldThirtyTwoBlocks()
{
    APBufferSourceNode node(kSampleRate, 2, kBlockDuration);
    BlockRecorder recorder(&node);
    DeviceFeeder device(2);

    // 307200 bytes per channel in one write fit exactly.
    device.write(&node, kRingFrames);
    QCOMPARE(node.getLastErrorCode(), 0);
    for (int i = 0; i < 33; ++i) {
        node.triggerProcessingChainSlot();
    }
    QCOMPARE(int(recorder.blocks.size()), 32);
    for (int i = 0; i < 32; ++i) {
        QVERIFY2(holdsFrames(recorder.blocks[size_t(i)], qint64(i) * kBlockFrames), qPrintable(QString::number(i)));
    }
    QVERIFY(!node.isBusy());
}

void APBufferSourceNodeTest::writeLargerThanTheRingsFailsOnEveryChannel()
{
    APBufferSourceNode node(kSampleRate, 2, kBlockDuration);
    BlockRecorder recorder(&node);
    DeviceFeeder device(2);

    // One frame more than the rings hold: each channel records its own failure.
    QTest::ignoreMessage(QtCriticalMsg, kRingFailure);
    QTest::ignoreMessage(QtCriticalMsg, kRingFailure);
    device.write(&node, kRingFrames + 1);
    QCOMPARE(node.getLastErrorCode(), -1);
    QCOMPARE(node.getLastErrorMessage(), QString::fromLatin1(kRingFailure));
    node.triggerProcessingChainSlot();
    QVERIFY(recorder.blocks.empty());

    // The next device buffer goes through as if nothing had happened.
    const qint64 nextFrame = device.nextFrame;
    device.write(&node, kBlockFrames);
    node.triggerProcessingChainSlot();
    QCOMPARE(int(recorder.blocks.size()), 1);
    QVERIFY(holdsFrames(recorder.blocks[0], nextFrame));
    QVERIFY(!node.isBusy());
}

void APBufferSourceNodeTest::halfBlockWaitsForTheSecondHalf()
{
    APBufferSourceNode node(kSampleRate, 2, kBlockDuration);
    BlockRecorder recorder(&node);
    DeviceFeeder device(2);

    device.write(&node, kBlockFrames / 2);
    node.triggerProcessingChainSlot();
    QVERIFY(recorder.blocks.empty());

    // The first half waited in the rings and now leads the block.
    device.write(&node, kBlockFrames / 2);
    node.triggerProcessingChainSlot();
    QCOMPARE(int(recorder.blocks.size()), 1);
    QVERIFY(holdsFrames(recorder.blocks[0], 0));
}

void APBufferSourceNodeTest::oneTriggerMovesOneBlock()
{
    APBufferSourceNode node(kSampleRate, 2, kBlockDuration);
    BlockRecorder recorder(&node);
    DeviceFeeder device(2);

    device.write(&node, kBlockFrames);
    device.write(&node, kBlockFrames);
    node.triggerProcessingChainSlot();
    QCOMPARE(int(recorder.blocks.size()), 1);
    QVERIFY(holdsFrames(recorder.blocks[0], 0));

    node.triggerProcessingChainSlot();
    node.triggerProcessingChainSlot();
    QCOMPARE(int(recorder.blocks.size()), 2);
    QVERIFY(holdsFrames(recorder.blocks[1], kBlockFrames));
}

void APBufferSourceNodeTest::fasterDeviceLosesOnlyTheOldestSamples()
{
    APBufferSourceNode node(kSampleRate, 2, kBlockDuration);
    BlockRecorder recorder(&node);
    DeviceFeeder device(2);

    // 33 blocks before the graph takes any: the first is overwritten, without an error.
    for (int i = 0; i < 33; ++i) {
        device.write(&node, kBlockFrames);
    }
    QCOMPARE(node.getLastErrorCode(), 0);
    for (int i = 0; i < 34; ++i) {
        node.triggerProcessingChainSlot();
    }
    QCOMPARE(int(recorder.blocks.size()), 32);
    for (int i = 0; i < 32; ++i) {
        QVERIFY2(holdsFrames(recorder.blocks[size_t(i)], qint64(i + 1) * kBlockFrames),
                 qPrintable(QString::number(i)));
    }
}

void APBufferSourceNodeTest::debugDumpHoldsEveryEmittedBlock_data()
{
    QTest::addColumn<int>("channelCount");

    QTest::newRow("stereo") << 2;
    QTest::newRow("mono") << 1;
}

void APBufferSourceNodeTest::debugDumpHoldsEveryEmittedBlock()
{
    QFETCH(int, channelCount);
    constexpr int kBlocks = 3;

    AudioDebugWriter* writer = AudioDebugWriter::instance();
    writer->enable();
    QVERIFY(writer->isEnabled());
    {
        APBufferSourceNode node(kSampleRate, channelCount, kBlockDuration);
        DeviceFeeder device(channelCount);
        for (int i = 0; i < kBlocks; ++i) {
            device.write(&node, kBlockFrames);
            node.triggerProcessingChainSlot();
        }
        // Half a block is not emitted, so it is not dumped either.
        device.write(&node, kBlockFrames / 2);
        node.triggerProcessingChainSlot();
    }
    writer->disable();

    const QString folder = writer->getDebugFolderPath() + QLatin1Char('/');
    QFile ch1(folder + QStringLiteral("srcNodeDebugFileCH1.rawAudio"));
    QFile ch2(folder + QStringLiteral("srcNodeDebugFileCH2.rawAudio"));
    QVERIFY(ch1.open(QIODevice::ReadOnly));
    QVERIFY(ch2.open(QIODevice::ReadOnly));
    const qint64 blockBytes = 4 * kBlocks * kBlockFrames;
    QCOMPARE(ch1.size(), blockBytes);
    QCOMPARE(ch2.size(), channelCount >= 2 ? blockBytes : 0);

    const QByteArray first = ch1.readAll();
    const QByteArray second = ch2.readAll();
    const auto* left = reinterpret_cast<const float*>(first.constData());
    const auto* right = reinterpret_cast<const float*>(second.constData());
    for (int f = 0; f < kBlocks * kBlockFrames; ++f) {
        QCOMPARE(left[f], counterSample(f, 0));
        if (channelCount >= 2) {
            QCOMPARE(right[f], counterSample(f, 1));
        }
    }
}

// Pins a trigger that raced a device write: it took the first channel's block while the
// second channel's was still being written, dropped it and shifted the channels for good.
void APBufferSourceNodeTest::fastDeviceBurstsArriveWithoutGapOrSkew()
{
    constexpr qint64 kBlocks = 12000;
    constexpr qint64 kTotalFrames = kBlocks * kBlockFrames;
    // Device buffers of several sizes, none above a block, so that writes straddle the
    // block boundaries and a trigger often runs in the middle of a write.
    const std::vector<int> bufferFrames = {1000, 441, 2400, 1733, 97, 2048};
    constexpr auto kStallLimit = std::chrono::seconds(20);

    ProcessingThread graph(kBlockDuration);
    auto* source = graph.processor.createNode<APBufferSourceNode>(kSampleRate, 2, QStringLiteral("input1"));
    auto* interleaver = graph.processor.createNode<APInterleaverNode>(QStringLiteral("streaming interleaver"));
    auto* sink = graph.processor.createNode<APSignalSinkNode>(QStringLiteral("streaming signal sink"));
    QCOMPARE(graph.processor.connectNodes(source, 0, interleaver, 0), AudioProcessor::NoError);
    QCOMPARE(graph.processor.connectNodes(interleaver, 0, sink, 0), AudioProcessor::NoError);

    // Checked on the processing thread as each block leaves the sink.
    std::atomic<qint64> framesOut{0};
    std::atomic<int> badBlocks{0};
    QObject context;
    connect(
        sink, &APSignalSinkNode::newAudioDataAvailableSignal, &context,
        [&](const QByteArray& pcmBuf, int channelCount, int frameCount) {
            const qint64 first = framesOut.load(std::memory_order_relaxed);
            const auto* samples = reinterpret_cast<const float*>(pcmBuf.constData());
            bool intact = channelCount == 2 && frameCount == kBlockFrames
                && pcmBuf.size() == qsizetype(4 * channelCount * frameCount);
            for (int f = 0; intact && f < frameCount; ++f) {
                intact = samples[2 * f] == counterSample(first + f, 0)
                    && samples[2 * f + 1] == counterSample(first + f, 1);
            }
            if (!intact) {
                ++badBlocks;
            }
            framesOut.store(first + frameCount, std::memory_order_release);
        },
        Qt::DirectConnection);
    source->setActive(true);

    std::atomic<bool> stalled{false};
    std::thread device([&] {
        DeviceFeeder feeder(2);
        std::mt19937 random(20261214);
        size_t next = 0;
        // Waits, bounded, until the graph has taken all but ahead frames of what was written.
        auto waitForGraph = [&](qint64 aheadFrames) {
            const auto deadline = std::chrono::steady_clock::now() + kStallLimit;
            while (feeder.nextFrame - framesOut.load(std::memory_order_acquire) > aheadFrames) {
                // A damaged block is reported below; once the channels have slipped the graph
                // may never catch up.
                if (badBlocks.load() > 0) {
                    return false;
                }
                if (std::chrono::steady_clock::now() > deadline) {
                    stalled = true;
                    return false;
                }
                std::this_thread::yield();
            }
            return true;
        };
        while (feeder.nextFrame < kTotalFrames) {
            const int burst = int(random() % 70) + 1;
            for (int b = 0; b < burst && feeder.nextFrame < kTotalFrames; ++b) {
                const int frames = int(qMin<qint64>(bufferFrames[next++ % bufferFrames.size()],
                                                    kTotalFrames - feeder.nextFrame));
                // Never more than the rings hold ahead of the graph: past that the oldest
                // samples are overwritten by design.
                if (!waitForGraph(kRingFrames - frames)) {
                    return;
                }
                feeder.write(source, frames);
                postTrigger(source);
            }
            if (!waitForGraph(kBlockFrames - 1)) {
                return;
            }
        }
    });
    device.join();

    QCOMPARE(badBlocks.load(), 0);
    QVERIFY2(!stalled,
             qPrintable(QStringLiteral("the graph stopped taking blocks after %1 frames").arg(framesOut.load())));
    QTRY_COMPARE_WITH_TIMEOUT(framesOut.load(), kTotalFrames, 10000);
    QCOMPARE(badBlocks.load(), 0);
    QCOMPARE(source->getLastErrorCode(), 0);
}

// Pins left and right a device buffer apart after an overload: an overrun that landed
// between the two channels of a trigger dropped samples on one channel only.
void APBufferSourceNodeTest::channelsStayAlignedUnderOverrun()
{
    constexpr auto kOverload = std::chrono::seconds(3);
    constexpr auto kRecovery = std::chrono::seconds(1);
    // Not a divisor of the block, so that writes and triggers meet at every position.
    constexpr int kDeviceFrames = 1000;
    // Triggers waiting in the processing thread's queue; the device posts no more than that.
    constexpr int kMaxPendingTriggers = 4;

    ProcessingThread graph(kBlockDuration);
    auto* source = graph.processor.createNode<APBufferSourceNode>(kSampleRate, 2, QStringLiteral("input1"));
    auto* sink = graph.processor.createNode<TestSinkNode>(QStringLiteral("sink"));
    QCOMPARE(graph.processor.connectNodes(source, 0, sink, 0), AudioProcessor::NoError);

    // Checked on the processing thread as each block leaves the source.
    std::atomic<int> blocks{0};
    std::atomic<int> skewedBlocks{0};
    std::atomic<int> brokenBlocks{0};
    QObject context;
    connect(
        source, &APBaseNode::outSignal, &context,
        [&](APBaseNode* node, int port) {
            const APBaseNode::OutputPort* out = node->getOutputPort(port);
            const float* left = out->channelPointers[0];
            const float* right = out->channelPointers[1];
            bool isAligned = true;
            int gaps = 0;
            for (int f = 0; f < kBlockFrames; ++f) {
                isAligned = isAligned && right[f] == -(left[f] + 1.0f);
                if (f > 0 && left[f] != left[f - 1] + 1.0f) {
                    ++gaps;
                }
            }
            // An overrun cuts a block at most once: the rings lose their oldest samples.
            if (gaps > 1) {
                ++brokenBlocks;
            }
            if (!isAligned) {
                ++skewedBlocks;
            }
            ++blocks;
            // The graph behind a source is slower than the device during the overload.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        },
        Qt::DirectConnection);

    std::atomic<int> pendingTriggers{0};
    auto trigger = [&] {
        ++pendingTriggers;
        QMetaObject::invokeMethod(
            source,
            [&] {
                source->triggerProcessingChainSlot();
                --pendingTriggers;
            },
            Qt::QueuedConnection);
    };
    DeviceFeeder feeder(2);
    // As fast as it can: many device buffers per block the graph takes.
    const auto overloadEnd = std::chrono::steady_clock::now() + kOverload;
    while (std::chrono::steady_clock::now() < overloadEnd) {
        feeder.write(source, kDeviceFrames);
        if (pendingTriggers < kMaxPendingTriggers) {
            trigger();
        }
    }
    const qint64 overruns = source->getOverrunCount();
    const int blocksInOverload = blocks;
    // Then at its real pace, which the graph keeps up with.
    const auto recoveryEnd = std::chrono::steady_clock::now() + kRecovery;
    auto next = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < recoveryEnd) {
        feeder.write(source, kDeviceFrames);
        trigger();
        next += std::chrono::microseconds(1000000LL * kDeviceFrames / kSampleRate);
        std::this_thread::sleep_until(next);
    }
    QTRY_COMPARE_WITH_TIMEOUT(pendingTriggers.load(), 0, 5000);

    QVERIFY2(overruns > 0, "the device never overran the rings");
    QVERIFY2(blocks > blocksInOverload + 10, qPrintable(QStringLiteral("%1 blocks after the overload").arg(blocks - blocksInOverload)));
    QCOMPARE(skewedBlocks.load(), 0);
    QCOMPARE(brokenBlocks.load(), 0);
    QCOMPARE(source->getLastErrorCode(), 0);
}

RAVIX_TEST_GUILESS_MAIN(APBufferSourceNodeTest)
#include "APBufferSourceNodeTest.moc"
