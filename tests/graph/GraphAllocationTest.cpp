#include <atomic>
#include <cstdlib>
#include <new>

#include <QtTest>

#include "DeviceFeeder.h"
#include "DeviceThreads.h"
#include "ProcessingThread.h"
#include "RavixTest.h"
#include "StationGraph.h"

using namespace GraphTest;

namespace {

// Set on the processing thread around the blocks under watch, and inside the signal sink's
// emission; allocations are counted by where they happen.
thread_local bool isCounting = false;
thread_local bool isInsideSinkEmission = false;
std::atomic<long> allocationsInSinkEmission{0};
std::atomic<long> allocationsElsewhere{0};
// Processing thread only, at real pace: what the block under way allocated outside the sink
// emissions, and whether a line was logged during it.
thread_local long allocationsInBlock = 0;
thread_local bool hasLoggedInBlock = false;

void* countedAllocation(std::size_t size)
{
    if (isCounting) {
        (isInsideSinkEmission ? allocationsInSinkEmission : allocationsElsewhere).fetch_add(1);
        if (!isInsideSinkEmission) {
            ++allocationsInBlock;
        }
    }
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (!memory) {
        throw std::bad_alloc();
    }
    return memory;
}

} // namespace

void* operator new(std::size_t size)
{
    return countedAllocation(size);
}

