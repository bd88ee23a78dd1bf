/*
 * Calls the engine's static PortAudio callbacks by hand and checks what they pass to the graph and
 * what they put in the output buffers. For input, a callback hands its block to the registered
 * source node, whose outSignal shows that the block was processed. For the monitor, a test writes
 * to the sink's rings, runs the callback and compares the output block and the bytes left in the
 * rings. The last two tests run the monitor on a second thread against a writer. The rebuild flag
 * is static and shared by all tests, so init and cleanup both clear it.
 */
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <QSignalSpy>
#include <QtTest>

#include <portaudio.h>

#include "LogCapture.h"
#include "RavixTest.h"
#include "audio/devices/AudioDevice.h"
#include "audio/graph/APBufferSinkNode.h"
#include "audio/graph/APBufferSourceNode.h"
#include "core/RingBuffer.h"
#include "engine/StationEngine.h"

namespace {

constexpr int kRate = 48000;
constexpr float kBlockDuration = 0.05f;
// One block: 48000 * 0.05 = 2400 frames. The three constants belong together and have to change
// together.
constexpr int kFrames = 2400;
// The ring functions count in bytes, so one block is 2400 * 4 = 9600.
constexpr int kBlockBytes = kFrames * int(sizeof(float));

// One device output block: a buffer per channel, filled with a marker so silence shows.
struct OutputBlock {
    explicit OutputBlock(int channels)
        : data(static_cast<size_t>(channels), std::vector<float>(kFrames, 9.0f))
    {
        for (std::vector<float>& channel : data) {
            // The pointers lead into this object's own vectors. A copied block would still point
            // at the buffers of the first one, so blocks are passed by reference.
            pointers.push_back(channel.data());
        }
    }
    bool isSilent(int channel) const
    {
        return std::all_of(data[size_t(channel)].cbegin(), data[size_t(channel)].cend(),
                           [](float sample) { return sample == 0.0f; });
    }
    // Exact comparison is right here, as the tests expect samples to pass through the rings
    // unchanged.
    bool isConstant(int channel, float value) const
    {
        return std::all_of(data[size_t(channel)].cbegin(), data[size_t(channel)].cend(),
                           [value](float sample) { return sample == value; });
    }

    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

} // namespace

// The three PortAudio callbacks of the station engine, called directly with a device double, as
// PortAudio would; the monitor's sink rings are filled by the test in place of the graph.
class StationEngineDeviceCallbacksTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void inputBlockReachesActiveSourceOnly();
    void inputBlockDuringRebuildIsDropped();
    void inputStatusFlagOnlyLogs();
    void inputWithoutOwnEntryLogs();
    void monitorPlaysMappedRings();
    void monitorSilencesAndReadsNothing_data();
    void monitorSilencesAndReadsNothing();
    void monitorShortageSilencesEveryOutput();
    void deviceThreadRacesGraphAndRebuildFlag();
    void overrunKeepsChannelsInStep();

private:
    void fillRing(int channel, float value, int frames = kFrames);
    // Returns bytes, not samples. The channel counts from 0 here, while a ChannelPair counts from
    // 1.
    int available(int channel) { return rb_data_available(&(*m_sink->getRingBuffers())[size_t(channel)]); }
    // Runs one whole block through the callback. The device is passed as user data, and the
    // callback looks for its own registered entry there.
    int runMonitor(OutputBlock& block, PaStreamCallbackFlags flags = 0)
    {
        return StationEngine::monitorCallback(nullptr, block.pointers.data(), kFrames, nullptr, flags, m_device.get());
    }

    std::unique_ptr<RavixTest::LogCapture> m_log;
    std::unique_ptr<AudioDevice> m_device;
    std::unique_ptr<APBufferSourceNode> m_source;
    std::unique_ptr<APBufferSinkNode> m_sink;
    // The members the callbacks read, as MainWindow holds them.
    APBufferSourceNode* m_sourceHolder = nullptr;
    APBufferSinkNode* m_sinkHolder = nullptr;
};

void StationEngineDeviceCallbacksTest::initTestCase()
{
    m_log = std::make_unique<RavixTest::LogCapture>();
}

