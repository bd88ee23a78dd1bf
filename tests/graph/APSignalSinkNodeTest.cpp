/*
 * Checks that the signal sink sends out interleaved blocks as byte arrays, and that an array a
 * receiver still holds is not changed by later blocks. One test runs the whole path: a paced
 * device thread feeds a buffer source, the graph interleaves, and a receiver on another thread
 * collects through a queued connection. The others drive the graph on the test's own thread and
 * compare storage addresses to see when an array is used again. Both outcomes matter: reuse while
 * nobody holds the array, fresh storage as soon as somebody does.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <QThread>
#include <QtTest>

#include "DeviceFeeder.h"
#include "ProcessingThread.h"
#include "RavixTest.h"
#include "TestNodes.h"
#include "audio/graph/APBufferSourceNode.h"
#include "audio/graph/APInterleaverNode.h"
#include "audio/graph/APSignalSinkNode.h"

using namespace GraphTest;

namespace {

constexpr int kSampleRate = 48000;
constexpr float kBlockDuration = 0.05f;
// Must stay the product of rate and duration, 48000 × 0.05. The literal 19200 in the tests follows
// from it: 2400 frames × 2 channels × 4 bytes.
constexpr int kBlockFrames = 2400;
constexpr std::chrono::milliseconds kDevicePeriod{50};

// A receiver on a thread of its own, reached through a queued connection as an encoder is,
// that keeps every array it gets.
class KeepingReceiver : public QObject
{
    Q_OBJECT

public:
    void keep(const QByteArray& pcmBuf, int channelCount, int frameCount)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // QByteArray is implicitly shared, so this holds the sender's storage and copies no
        // samples. That is the point: a sender that wrote on into the same storage would spoil the
        // kept block.
        arrays.append(pcmBuf);
        channelCounts.append(channelCount);
        frameCounts.append(frameCount);
        // Recorded to prove that the slot ran on the receiver's thread and was not called directly
        // by the sender.
        receivedThreads.insert(QThread::currentThread());
        // Raised last, so whoever sees the count reach n knows that n blocks are completely
        // stored.
        ++count;
    }

    std::mutex mutex;
    QList<QByteArray> arrays;
    QList<int> channelCounts;
    QList<int> frameCounts;
    QSet<QThread*> receivedThreads;
    std::atomic<int> count{0};
};

} // namespace

class APSignalSinkNodeTest : public QObject
{
    Q_OBJECT

private slots:
    void connectRefusesWhatIsNotInterleaved_data();
    void connectRefusesWhatIsNotInterleaved();
    void pacedDeviceBlocksLeaveInterleavedAndStayUnchanged();
    void reusesItsArrayUnlessAReceiverKeepsIt();
    void interleaverWritesIntoTheArrayNobodyKeeps();
};

void APSignalSinkNodeTest::connectRefusesWhatIsNotInterleaved_data()
{
    QTest::addColumn<bool>("interleavedSource");
    QTest::addColumn<int>("dstPortNum");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    // Either row breaks one rule only: here the port exists and the format is wrong, below it is
    // the reverse.
    QTest::newRow("non-interleaved output") << false << 0 << 4
                                            << "The source port must have interleaved channel format";
    QTest::newRow("input port 1") << true << 1 << 3 << "Input port 1 does not exist";
}

void APSignalSinkNodeTest::connectRefusesWhatIsNotInterleaved()
{
    QFETCH(bool, interleavedSource);
    QFETCH(int, dstPortNum);
    QFETCH(int, code);
    QFETCH(QString, text);

    TestSourceNode source(kSampleRate, 2, kBlockDuration, 1, interleavedSource);
    APSignalSinkNode sink;
    // Keeps the expected critical message out of the log and also fails the test if it does not
    // appear. The text is escaped because it is matched as a pattern, and the anchor allows any
    // prefix.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QRegularExpression::escape(text) + QStringLiteral("$")));
    QCOMPARE(int(sink.connectSrcNode(&source, 0, dstPortNum)), code);
    QCOMPARE(sink.getLastErrorCode(), code);
    QVERIFY2(sink.getLastErrorMessage().endsWith(QStringLiteral(": ") + text), qPrintable(sink.getLastErrorMessage()));
    QVERIFY(source.getOutputPort(0)->peerNode == nullptr);
    QVERIFY(sink.getInputPort(0)->peerNode == nullptr);
}

void APSignalSinkNodeTest::pacedDeviceBlocksLeaveInterleavedAndStayUnchanged()
{
    constexpr int kBlocks = 8;

    ProcessingThread graph(kBlockDuration);
    auto* source = graph.processor.createNode<APBufferSourceNode>(kSampleRate, 2, QStringLiteral("input1"));
    auto* interleaver = graph.processor.createNode<APInterleaverNode>(QStringLiteral("streaming interleaver"));
    auto* sink = graph.processor.createNode<APSignalSinkNode>(QStringLiteral("streaming signal sink"));
    QCOMPARE(graph.processor.connectNodes(source, 0, interleaver, 0), AudioProcessor::NoError);
    QCOMPARE(graph.processor.connectNodes(interleaver, 0, sink, 0), AudioProcessor::NoError);
    // What an encoder is set up with.
    QCOMPARE(sink->getNodeParams().inputSampleRate, kSampleRate);
    QCOMPARE(sink->getNodeParams().inputFrameCount, kBlockFrames);

    QThread receiverThread;
    receiverThread.setObjectName(QStringLiteral("Encoder Thread"));
    KeepingReceiver receiver;
    // Queued slots run on the thread the receiver belongs to, so it is moved before the first
    // block can be sent.
    receiver.moveToThread(&receiverThread);
    receiverThread.start();
    connect(sink, &APSignalSinkNode::newAudioDataAvailableSignal, &receiver, &KeepingReceiver::keep,
            Qt::QueuedConnection);
    // The device loop below skips its period while the source is inactive; without this call no
    // block would be written and the wait for eight would time out.
    source->setActive(true);

    // Paced like a 48 kHz device delivering 0.05 s buffers.
    std::thread device([source] {
        DeviceFeeder feeder(2);
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < kBlocks; ++i) {
            next += kDevicePeriod;
            // Sleeping until an absolute time keeps the pace at 50 ms, because the time spent on
            // writing does not add to the next period.
            std::this_thread::sleep_until(next);
            if (source->isActive()) {
                feeder.write(source, kBlockFrames);
                postTrigger(source);
            }
        }
    });
    device.join();
    // The join only means that all blocks are written; they may still be in the graph or in the
    // receiver's event queue, hence the wait.
    QTRY_COMPARE_WITH_TIMEOUT(receiver.count.load(), kBlocks, 10000);
    receiverThread.quit();
    // Once the thread has ended nothing calls keep() any more, so the lists can be read without
    // the mutex, and the receiver can be destroyed.
    receiverThread.wait();

    // Every array still holds its own block after all the later ones went out.
    QCOMPARE(receiver.receivedThreads, QSet<QThread*>{&receiverThread});
    QCOMPARE(receiver.channelCounts, QList<int>(kBlocks, 2));
    QCOMPARE(receiver.frameCounts, QList<int>(kBlocks, kBlockFrames));
    for (int i = 0; i < kBlocks; ++i) {
        const QByteArray& pcmBuf = receiver.arrays.at(i);
        QCOMPARE(pcmBuf.size(), qsizetype(19200));
        const auto* samples = reinterpret_cast<const float*>(pcmBuf.constData());
        // The feeder's samples follow the frame number from the start of the stream, so block 3
        // must begin with frame 7200. A lost, repeated or overwritten block shows as a wrong
        // number.
        const qint64 firstFrame = qint64(i) * kBlockFrames;
        for (int f = 0; f < kBlockFrames; ++f) {
            QCOMPARE(samples[2 * f], counterSample(firstFrame + f, 0));
            QCOMPARE(samples[2 * f + 1], counterSample(firstFrame + f, 1));
        }
    }
}

void APSignalSinkNodeTest::reusesItsArrayUnlessAReceiverKeepsIt()
{
    TestSourceNode source(kSampleRate, 2, kBlockDuration, 1, true);
    APSignalSinkNode sink;
    QCOMPARE(sink.connectSrcNode(&source, 0, 0), APBaseNode::NoError);
    // These nodes belong to no AudioProcessor, so the signal is wired by hand. A direct connection
    // makes emitBlock return only after the sink has handled the block.
    connect(&source, &APBaseNode::outSignal, &sink, &APBaseNode::inSlot, Qt::DirectConnection);
    float* input = source.getOutputPort(0)->channelPointers[0];

    // A meter on the same thread looks at each array and lets it go.
    QList<const char*> storage;
    QList<QByteArray> kept;
    bool keep = false;
    connect(&sink, &APSignalSinkNode::newAudioDataAvailableSignal, &sink,
            [&](const QByteArray& pcmBuf, int, int) {
                // constData() does not detach; data() on a shared array could copy it and give
                // another address. The pointers are only compared, never read.
                storage.append(pcmBuf.constData());
                if (keep) {
                    kept.append(pcmBuf);
                }
            });

    for (int block = 0; block < 4; ++block) {
        // Blocks 0 and 1 are let go, blocks 2 and 3 are kept.
        keep = block >= 2;
        std::fill_n(input, 2 * kBlockFrames, float(block));
        source.emitBlock(0);
    }
    QCOMPARE(storage.size(), 4);
    QCOMPARE(storage.at(1), storage.at(0));
    QCOMPARE(storage.at(2), storage.at(0));
    // The third block was kept, so the fourth went into fresh storage.
    QVERIFY(storage.at(3) != storage.at(2));
    QCOMPARE(kept.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const auto* samples = reinterpret_cast<const float*>(kept.at(i).constData());
        QCOMPARE(kept.at(i).size(), qsizetype(19200));
        // Block 2 was filled with 2.0 and block 3 with 3.0, so entry i must hold i + 2 throughout.
        QVERIFY(std::all_of(samples, samples + 2 * kBlockFrames, [i](float s) { return s == float(i + 2); }));
    }
    QVERIFY(!sink.isBusy());
}

// The interleaver in front writes a block straight into the sink's array only while no
// receiver holds that array: a kept block must never be overwritten by a later one.
void APSignalSinkNodeTest::interleaverWritesIntoTheArrayNobodyKeeps()
{
    AudioProcessor processor(kBlockDuration);
    auto* source = processor.createNode<TestSourceNode>(kSampleRate, 2, QStringLiteral("source"));
    auto* interleaver = processor.createNode<APInterleaverNode>(QStringLiteral("interleaver"));
    auto* sink = processor.createNode<APSignalSinkNode>(QStringLiteral("sink"));
    QCOMPARE(processor.connectNodes(source, 0, interleaver, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(interleaver, 0, sink, 0), AudioProcessor::NoError);
    const APBaseNode::OutputPort* in = source->getOutputPort(0);

    QList<const char*> storage;
    QList<QByteArray> kept;
    QList<bool> isBlockRight;
    bool keep = false;
    float blockValue = 0.0f;
    connect(sink, &APSignalSinkNode::newAudioDataAvailableSignal, sink, [&](const QByteArray& pcmBuf, int, int) {
        storage.append(pcmBuf.constData());
        const auto* samples = reinterpret_cast<const float*>(pcmBuf.constData());
        bool isRight = pcmBuf.size() == qsizetype(19200);
        for (int f = 0; isRight && f < kBlockFrames; ++f) {
            // The right channel falls by one each frame, so swapped channels and shifted frames
            // both show: with blockValue 4, frame 100 must be 4 and -104. A wrong size ends the
            // check before the loop can read past the array.
            isRight = samples[2 * f] == blockValue && samples[2 * f + 1] == -blockValue - float(f);
        }
        isBlockRight.append(isRight);
        if (keep) {
            kept.append(pcmBuf);
        }
    });

    // Blocks 2 and 3 are kept; block 4 comes after a kept one and block 5 after one that was
    // let go again.
    bool haveKeptBlocksStayed = false;
    for (int block = 0; block < 6; ++block) {
        keep = block == 2 || block == 3;
        // The kept blocks are checked after block 4, the last chance for an overwrite before they
        // are released.
        if (block == 5) {
            haveKeptBlocksStayed = kept.size() == 2;
            for (int k = 0; haveKeptBlocksStayed && k < 2; ++k) {
                const auto* samples = reinterpret_cast<const float*>(kept.at(k).constData());
                haveKeptBlocksStayed = std::all_of(samples, samples + kBlockFrames * 2, [k](float sample) {
                    return sample == float(k + 3) || sample < 0.0f;
                });
                // The test above accepts any negative right sample, so one is pinned exactly:
                // frame 100 of block 2 must be -103.
                haveKeptBlocksStayed = haveKeptBlocksStayed && samples[2 * 100 + 1] == -float(k + 3) - 100.0f;
            }
            kept.clear();
        }
        // Set before the block is emitted, since the receiver compares against it. Starting at 1
        // keeps a zeroed array from passing.
        blockValue = float(block + 1);
        std::fill_n(in->channelPointers[0], kBlockFrames, blockValue);
        for (int f = 0; f < kBlockFrames; ++f) {
            in->channelPointers[1][f] = -blockValue - float(f);
        }
        source->emitBlock(0);
    }
    // Comparing with six entries also proves that each emitted block arrived exactly once.
    QCOMPARE(isBlockRight, QList<bool>(6, true));
    QVERIFY(haveKeptBlocksStayed);
    // Blocks 0 to 2 share one storage. Block 2 is kept, so block 3 gets a second; that is kept
    // too, so block 4 gets a third, which nobody holds and block 5 uses again.
    QCOMPARE(storage.at(1), storage.at(0));
    QCOMPARE(storage.at(2), storage.at(0));
    QVERIFY(storage.at(3) != storage.at(2));
    QVERIFY(storage.at(4) != storage.at(3));
    QCOMPARE(storage.at(5), storage.at(4));
    QVERIFY(!sink->isBusy());
    QVERIFY(!interleaver->isBusy());
}

RAVIX_TEST_GUILESS_MAIN(APSignalSinkNodeTest)
#include "APSignalSinkNodeTest.moc"
