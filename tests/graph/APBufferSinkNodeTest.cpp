/*
 * Checks the monitor sink between the audio graph, which pushes blocks, and a device thread, which
 * pulls buffers of its own size. A block passes the sink's fade-in, is stored in one ring per
 * channel and leaves through readAudioData, which routes the rings to device channels by the
 * mapping. MonitorReader plays the device in the fade, order, buffer size and routing tests; the
 * mapping swap and overrun tests run a device loop of their own. Tests that compare samples have
 * to account for the fade-in or use it up first, because it scales the first 0.2 s.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <QElapsedTimer>
#include <QtTest>

#include "DeviceFeeder.h"
#include "ProbeNodes.h"
#include "RavixTest.h"
#include "RoutingTestSupport.h"
#include "TestNodes.h"
#include "audio/graph/APBufferSinkNode.h"
#include "audio/graph/AudioProcessor.h"

using namespace GraphTest;

namespace {

constexpr float kBlockDuration = 0.05f;
// This and kBlockMicroseconds follow from kBlockDuration at 48 kHz: 0.05 s is 2400 frames or 50000
// microseconds. The three have to change together.
constexpr int kBlockFrames = 2400;
constexpr unsigned int kBlockMicroseconds = 50000;
// The size of a float sample, needed because rb_wait counts in bytes.
constexpr int kBytesPerSample = 4;
constexpr int kWaitMs = 5000;
constexpr qint64 kMappingRunMs = 1000;

// Pairs are {input channel, device channel}, both counted from 1, while the buffers are indexed
// from 0: {2, 1} sends the second ring to buffer 0.
APChannelMapping mapping(std::initializer_list<std::pair<int, int>> pairs)
{
    APChannelMapping result;
    for (const auto& [input, output] : pairs) {
        result.append({input, output});
    }
    return result;
}

// What the monitor device's output callback does with the sink, on a thread of its own:
// wait up to one block until every ring holds a device buffer, then route the rings to the
// device channels by the sink's mapping. A wait that runs out counts as a miss.
class MonitorReader
{
public:
    // The thread starts in the body, when the mutex and the buffers that run() uses exist. The
    // sink is not owned and has to outlive the reader; the tests see to that by creating the
    // reader after the processor.
    MonitorReader(APBufferSinkNode* node, int frameCount, int deviceChannelCount)
        : sink(node)
        , frames(frameCount)
        , received(static_cast<size_t>(deviceChannelCount))
    {
        thread = std::thread([this] { run(); });
    }

    // The loop sees the flag at its next turn, so the join may take about one block while a wait
    // runs out.
    ~MonitorReader()
    {
        stopping = true;
        thread.join();
    }

    // Returns a copy taken under the lock, because the reader thread keeps appending and may move
    // the samples in memory.
    std::vector<float> channel(int deviceChannel)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return received[static_cast<size_t>(deviceChannel)];
    }

    // Raised only after the samples are appended: a test that reads n here finds at least n
    // buffers in channel().
    std::atomic<int> bufferCount{0};
    std::atomic<int> missCount{0};

private:
    void run()
    {
        const int byteCount = frames * kBytesPerSample;
        std::vector<std::vector<float>> buffers(received.size(), std::vector<float>(static_cast<size_t>(frames)));
        std::vector<float*> pointers;
        for (std::vector<float>& buffer : buffers) {
            pointers.push_back(buffer.data());
        }
        while (!stopping) {
            // front() needs at least one ring, so the source has to be connected before a reader
            // is created.
            std::vector<RingBuffer>& rings = *sink->getRingBuffers();
            if (rb_wait(&rings.front(), byteCount, kBlockMicroseconds) != RB_OK
                || !sink->readAudioData(pointers.data(), int(pointers.size()), frames)) {
                // Nothing is appended on a miss. The loop tries again, which also lets it notice
                // the stop flag when no data comes.
                ++missCount;
                continue;
            }
            const std::lock_guard<std::mutex> lock(mutex);
            // All channels grow under one lock, so their lengths agree whenever a test looks.
            for (size_t d = 0; d < received.size(); ++d) {
                received[d].insert(received[d].end(), buffers[d].begin(), buffers[d].end());
            }
            ++bufferCount;
        }
    }

    APBufferSinkNode* sink;
    const int frames;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<std::vector<float>> received;
    std::thread thread;
};

} // namespace

class APBufferSinkNodeTest : public QObject
{
    Q_OBJECT

private slots:
    void fadesInOverTheFirstFifthOfASecond_data();
    void fadesInOverTheFirstFifthOfASecond();
    void twoBlocksBeforeTheReaderReachItInOrder();
    void readerAskingForMoreThanABlockGetsItWithTheNext();
    void updateChannelMapping_data();
    void updateChannelMapping();
    void readerRoutesRingsByTheMapping();
    void mappingSwapNeverTearsTheReadersCopy();
    void channelsStayAlignedUnderOverrun();

private:
    // Runs the fade-in out, so that the samples reaching the reader are those sent.
    static void finishFadeIn(TestSourceNode* source, APBufferSinkNode* sink);
};

// At 48 kHz the fade takes 9600 frames, exactly four blocks of 2400. The reset then throws the
// scaled samples away. Call it after connecting and before a reader exists, as it resets the rings
// from the caller's thread. The fade scales the source's buffers in place, so fill them again
// before the next block.
void APBufferSinkNodeTest::finishFadeIn(TestSourceNode* source, APBufferSinkNode* sink)
{
    for (int block = 0; block < 4; ++block) {
        source->emitBlock(0);
    }
    for (RingBuffer& ring : *sink->getRingBuffers()) {
        rb_reset(&ring);
    }
}

void APBufferSinkNodeTest::fadesInOverTheFirstFifthOfASecond_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("fadeFrames");

    // A fifth of a second is 0.2 * 48000 = 9600 frames, and 8820 at 44.1 kHz. A fade of fixed
    // length would fail one of the rows.
    QTest::newRow("48 kHz") << 48000 << 9600;
    QTest::newRow("44.1 kHz") << 44100 << 8820;
}

void APBufferSinkNodeTest::fadesInOverTheFirstFifthOfASecond()
{
    QFETCH(int, sampleRate);
    QFETCH(int, fadeFrames);

    AudioProcessor processor(kBlockDuration);
    auto* source = processor.createNode<TestSourceNode>(sampleRate, 2, QStringLiteral("source"));
    auto* sink = processor.createNode<APBufferSinkNode>(QStringLiteral("monitor"));
    QCOMPARE(processor.connectNodes(source, 0, sink, 0), AudioProcessor::NoError);
    sink->updateChannelMapping(mapping({{1, 1}, {2, 2}}));
    // Taken from the source because it depends on the rate: 2400 frames at 48 kHz, 2205 at 44.1
    // kHz. The fade fills four blocks in both cases, and the fifth shows the full level.
    const int blockFrames = source->getNodeParams().outputFrameCount;

    MonitorReader reader(sink, blockFrames, 2);
    constexpr int kBlockCount = 5;
    for (int block = 0; block < kBlockCount; ++block) {
        // The fade works in place, so every block starts from the full level again.
        fillChannel(source, 0, 1.0f);
        // Another level and sign than on the left, so that swapped channels show.
        fillChannel(source, 1, -0.5f);
        source->emitBlock(0);
        // Waits for each block to be read before the next is sent, so that none is lost to an
        // overrun.
        QTRY_COMPARE_WITH_TIMEOUT(reader.bufferCount.load(), block + 1, kWaitMs);
    }

    const std::vector<float> left = reader.channel(0);
    const std::vector<float> right = reader.channel(1);
    QCOMPARE(int(left.size()), kBlockCount * blockFrames);
    QCOMPARE(left[0], 0.0f);
    for (int k = 0; k < int(left.size()); ++k) {
        // The ramp is linear from 0: at 48 kHz, frame 4800 has the factor 0.5, so 0.5 is expected
        // on the left and -0.25 on the right; from frame 9600 on the factor is 1.
        const float factor = k < fadeFrames ? float(k) / float(fadeFrames) : 1.0f;
        if (std::abs(left[size_t(k)] - factor) > 1e-6f || std::abs(right[size_t(k)] + 0.5f * factor) > 1e-6f) {
            QFAIL(qPrintable(QStringLiteral("frame %1 is %2, %3 instead of %4, %5")
                                 .arg(k)
                                 .arg(left[size_t(k)])
                                 .arg(right[size_t(k)])
                                 .arg(factor)
                                 .arg(-0.5f * factor)));
        }
    }
    // From the fifth block on nothing is scaled any more.
    QCOMPARE(left[size_t(4 * blockFrames)], 1.0f);
    QCOMPARE(left.back(), 1.0f);
}

// Both blocks are in the ring before anyone reads, so it has to hold two of them and give back the
// older one first: 2400 samples of 0.1, then 2400 of 0.2.
void APBufferSinkNodeTest::twoBlocksBeforeTheReaderReachItInOrder()
{
    AudioProcessor processor(kBlockDuration);
    auto* source = processor.createNode<TestSourceNode>(48000, 1, QStringLiteral("source"));
    auto* sink = processor.createNode<APBufferSinkNode>(QStringLiteral("monitor"));
    QCOMPARE(processor.connectNodes(source, 0, sink, 0), AudioProcessor::NoError);
    sink->updateChannelMapping(mapping({{1, 1}}));
    finishFadeIn(source, sink);

    fillChannel(source, 0, 0.1f);
    source->emitBlock(0);
    fillChannel(source, 0, 0.2f);
    source->emitBlock(0);

    MonitorReader reader(sink, kBlockFrames, 1);
    QTRY_COMPARE_WITH_TIMEOUT(reader.bufferCount.load(), 2, kWaitMs);
    std::vector<float> expected(kBlockFrames, 0.1f);
    expected.insert(expected.end(), kBlockFrames, 0.2f);
    QVERIFY(reader.channel(0) == expected);
}

void APBufferSinkNodeTest::readerAskingForMoreThanABlockGetsItWithTheNext()
{
    AudioProcessor processor(kBlockDuration);
    auto* source = processor.createNode<TestSourceNode>(48000, 1, QStringLiteral("source"));
    auto* sink = processor.createNode<APBufferSinkNode>(QStringLiteral("monitor"));
    QCOMPARE(processor.connectNodes(source, 0, sink, 0), AudioProcessor::NoError);
    sink->updateChannelMapping(mapping({{1, 1}}));
    finishFadeIn(source, sink);

    // A ring of one block would have dropped the first block for the second, leaving the
    // reader a frame short for good.
    MonitorReader reader(sink, kBlockFrames + 1, 1);
    fillChannel(source, 0, 0.1f);
    source->emitBlock(0);
    // One block is 2400 frames and the reader wants 2401, so its wait has to run out without a
    // short buffer being delivered.
    QTRY_VERIFY_WITH_TIMEOUT(reader.missCount.load() >= 1, kWaitMs);
    QCOMPARE(reader.bufferCount.load(), 0);

    fillChannel(source, 0, 0.2f);
    source->emitBlock(0);
    QTRY_COMPARE_WITH_TIMEOUT(reader.bufferCount.load(), 1, kWaitMs);
    // With the second block 4800 frames are there: the buffer takes all 2400 of the first and one
    // of the second. The 2399 left over are too few for another, so the count stays at 1.
    std::vector<float> expected(kBlockFrames, 0.1f);
    expected.push_back(0.2f);
    QVERIFY(reader.channel(0) == expected);
}

void APBufferSinkNodeTest::updateChannelMapping_data()
{
    QTest::addColumn<APChannelMapping>("channelMapping");
    // An empty text means that the mapping has to be accepted.
    QTest::addColumn<QString>("refusal");

    QTest::newRow("straight") << mapping({{1, 1}, {2, 2}}) << QString();
    QTest::newRow("two channels to one") << mapping({{1, 1}, {2, 1}}) << QString();
    // Accepted, because a mapping may name a channel that the current input does not have.
    QTest::newRow("input channel the sink lacks") << mapping({{3, 1}, {2, 2}}) << QString();
    QTest::newRow("input channel twice") << mapping({{1, 1}, {1, 2}})
                                         << "Duplicate input channel 1 found in channel mapping";
    // The repeated channel is not next to its first use, so a comparison of neighbours would not
    // find it.
    QTest::newRow("input channel twice, apart") << mapping({{2, 1}, {1, 2}, {2, 3}})
                                                << "Duplicate input channel 2 found in channel mapping";
}

void APBufferSinkNodeTest::updateChannelMapping()
{
    QFETCH(APChannelMapping, channelMapping);
    QFETCH(QString, refusal);

    APBufferSinkNode sink;
    // Differs from the mapping in every row, so both a replacement and a refusal can be seen. The
    // sink has no source here: a mapping can be set before anything is connected.
    const APChannelMapping previous = mapping({{2, 1}});
    sink.updateChannelMapping(previous);

    if (!refusal.isEmpty()) {
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("APBufferSinkNode::updateChannelMapping: ") + refusal));
    }
    sink.updateChannelMapping(channelMapping);
    if (refusal.isEmpty()) {
        QCOMPARE(sink.getLastErrorCode(), 0);
        QCOMPARE(sink.getChannelMapping(), channelMapping);
    } else {
        // A refused mapping leaves the previous one in force as a whole; none of its pairs is
        // taken over.
        QCOMPARE(sink.getLastErrorCode(), int(APBaseNode::DuplicateChannel));
        QCOMPARE(sink.getChannelMapping(), previous);
    }
}

void APBufferSinkNodeTest::readerRoutesRingsByTheMapping()
{
    AudioProcessor processor(kBlockDuration);
    auto* source = processor.createNode<TestSourceNode>(48000, 2, QStringLiteral("source"));
    auto* sink = processor.createNode<APBufferSinkNode>(QStringLiteral("monitor"));
    QCOMPARE(processor.connectNodes(source, 0, sink, 0), AudioProcessor::NoError);
    // Connecting a stereo source gives one ring per channel, whatever the mapping says.
    QCOMPARE(int(sink->getRingBuffers()->size()), 2);
    // Channel 3 does not exist on a stereo input: its device channel stays silent.
    sink->updateChannelMapping(mapping({{2, 1}, {3, 2}, {1, 3}}));
    finishFadeIn(source, sink);

    MonitorReader reader(sink, kBlockFrames, 3);
    fillChannel(source, 0, 0.1f);
    fillChannel(source, 1, 0.2f);
    source->emitBlock(0);
    QTRY_COMPARE_WITH_TIMEOUT(reader.bufferCount.load(), 1, kWaitMs);
    // Traced through the mapping: {2, 1} brings the source's second channel, 0.2, to the first
    // buffer, {3, 2} finds no ring and leaves silence, and {1, 3} brings 0.1 to the third.
    QVERIFY(reader.channel(0) == std::vector<float>(kBlockFrames, 0.2f));
    QVERIFY(reader.channel(1) == std::vector<float>(kBlockFrames, 0.0f));
    QVERIFY(reader.channel(2) == std::vector<float>(kBlockFrames, 0.1f));
}

void APBufferSinkNodeTest::mappingSwapNeverTearsTheReadersCopy()
{
    APBufferSinkNode sink;
    const APChannelMapping first = mapping({{1, 1}, {2, 2}});
    // Differs from the first mapping in its pairs and also in its length, so a copy that mixed the
    // two would equal neither.
    const APChannelMapping second = mapping({{2, 1}, {1, 2}, {4, 3}});
    // Set before the thread starts; otherwise its first copies could hold the sink's initial
    // mapping and count as torn.
    sink.updateChannelMapping(first);

    std::atomic<bool> stopping{false};
    std::atomic<int> copyCount{0};
    std::atomic<int> tornCount{0};
    std::thread device([&] {
        while (!stopping) {
            const APChannelMapping copy = sink.getChannelMapping();
            if (copy != first && copy != second) {
                ++tornCount;
            }
            ++copyCount;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    int swapCount = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kMappingRunMs) {
        // Begins with the second mapping because the first is in place, so that every call is a
        // real change.
        sink.updateChannelMapping(swapCount % 2 == 0 ? second : first);
        ++swapCount;
    }
    stopping = true;
    device.join();

    QCOMPARE(tornCount.load(), 0);
    // The thread copies about once a millisecond for a second, so 100 copies is a low bar that
    // only a starved thread misses.
    QVERIFY2(copyCount.load() > 100, "the device thread copied too rarely to overlap the swaps");
}

// Pins left and right apart at the monitor: a block that overwrote the rings between the
// device's reads of two channels gave it one channel of the old block and one of the new.
void APBufferSinkNodeTest::channelsStayAlignedUnderOverrun()
{
    constexpr auto kRunTime = std::chrono::seconds(2);
    // Not a divisor of the block, so that reads and writes meet at every position.
    constexpr int kDeviceFrames = 1000;

    AudioProcessor processor(kBlockDuration);
    auto* source = processor.createNode<FeedSourceNode>(48000, 2, QStringLiteral("source"));
    auto* sink = processor.createNode<APBufferSinkNode>(QStringLiteral("monitor"));
    QCOMPARE(processor.connectNodes(source, 0, sink, 0), AudioProcessor::NoError);
    sink->updateChannelMapping(mapping({{1, 1}, {2, 2}}));

    qint64 frame = 0;
    // Numbers the frames without a gap across blocks, so that a sample shows which frame it came
    // from and the two channels can be matched.
    auto pushBlock = [&] {
        for (int c = 0; c < 2; ++c) {
            for (int f = 0; f < kBlockFrames; ++f) {
                source->channels[size_t(c)][size_t(f)] = counterSample(frame + f, c);
            }
        }
        frame += kBlockFrames;
        source->push();
    };
    // The fade-in scales both channels; it is over after four blocks.
    for (int block = 0; block < 4; ++block) {
        pushBlock();
    }
    // The scaled samples have to go before the device reads, since they break the pairing: at a
    // factor of 0.5 the pair 5 and -6 becomes 2.5 and -3, where -3.5 would be expected.
    for (RingBuffer& ring : *sink->getRingBuffers()) {
        rb_reset(&ring);
    }

    std::atomic<bool> stopping{false};
    std::atomic<int> buffersRead{0};
    std::atomic<int> skewedBuffers{0};
    std::thread device([&] {
        std::vector<float> left(kDeviceFrames);
        std::vector<float> right(kDeviceFrames);
        float* channels[2] = {left.data(), right.data()};
        while (!stopping) {
            // A read that is refused for lack of data is simply tried again and counts neither as
            // read nor as skewed.
            if (!sink->readAudioData(channels, 2, kDeviceFrames)) {
                continue;
            }
            for (int f = 0; f < kDeviceFrames; ++f) {
                // The right sample of a frame is the negative of the left one plus 1: 5 on the
                // left belongs with -6. Any other value comes from a different frame.
                if (right[size_t(f)] != -(left[size_t(f)] + 1.0f)) {
                    ++skewedBuffers;
                    // One bad frame is enough, so a buffer counts once however many of its frames
                    // are off.
                    break;
                }
            }
            ++buffersRead;
        }
    });
    // The graph side as fast as it can, so that it overruns the device again and again.
    const auto end = std::chrono::steady_clock::now() + kRunTime;
    while (std::chrono::steady_clock::now() < end) {
        pushBlock();
    }
    stopping = true;
    device.join();

    // Guards the test itself: without an overrun, aligned channels would prove nothing.
    QVERIFY2(sink->getOverrunCount() > 0, "the graph never overran the device");
    QVERIFY2(buffersRead > 100, qPrintable(QStringLiteral("the device read %1 buffers").arg(buffersRead.load())));
    // An overrun may cost the device frames, but both channels have to lose the same ones.
    QCOMPARE(skewedBuffers.load(), 0);
}

RAVIX_TEST_GUILESS_MAIN(APBufferSinkNodeTest)
#include "APBufferSinkNodeTest.moc"