void* operator new[](std::size_t size)
{
    return countedAllocation(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return countedAllocation(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return countedAllocation(size);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

// A signal sink that marks its own block, so that what its emission allocates is told apart
// from the rest of the chain.
class MarkedSignalSinkNode : public APSignalSinkNode
{
    Q_OBJECT

public:
    void inSlot(APBaseNode* srcNode, int srcPortNum) override
    {
        isInsideSinkEmission = true;
        APSignalSinkNode::inSlot(srcNode, srcPortNum);
        isInsideSinkEmission = false;
    }
};

// Keeps every block it receives, as an encoder that has not yet encoded them does.
class HoldingReceiver : public QObject
{
    Q_OBJECT

public:
    void keep(const QByteArray& pcmBuf, int, int) { held.append(pcmBuf); }

    QList<QByteArray> held;
};

// The hot path of a station-shaped graph allocates nothing per block once it runs.
class GraphAllocationTest : public QObject
{
    Q_OBJECT

private slots:
    void hotPathAllocatesNothing();
    void devicePeriodsAllocateNothing();
    void queuedReceiverAllocatesOnlyInTheSinkEmission();
    void realPaceAllocatesOnlyToHandOnBlocksAndLog();

private:
    // Drives blocks through the graph on the processing thread: the device side writes one
    // block into each source on this thread, and the triggers run there while counted.
    // Returns after the first signal-sink block plus blockCount more blocks.
    void runBlocks(ProcessingThread& thread, StationGraph<MarkedSignalSinkNode>& graph, int blockCount);
};

void GraphAllocationTest::runBlocks(ProcessingThread& thread, StationGraph<MarkedSignalSinkNode>& graph,
                                    int blockCount)
{
    constexpr int kChannels = 2;
    DeviceFeeder feeder1(kChannels);
    DeviceFeeder feeder2(kChannels);
    std::atomic<int> emitted{0};
    QObject counter;
    connect(
        graph.streamSink, &APSignalSinkNode::newAudioDataAvailableSignal, &counter,
        [&emitted](const QByteArray&, int, int) { ++emitted; }, Qt::DirectConnection);

    const int frames1 = graph.input1->getNodeParams().outputFrameCount;
    const int frames2 = graph.input2->getNodeParams().outputFrameCount;
    auto oneBlock = [&](bool isCounted) {
        feeder1.write(graph.input1, frames1);
        feeder2.write(graph.input2, frames2);
        QMetaObject::invokeMethod(
            &thread.processor,
            [&graph, isCounted] {
                isCounting = isCounted;
                graph.input1->triggerProcessingChainSlot();
                graph.input2->triggerProcessingChainSlot();
                isCounting = false;
            },
            Qt::BlockingQueuedConnection);
    };
    // The first block through arms the watchdog's timer and fills the converter.
    for (int k = 0; k < 100 && emitted == 0; ++k) {
        oneBlock(false);
    }
    QVERIFY2(emitted > 0, "no block left the graph");
    const int before = emitted;
    for (int k = 0; k < blockCount; ++k) {
        oneBlock(true);
    }
    QVERIFY2(emitted - before >= blockCount - 2, qPrintable(QStringLiteral("%1 blocks left the graph").arg(emitted - before)));
}

void GraphAllocationTest::hotPathAllocatesNothing()
{
    constexpr float kBlockDuration = 0.05f;
    ProcessingThread thread(kBlockDuration);
    StationRates rates;
    rates.input1 = 44100;
    auto graph = buildStationGraph<MarkedSignalSinkNode>(thread.processor, rates);
    QVERIFY(graph.isConnected);
    // The effects switched in, with the limiter's stored settings, so their active path is
    // what runs.
    for (APCompressorNode* compressor : std::as_const(graph.compressors)) {
        compressor->enable(true);
    }
    graph.limiter->setAttackTime(0.0001f);
    graph.limiter->setReleaseTime(0.01f);
    graph.limiter->setCeiling(-0.1f);
    graph.limiter->enable(true);
    graph.watchdog->start();

    // Receivers that are direct and keep nothing, so each sink reuses its array.
    QObject receiver;
    for (MarkedSignalSinkNode* sink : graph.signalSinks) {
        connect(sink, &APSignalSinkNode::newAudioDataAvailableSignal, &receiver, [](const QByteArray&, int, int) {},
                Qt::DirectConnection);
    }
    allocationsInSinkEmission = 0;
    allocationsElsewhere = 0;
    runBlocks(thread, graph, 200);
    QCOMPARE(allocationsElsewhere.load(), 0L);
    QCOMPARE(allocationsInSinkEmission.load(), 0L);
    graph.watchdog->stop();
}

// The device side's write and request, and the periods they wake on the processing thread,
// each taking the current plan: nothing is allocated on either side once the graph runs. No
// plan is swapped while counting: building one allocates on the GUI thread by design.
void GraphAllocationTest::devicePeriodsAllocateNothing()
{
    constexpr float kBlockDuration = 0.05f;
    constexpr int kChannels = 2;
    ProcessingThread thread(kBlockDuration);
    StationRates rates;
    rates.input1 = 44100;
    auto graph = buildStationGraph<MarkedSignalSinkNode>(thread.processor, rates);
    QVERIFY(graph.isConnected);
    QObject receiver;
    std::atomic<int> emitted{0};
    for (MarkedSignalSinkNode* sink : graph.signalSinks) {
        connect(
            sink, &APSignalSinkNode::newAudioDataAvailableSignal, &receiver,
            [&emitted, sink, &graph](const QByteArray&, int, int) {
                if (sink == graph.streamSink) {
                    ++emitted;
                }
            },
            Qt::DirectConnection);
    }
    DeviceFeeder feeder1(kChannels);
    DeviceFeeder feeder2(kChannels);
    const int frames1 = graph.input1->getNodeParams().outputFrameCount;
    const int frames2 = graph.input2->getNodeParams().outputFrameCount;
    auto devicePeriod = [&](bool isCounted) {
        feeder1.write(graph.input1, frames1);
        feeder2.write(graph.input2, frames2);
        isCounting = isCounted;
        graph.input1->requestProcessing();
        graph.input2->requestProcessing();
        isCounting = false;
    };
    // The first blocks arm the converter and the first emission sizes the sinks' arrays.
    for (int k = 0; k < 4; ++k) {
        devicePeriod(false);
    }
    QTRY_VERIFY_WITH_TIMEOUT(emitted >= 2, 10000);

    allocationsInSinkEmission = 0;
    allocationsElsewhere = 0;
    QMetaObject::invokeMethod(
        &thread.processor, [] { isCounting = true; }, Qt::BlockingQueuedConnection);
    const int before = emitted;
    constexpr int kPeriods = 100;
    for (int k = 0; k < kPeriods; ++k) {
        devicePeriod(true);
        // At a device's pace: one period's blocks are through before the next are written.
        QTRY_VERIFY_WITH_TIMEOUT(emitted > before + k - 2, 10000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(emitted >= before + kPeriods - 2, 10000);
    QMetaObject::invokeMethod(
        &thread.processor, [] { isCounting = false; }, Qt::BlockingQueuedConnection);
    QCOMPARE(allocationsElsewhere.load(), 0L);
    QCOMPARE(allocationsInSinkEmission.load(), 0L);
}

void GraphAllocationTest::queuedReceiverAllocatesOnlyInTheSinkEmission()
{
    constexpr float kBlockDuration = 0.05f;
    ProcessingThread thread(kBlockDuration);
    auto graph = buildStationGraph<MarkedSignalSinkNode>(thread.processor, StationRates());
    QVERIFY(graph.isConnected);

    // An encoder that holds its arrays: the sink must hand each block in a fresh array, and
    // Qt's queued call copies the arguments into an event.
    HoldingReceiver encoder;
    connect(graph.streamSink, &APSignalSinkNode::newAudioDataAvailableSignal, &encoder, &HoldingReceiver::keep,
            Qt::QueuedConnection);
    allocationsInSinkEmission = 0;
    allocationsElsewhere = 0;
    constexpr int kBlocks = 50;
    runBlocks(thread, graph, kBlocks);
    QCOMPARE(allocationsElsewhere.load(), 0L);
    QVERIFY2(allocationsInSinkEmission >= kBlocks - 2, "the held arrays were not replaced by new ones");
    QTRY_VERIFY(encoder.held.size() >= kBlocks);
}

// The station graph as it runs on air for 10 s: device threads at real pace posting their
// triggers, the watchdog's timers, five queued receivers and the monitor reader. Every
// allocation on the processing thread is counted by the block during which it happened, a
// block running from one trigger to the next.
void GraphAllocationTest::realPaceAllocatesOnlyToHandOnBlocksAndLog()
{
    constexpr auto kRunTime = std::chrono::seconds(10);
    constexpr float kBlockDuration = 0.05f;
    ProcessingThread thread(kBlockDuration);
    StationRates rates;
    rates.input1 = 44100;
    auto graph = buildStationGraph<MarkedSignalSinkNode>(thread.processor, rates);
    QVERIFY(graph.isConnected);
    graph.monitorSink->updateChannelMapping({{1, 1}, {2, 2}});

    // The encoders and meters: queued receivers on the test thread, one per signal sink.
    QObject receiver;
    std::atomic<long> received{0};
    for (MarkedSignalSinkNode* sink : graph.signalSinks) {
        connect(sink, &APSignalSinkNode::newAudioDataAvailableSignal, &receiver,
                [&received](const QByteArray&, int, int) { ++received; }, Qt::QueuedConnection);
    }
    QCOMPARE(graph.signalSinks.size(), 5);

    // A line logged on the processing thread excuses its block: state changes and failures
    // are logged, and logging builds strings.
    static std::atomic<QtMessageHandler> previousHandler{nullptr};
    previousHandler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (isCounting) {
            hasLoggedInBlock = true;
        }
        if (type != QtDebugMsg) {
            previousHandler.load()(type, context, text);
        }
    });

    std::atomic<long> blocks{0};
    std::atomic<long> blocksThatAllocated{0};
    // Processing thread: closes the block under way and opens the next.
    auto nextBlock = [&] {
        if (allocationsInBlock > 0 && !hasLoggedInBlock) {
            ++blocksThatAllocated;
        }
        allocationsInBlock = 0;
        hasLoggedInBlock = false;
        ++blocks;
    };
    std::atomic<bool> isWatching{false};
    auto trigger = [&](APBufferSourceNode* source) {
        QMetaObject::invokeMethod(
            source,
            [&, source] {
                if (isWatching && !isCounting) {
                    // The first block after the start: from here on everything counts.
                    isCounting = true;
                    allocationsInBlock = 0;
                    hasLoggedInBlock = false;
                } else if (isCounting) {
                    nextBlock();
                }
                source->triggerProcessingChainSlot();
            },
            Qt::QueuedConnection);
    };

    graph.watchdog->start();
    graph.input1->setActive(true);
    graph.input2->setActive(true);
    {
        MonitorReader monitor(graph.monitorSink, 2);
        DeviceWriter writer1(graph.input1, rates.input1, 2, trigger);
        DeviceWriter writer2(graph.input2, rates.input2, 2, trigger);
        // The first blocks fill the converter and the mixer's rings and arm the watchdog.
        QTRY_VERIFY_WITH_TIMEOUT(received > 20, 5000);
        isWatching = true;
        QTest::qWait(int(std::chrono::milliseconds(kRunTime).count()));
        // The block still open holds this call of the test's own, which Qt allocates for.
        QMetaObject::invokeMethod(
            &thread.processor, [] { isCounting = false; }, Qt::BlockingQueuedConnection);
        QVERIFY2(monitor.blocksRead > 100, qPrintable(QStringLiteral("the monitor read %1 blocks").arg(monitor.blocksRead)));
    }
    graph.watchdog->stop();
    qInstallMessageHandler(previousHandler);

    // Two devices at 200 buffers a second for 10 s.
    QVERIFY2(blocks > 3000, qPrintable(QStringLiteral("%1 triggers ran").arg(blocks.load())));
    QVERIFY2(blocksThatAllocated == 0,
             qPrintable(QStringLiteral("%1 of %2 blocks allocated on the processing thread without logging")
                            .arg(blocksThatAllocated.load())
                            .arg(blocks.load())));
}

RAVIX_TEST_GUILESS_MAIN(GraphAllocationTest)
#include "GraphAllocationTest.moc"
