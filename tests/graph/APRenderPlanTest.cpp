#include <atomic>
#include <thread>
#include <vector>

#include <QDeadlineTimer>
#include <QtTest>

#include "CaptureNode.h"
#include "DeviceFeeder.h"
#include "ProcessingThread.h"
#include "RavixTest.h"
#include "audio/graph/APMixerNode.h"
#include "audio/graph/APRenderPlan.h"
#include "audio/graph/APSplitterNode.h"

using namespace GraphTest;

namespace {

constexpr int kSampleRate = 48000;
constexpr float kBlockDuration = 0.01f;
constexpr int kBlockFrames = 480;
constexpr int kChannels = 2;

// The capture's block count, read on its thread.
int blocksOf(CaptureNode* capture)
{
    int count = 0;
    QMetaObject::invokeMethod(
        capture, [&] { count = int(capture->blocks.size()); }, Qt::BlockingQueuedConnection);
    return count;
}

} // namespace

class APRenderPlanTest : public QObject
{
    Q_OBJECT

private slots:
    void aPeriodRunsTheDeviceSourcesTheGraphListsNow();
    void aDevicePeriodRunsEachRequestedBlockOnce();
    void aGraphRebuiltWhileDevicePeriodsRunLosesNoPeriodAfterIt();
};

// The plan names the device sources among the nodes, whatever else the graph holds; a source
// deleted with requests still pending leaves the next plan, and the periods run on for the
// other one.
void APRenderPlanTest::aPeriodRunsTheDeviceSourcesTheGraphListsNow()
{
    ProcessingThread thread(kBlockDuration);
    AudioProcessor& processor = thread.processor;
    auto* capture = processor.createNode<CaptureNode>(QStringLiteral("capture"));
    auto* mixer = processor.createNode<APMixerNode>(2, APMixerNode::OutputChannelMode::Stereo, QStringLiteral("mixer"));
    auto* second = processor.createNode<APBufferSourceNode>(kSampleRate, kChannels, QStringLiteral("second"));
    auto* splitter = processor.createNode<APSplitterNode>(1, QStringLiteral("splitter"));
    auto* first = processor.createNode<APBufferSourceNode>(kSampleRate, kChannels, QStringLiteral("first"));
    QCOMPARE(processor.connectNodes(first, 0, splitter, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(splitter, 0, mixer, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(second, 0, mixer, 1), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(mixer, 0, capture, 0), AudioProcessor::NoError);
    QCOMPARE(processor.getRenderPlan()->deviceSources(), (std::vector<APBufferSourceNode*>{second, first}));

    DeviceFeeder feeder(kChannels);
    for (APBufferSourceNode* source : {first, second}) {
        feeder.write(source, kBlockFrames);
        source->requestProcessing();
    }
    QTRY_VERIFY_WITH_TIMEOUT(blocksOf(capture) >= 1, 10000);

    // Requests the deleted source leaves behind must not reach it.
    feeder.write(second, kBlockFrames);
    second->requestProcessing();
    processor.disconnectNode(second);
    processor.deleteNode(second);
    QCOMPARE(processor.getRenderPlan()->deviceSources(), std::vector<APBufferSourceNode*>{first});
    const int before = blocksOf(capture);
    feeder.write(first, kBlockFrames);
    first->requestProcessing();
    QTRY_VERIFY_WITH_TIMEOUT(blocksOf(capture) > before, 10000);
}

// Requests from the device side, several before the processing thread looks among them, each
// move one block: none is lost, none runs twice.
void APRenderPlanTest::aDevicePeriodRunsEachRequestedBlockOnce()
{
    ProcessingThread thread(kBlockDuration);
    auto* source = thread.processor.createNode<APBufferSourceNode>(kSampleRate, kChannels, QStringLiteral("source"));
    auto* capture = thread.processor.createNode<CaptureNode>(QStringLiteral("capture"));
    QCOMPARE(thread.processor.connectNodes(source, 0, capture, 0), AudioProcessor::NoError);

    DeviceFeeder feeder(kChannels);
    constexpr int kBlocks = 20;
    for (int k = 0; k < kBlocks; ++k) {
        feeder.write(source, kBlockFrames);
        source->requestProcessing();
    }
    std::atomic<int> seen{0};
    QTRY_VERIFY_WITH_TIMEOUT(
        (QMetaObject::invokeMethod(
             capture, [&] { seen = int(capture->blocks.size()); }, Qt::BlockingQueuedConnection),
         seen == kBlocks),
        10000);
    // Nothing more comes from what was requested.
    feeder.write(source, kBlockFrames);
    source->requestProcessing();
    QTRY_VERIFY_WITH_TIMEOUT(
        (QMetaObject::invokeMethod(
             capture, [&] { seen = int(capture->blocks.size()); }, Qt::BlockingQueuedConnection),
         seen == kBlocks + 1),
        10000);
    bool isInOrder = true;
    QMetaObject::invokeMethod(
        capture,
        [&] {
            for (size_t k = 0; k < capture->blocks.size(); ++k) {
                isInOrder = isInOrder && capture->blocks[k][0].front() == counterSample(qint64(k) * kBlockFrames, 0);
            }
        },
        Qt::BlockingQueuedConnection);
    QVERIFY(isInOrder);
}

// A device thread writes and asks at its pace while the GUI thread cuts the capture out and
// connects it again, over and over: each change of ports comes between two blocks, never
// under a running one, and once the changes stop every block the device sends arrives.
void APRenderPlanTest::aGraphRebuiltWhileDevicePeriodsRunLosesNoPeriodAfterIt()
{
    ProcessingThread thread(kBlockDuration);
    AudioProcessor& processor = thread.processor;
    auto* source = processor.createNode<APBufferSourceNode>(kSampleRate, kChannels, QStringLiteral("source"));
    auto* splitter = processor.createNode<APSplitterNode>(1, QStringLiteral("splitter"));
    auto* capture = processor.createNode<CaptureNode>(QStringLiteral("capture"));
    QCOMPARE(processor.connectNodes(source, 0, splitter, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(splitter, 0, capture, 0), AudioProcessor::NoError);

    std::atomic<bool> isWriting{true};
    std::atomic<int> written{0};
    std::thread device([&] {
        DeviceFeeder feeder(kChannels);
        while (isWriting) {
            feeder.write(source, kBlockFrames);
            source->requestProcessing();
            ++written;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    QDeadlineTimer deadline(30000);
    int rebuilds = 0;
    while ((written < 200 || rebuilds < 200) && !deadline.hasExpired()) {
        processor.disconnectNode(capture);
        QCOMPARE(processor.connectNodes(splitter, 0, capture, 0), AudioProcessor::NoError);
        ++rebuilds;
    }
    isWriting = false;
    device.join();

    int before = 0;
    QMetaObject::invokeMethod(
        capture, [&] { before = int(capture->blocks.size()); }, Qt::BlockingQueuedConnection);
    DeviceFeeder feeder(kChannels);
    constexpr int kAfter = 5;
    int seen = before;
    for (int k = 0; k < kAfter; ++k) {
        feeder.write(source, kBlockFrames);
        source->requestProcessing();
    }
    // The device's last requests may still have been on their way when the count was read.
    QTRY_VERIFY_WITH_TIMEOUT(
        (QMetaObject::invokeMethod(
             capture, [&] { seen = int(capture->blocks.size()); }, Qt::BlockingQueuedConnection),
         seen >= before + kAfter),
        10000);
    // Blocks lost while the capture was cut out, but none repeated or out of order.
    bool isInOrder = true;
    QMetaObject::invokeMethod(
        capture,
        [&] {
            for (size_t k = 1; k < capture->blocks.size(); ++k) {
                const float first = capture->blocks[k][0].front();
                isInOrder = isInOrder && (first > capture->blocks[k - 1][0].front() || first == counterSample(0, 0));
            }
        },
        Qt::BlockingQueuedConnection);
    QVERIFY(isInOrder);
}

RAVIX_TEST_MAIN(APRenderPlanTest)
#include "APRenderPlanTest.moc"