void StationEngineDeviceCallbacksTest::init()
{
    // Static, so a value left by an earlier test would make the callbacks drop their blocks here.
    StationEngine::shuttingDown = false;
    m_log->clear();
    m_device = std::make_unique<AudioDevice>(nullptr, kBlockDuration);
    m_device->name = QStringLiteral("double");
    m_device->maxInputChannels = 2;
    m_device->maxOutputChannels = 2;
    m_source = std::make_unique<APBufferSourceNode>(kRate, 2, kBlockDuration);
    m_sourceHolder = m_source.get();
    m_sink = std::make_unique<APBufferSinkNode>();
    // Moving blocks from source to sink takes a signal connection as well, which only
    // overrunKeepsChannelsInStep makes; elsewhere the rings hold just what a test writes.
    QCOMPARE(m_sink->connectSrcNode(m_source.get(), 0, 0), APBaseNode::NoError);
    m_sinkHolder = m_sink.get();
    // Registers the address of the holder, not the node, so the callback reaches the node through
    // one more pointer. The holders are members and outlive the device.
    m_device->registerInputCallback(&StationEngine::input1Callback, &m_sourceHolder);
    m_device->registerOutputCallback(&StationEngine::monitorCallback, &m_sinkHolder);
}

void StationEngineDeviceCallbacksTest::cleanup()
{
    StationEngine::shuttingDown = false;
    // The device goes first, since its entries lead to the two nodes, and the sink goes before the
    // source it is connected to.
    m_device.reset();
    m_sink.reset();
    m_source.reset();
}

void StationEngineDeviceCallbacksTest::fillRing(int channel, float value, int frames)
{
    const std::vector<float> samples(static_cast<size_t>(frames), value);
    // A failure here only leaves this helper; the test is marked as failed but carries on.
    // RB_REFUSE keeps a write that does not fit from pushing out older samples.
    QVERIFY(rb_write(&(*m_sink->getRingBuffers())[size_t(channel)], samples.data(), frames * int(sizeof(float)),
                     RB_REFUSE)
            >= 0);
}

void StationEngineDeviceCallbacksTest::inputBlockReachesActiveSourceOnly()
{
    QSignalSpy blocks(m_source.get(), &APBaseNode::outSignal);
    const std::vector<float> left(kFrames, 0.5f);
    const std::vector<float> right(kFrames, -0.5f);
    const float* input[] = {left.data(), right.data()};

    // Until the build activates the source, the block goes nowhere.
    QCOMPARE(StationEngine::input1Callback(input, nullptr, kFrames, nullptr, 0, m_device.get()), paContinue);
    // Runs whatever was queued before counting; without it a count of zero would prove nothing.
    QCoreApplication::processEvents();
    QCOMPARE(blocks.count(), 0);

    m_source->setActive(true);
    QCOMPARE(StationEngine::input1Callback(input, nullptr, kFrames, nullptr, 0, m_device.get()), paContinue);
    // Processing is queued, never run on the device's thread.
    QCOMPARE(blocks.count(), 0);
    // The event loop that QTRY_COMPARE runs delivers the queued call, and one block gives one
    // signal.
    QTRY_COMPARE(blocks.count(), 1);
}

void StationEngineDeviceCallbacksTest::inputBlockDuringRebuildIsDropped()
{
    QSignalSpy blocks(m_source.get(), &APBaseNode::outSignal);
    const std::vector<float> samples(kFrames, 0.5f);
    const float* input[] = {samples.data(), samples.data()};
    m_source->setActive(true);
    StationEngine::shuttingDown = true;
    QCOMPARE(StationEngine::input1Callback(input, nullptr, kFrames, nullptr, 0, m_device.get()), paContinue);
    // Cleared before the events run. A block that had been queued would now be processed and
    // counted, so the zero shows that the callback itself dropped it.
    StationEngine::shuttingDown = false;
    QCoreApplication::processEvents();
    QCOMPARE(blocks.count(), 0);

    // The monitor plays silence and leaves the rings alone.
    fillRing(0, 0.25f);
    fillRing(1, 0.25f);
    OutputBlock block(2);
    StationEngine::shuttingDown = true;
    QCOMPARE(runMonitor(block), paContinue);
    QVERIFY(block.isSilent(0) && block.isSilent(1));
    // The full 9600 bytes are still there, ready for the first callback after the rebuild.
    QCOMPARE(available(0), kBlockBytes);
    QCOMPARE(available(1), kBlockBytes);
}

void StationEngineDeviceCallbacksTest::inputStatusFlagOnlyLogs()
{
    QSignalSpy blocks(m_source.get(), &APBaseNode::outSignal);
    const std::vector<float> samples(kFrames, 0.5f);
    const float* input[] = {samples.data(), samples.data()};
    m_source->setActive(true);
    StationEngine::input1Callback(input, nullptr, kFrames, nullptr, paInputOverflow, m_device.get());
    QVERIFY(m_log->hasMessage(QtDebugMsg, QStringLiteral("cb1 status flag: %1").arg(paInputOverflow)));
    // The block still goes through. The monitor treats a flag differently and plays silence, as
    // monitorSilencesAndReadsNothing shows.
    QTRY_COMPARE(blocks.count(), 1);
}

void StationEngineDeviceCallbacksTest::inputWithoutOwnEntryLogs()
{
    const std::vector<float> samples(kFrames, 0.5f);
    const float* input[] = {samples.data(), samples.data()};
    // Only input 1 is registered: input 2's callback finds no entry of its own.
    StationEngine::input2Callback(input, nullptr, kFrames, nullptr, 0, m_device.get());
    QVERIFY(m_log->hasMessage(QtDebugMsg, QStringLiteral("input2Callback NOT found")));
}

void StationEngineDeviceCallbacksTest::monitorPlaysMappedRings()
{
    // Graph channel 1 to device output 2 and channel 2 to output 1.
    m_sink->updateChannelMapping({ChannelPair{1, 2}, ChannelPair{2, 1}});
    // Ring 0 is graph channel 1. Its 0.25 goes to device output 2, which is index 1 of the block,
    // and the -0.75 of ring 1 goes to index 0.
    fillRing(0, 0.25f);
    fillRing(1, -0.75f);
    OutputBlock block(2);
    QCOMPARE(runMonitor(block), paContinue);
    QVERIFY(block.isConstant(0, -0.75f));
    QVERIFY(block.isConstant(1, 0.25f));
    QCOMPARE(available(0), 0);
    QCOMPARE(available(1), 0);

    // A pair beyond the device's outputs is never read: a one-output device.
    m_device->maxOutputChannels = 1;
    m_sink->updateChannelMapping({ChannelPair{1, 1}, ChannelPair{2, 2}});
    fillRing(0, 0.5f);
    fillRing(1, 0.5f);
    // Has a single channel pointer, so writing to output 2 would reach past the end of the array.
    OutputBlock mono(1);
    QCOMPARE(runMonitor(mono), paContinue);
    QVERIFY(mono.isConstant(0, 0.5f));
    QCOMPARE(available(0), 0);
    // Consumed alongside, unheard, so that both rings stay at the same block.
    QCOMPARE(available(1), 0);
}

void StationEngineDeviceCallbacksTest::monitorSilencesAndReadsNothing_data()
{
    QTest::addColumn<bool>("statusFlag");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<QString>("logLine");

    // Here the entry is registered, so the silence can only come from the flag; in the next row it
    // is the other way round.
    QTest::newRow("status flag") << true << true << QStringLiteral("monitorCallback status flag: %1").arg(paOutputUnderflow);
    QTest::newRow("no own entry") << false << false << QStringLiteral("AudioMonitorCallbackData cbData NOT found");
}

void StationEngineDeviceCallbacksTest::monitorSilencesAndReadsNothing()
{
    QFETCH(bool, statusFlag);
    QFETCH(bool, registered);
    QFETCH(QString, logLine);

    // Removes the entry that init registered, so the callback finds nothing that leads it to the
    // sink.
    if (!registered) {
        m_device->clearOutputCallbacks();
    }
    fillRing(0, 0.25f);
    fillRing(1, 0.25f);
    OutputBlock block(2);
    QCOMPARE(runMonitor(block, statusFlag ? paOutputUnderflow : 0), paContinue);
    QVERIFY(m_log->hasMessage(QtDebugMsg, logLine));
    QVERIFY(block.isSilent(0) && block.isSilent(1));
    // Both rings keep their block, so nothing is lost and the channels stay in step.
    QCOMPARE(available(0), kBlockBytes);
    QCOMPARE(available(1), kBlockBytes);
}

void StationEngineDeviceCallbacksTest::monitorShortageSilencesEveryOutput()
{
    fillRing(0, 0.25f);
    // Half a block: 1200 of 2400 frames, or 4800 of 9600 bytes.
    fillRing(1, 0.25f, kFrames / 2);
    OutputBlock block(2);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(runMonitor(block), paContinue);
    // The wait is bounded by one block per ring.
    QVERIFY(clock.elapsed() < 1000);
    // The whole block is reported as missed, 2400 frames and not the 1200 that were lacking.
    QVERIFY(m_log->hasMessage(QtDebugMsg, QStringLiteral("Monitor: %1 frames Missed").arg(kFrames)));
    QVERIFY(block.isSilent(0) && block.isSilent(1));
    // Ring 0 had a full block and still gave up nothing. Reading it alone would put it one block
    // ahead of ring 1 from then on.
    QCOMPARE(available(0), kBlockBytes);
    QCOMPARE(available(1), kBlockBytes / 2);
}

void StationEngineDeviceCallbacksTest::deviceThreadRacesGraphAndRebuildFlag()
{
    // The device's thread plays blocks while this thread, as the processing thread, writes
    // them, and as the GUI thread sets and clears the rebuild flag.
    constexpr int kBlocks = 200;
    m_sink->updateChannelMapping({ChannelPair{1, 1}, ChannelPair{2, 2}});
    std::atomic<int> played{0};
    std::atomic<int> tornBlocks{0};
    std::atomic<int> audibleBlocks{0};
    // No check that can return early may stand between here and the join: destroying a thread that
    // was not joined ends the program. The thread therefore only counts, and the checks follow
    // after the join.
    std::thread device([&] {
        OutputBlock block(2);
        for (int index = 0; index < kBlocks; ++index) {
            runMonitor(block);
            // A block is either silence or one whole written block on both outputs.
            const float first = block.data[0][0];
            // Both outputs are compared with the first sample of output 0, which catches a block
            // cut in the middle as well as outputs that play different blocks.
            if (!block.isConstant(0, first) || !block.isConstant(1, first)) {
                ++tornBlocks;
            }
            audibleBlocks += first != 0.0f ? 1 : 0;
            ++played;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    // Keeps writing until the device thread has played its 200 blocks, so the join has almost
    // nothing left to wait for.
    for (int index = 0; played < kBlocks; ++index) {
        // Set on passes 0, 7, 14 and so on, and cleared on the others, so the flag changes while
        // callbacks are running.
        StationEngine::shuttingDown = index % 7 == 0;
        // Runs from 0.01 to 0.50 and starts again: index 49 gives 0.50, index 50 gives 0.01. It is
        // never zero, so a zero sample always means silence.
        const float value = float(index % 50 + 1) / 100.0f;
        const std::vector<float> samples(kFrames, value);
        auto& rings = *m_sink->getRingBuffers();
        // Writes only when both rings lack a full block, and then the same value to both. Between
        // the two writes ring 0 is ahead, which is the moment the callback has to cope with.
        if (rb_data_available(&rings[0]) < kBlockBytes && rb_data_available(&rings[1]) < kBlockBytes) {
            rb_write(&rings[0], samples.data(), kBlockBytes, RB_REFUSE);
            rb_write(&rings[1], samples.data(), kBlockBytes, RB_REFUSE);
        }
        QThread::usleep(500);
    }
    device.join();
    StationEngine::shuttingDown = false;
    QCOMPARE(tornBlocks.load(), 0);
    // More than 50 of the 200 blocks must be audible, as a monitor that only played silence would
    // pass the check for torn blocks.
    QVERIFY2(audibleBlocks > kBlocks / 4, qPrintable(QString::number(audibleBlocks)));
}

void StationEngineDeviceCallbacksTest::overrunKeepsChannelsInStep()
{
    // The graph runs ahead of the monitor device (two clocks, or a device underrun), so the
    // sink's full rings drop their oldest block while the device thread reads them. Block n
    // carries n on both channels; the device must never play two different blocks at once.
    m_sink->updateChannelMapping({ChannelPair{1, 1}, ChannelPair{2, 2}});
    // Direct, so the sink's slot runs inside the source's emit on this thread; the loop below
    // never returns to an event loop that could deliver queued calls.
    connect(m_source.get(), &APBaseNode::outSignal, m_sink.get(), &APBaseNode::inSlot, Qt::DirectConnection);
    m_source->setActive(true);
    std::atomic<bool> stop{false};
    std::atomic<int> apart{0};
    std::atomic<int> played{0};
    std::thread device([&] {
        OutputBlock block(2);
        // Plays without a pause, so that reads fall on as many different moments of the writer's
        // work as possible.
        while (!stop) {
            runMonitor(block);
            // Compares all samples of both outputs. A silent block counts as in step, since both
            // outputs are then equal.
            apart += block.data[0] != block.data[1] ? 1 : 0;
            ++played;
        }
    });
    std::vector<float> samples(kFrames);
    const float* channels[] = {samples.data(), samples.data()};
    for (int n = 1; n <= 100000; ++n) {
        // A float holds whole numbers exactly up to 16777216, so each n up to 100000 stays
        // distinct and two neighbouring blocks never look alike.
        std::fill(samples.begin(), samples.end(), float(n));
        m_source->writeAudioData(channels, kFrames);
        // Processes the block just written before the next one is filled in.
        m_source->triggerProcessingChainSlot();
    }
    stop = true;
    device.join();
    // Without overruns, or with hardly any block played, the race would not have taken place and
    // the zero below would mean nothing.
    QVERIFY2(m_sink->getOverrunCount() > 0 && played > 100,
             qPrintable(QStringLiteral("%1 overruns, %2 blocks played").arg(m_sink->getOverrunCount()).arg(played)));
    QCOMPARE(apart.load(), 0);
}

RAVIX_TEST_MAIN(StationEngineDeviceCallbacksTest)

#include "StationEngineDeviceCallbacksTest.moc"
