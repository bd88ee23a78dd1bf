/*
 * Exercises the graph's base node with small test nodes: port look-ups, connecting and refusing,
 * the delivery of emitted blocks, the busy counter, and work run between the blocks of another
 * thread. The single-threaded cases link nodes directly with connectSrcNode or through an
 * AudioProcessor, emit blocks by hand, and then read the ports and what the sinks recorded. The
 * threaded cases signal through atomics and poll with a time-out until the other thread has
 * reached the needed state. An expected error text has to be announced to QTest before the call
 * that logs it.
 */
#include <atomic>
#include <thread>

#include <QThread>
#include <QTimer>
#include <QtTest>

#include "RavixTest.h"
#include "TestNodes.h"
#include "audio/graph/APInterleaverNode.h"
#include "audio/graph/APResamplerNode.h"
#include "audio/graph/APSplitterNode.h"
#include "audio/graph/AudioProcessor.h"

using namespace GraphTest;

namespace {

// Together with kBlockDuration this gives 48000 * 0.05 = 2400 frames per block, the count the
// printed parameters are compared with.
constexpr int kSampleRate = 48000;
constexpr float kBlockDuration = 0.05f;

// A node with inputs and outputs but no processing, for the port look-ups.
class PortsNode : public APBaseNode
{
    Q_OBJECT

public:
    // A count of 0 is valid and leaves the node without a port of that kind, which one look-up row
    // relies on.
    PortsNode(int inputCount, int outputCount) { setPortCounts(inputCount, outputCount); }
};

// A sink of either format that takes the refresh, as every node behind another does.
class RefreshedSinkNode : public TestSinkNode
{
    Q_OBJECT

public:
    // One input that takes either format, so the same sink fits behind the splitter, the
    // interleaver and the resampler.
    RefreshedSinkNode()
        : TestSinkNode(1, ChannelFormat::Any)
    {
    }

    // The reconnect test compares this sink's input with the upstream output after a change
    // further up, so the refresh has to reach the sink through this override.
    void updateAudioChannelPointers() override { refreshInputPointers(); }
};

} // namespace

// QTest runs a slot that has a _data twin once per row of the twin's table. Each test builds its
// own nodes, so none depends on what another left behind.
class APBaseNodeTest : public QObject
{
    Q_OBJECT

private slots:
    void missingPortsAreRecorded_data();
    void missingPortsAreRecorded();
    void nodeWithoutInputsRefusesSilently();
    void refusedConnectionChangesNeitherNode_data();
    void refusedConnectionChangesNeitherNode();
    void connectionTakesParametersFromUpstream();
    void blockReachesOnlyTheNodeItsOutputNames();
    void secondDestinationTakesOverTheOutput();
    void eachOutputDeliversToItsOwnInputOnce();
    void waitWhileBusyWaitsForEveryThreadInside();
    void busyCounterSurvivesOverlappingThreads();
    void printNodeParamsWritesEveryLine();
    void reconnectInPlaceRefreshesTheNodeBehind_data();
    void reconnectInPlaceRefreshesTheNodeBehind();
    void aHeldThreadRunsNoBlockWhileTheWorkRuns();
    void holdingAStoppedThreadRunsTheWorkAndARestartPassesTheOldCall();
};

void APBaseNodeTest::missingPortsAreRecorded_data()
{
    QTest::addColumn<int>("inputCount");
    QTest::addColumn<int>("outputCount");
    // Chooses the look-up under test: true asks getInputPort, false asks getOutputPort.
    QTest::addColumn<bool>("input");
    QTest::addColumn<int>("portNum");
    QTest::addColumn<QString>("message");

    QTest::newRow("input -1") << 1 << 1 << true << -1 << "APBaseNode::getInputPort: Input port -1 does not exist";
    QTest::newRow("input 0 of a node without inputs")
        << 0 << 1 << true << 0 << "APBaseNode::getInputPort: Input port 0 does not exist";
    // Ports count from 0, so two outputs are 0 and 1, and 2 is the first number out of range.
    QTest::newRow("output past the last") << 1 << 2 << false << 2
                                          << "APBaseNode::getOutputPort: Output port 2 does not exist";
}

void APBaseNodeTest::missingPortsAreRecorded()
{
    QFETCH(int, inputCount);
    QFETCH(int, outputCount);
    QFETCH(bool, input);
    QFETCH(int, portNum);
    QFETCH(QString, message);

    PortsNode node(inputCount, outputCount);
    // QTest fails the test when an announced message never comes, so this also checks that the
    // failure is logged, as critical and with exactly this text.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
    const APBaseNode::Port* port = input ? node.getInputPort(portNum) : node.getOutputPort(portNum);
    // A missing port gives a null pointer besides the recorded error, so a caller has to test the
    // pointer before using it.
    QVERIFY(port == nullptr);
    QCOMPARE(node.getLastErrorCode(), int(APBaseNode::PortNotFound));
    QCOMPARE(node.getLastErrorMessage(), message);
    // The prefix is what the error record makes of the compiler's own signature.
    const QString prefix = methodName(input ? "APBaseNode::Port* APBaseNode::getInputPort(int)"
                                            : "APBaseNode::Port* APBaseNode::getOutputPort(int)");
    // The signature's return type holds an "APBaseNode::" of its own, so methodName must not cut
    // at the first one: "APBaseNode::Port* APBaseNode::getInputPort(int)" has to become
    // "APBaseNode::getInputPort".
    QVERIFY(node.getLastErrorMessage().startsWith(prefix + QStringLiteral(": ")));
}

// A source has no input to connect to. That refusal is reported by the return value alone: the
// error code stays 0, the text stays empty, and the node offered as upstream keeps its output
// unclaimed.
void APBaseNodeTest::nodeWithoutInputsRefusesSilently()
{
    TestSourceNode source(kSampleRate, 2, kBlockDuration);
    TestSourceNode other(kSampleRate, 2, kBlockDuration);
    QCOMPARE(source.connectSrcNode(&other, 0, 0), APBaseNode::NotSupported);
    QCOMPARE(source.getLastErrorCode(), 0);
    QVERIFY(source.getLastErrorMessage().isEmpty());
    QVERIFY(other.getOutputPort(0)->peerNode == nullptr);
}

void APBaseNodeTest::refusedConnectionChangesNeitherNode_data()
{
    QTest::addColumn<bool>("interleavedSource");
    QTest::addColumn<int>("neededFormat");
    QTest::addColumn<int>("srcPortNum");
    QTest::addColumn<int>("dstPortNum");
    // The plain number of the error: 3 goes with a port that cannot be found, 4 with a channel
    // format that does not fit.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    const int nonInterleaved = int(APBaseNode::ChannelFormat::NonInterleaved);
    const int interleaved = int(APBaseNode::ChannelFormat::Interleaved);
    QTest::newRow("wrong input port") << false << nonInterleaved << 0 << 5 << 3 << "Input port 5 does not exist";
    QTest::newRow("negative input port") << false << nonInterleaved << 0 << -1 << 3 << "Input port -1 does not exist";
    // The text is the sink's record. The source logs a different one about its output port, which
    // the test has to announce separately.
    QTest::newRow("missing source port") << false << nonInterleaved << 7 << 0 << 3
                                         << "Could not get source port 7 from source node";
    QTest::newRow("interleaved into non-interleaved")
        << true << nonInterleaved << 0 << 0 << 4 << "The source port must have non-interleaved channel format";
    QTest::newRow("non-interleaved into interleaved")
        << false << interleaved << 0 << 0 << 4 << "The source port must have interleaved channel format";
}

// A refusal must leave nothing half done. Whichever check fails, the source's output still names
// no peer, and the sink has taken over no channels, pointers, sample rate or block duration.
void APBaseNodeTest::refusedConnectionChangesNeitherNode()
{
    QFETCH(bool, interleavedSource);
    QFETCH(int, neededFormat);
    QFETCH(int, srcPortNum);
    QFETCH(int, dstPortNum);
    QFETCH(int, code);
    QFETCH(QString, text);

    TestSourceNode source(kSampleRate, 2, kBlockDuration, 1, interleavedSource);
    TestSinkNode sink(1, APBaseNode::ChannelFormat(neededFormat));
    // The record puts a method prefix before the text, so the pattern is anchored at the end only;
    // escape keeps the text from being read as a pattern.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QRegularExpression::escape(text) + QStringLiteral("$")));
    if (srcPortNum != 0) {
        // The source records its own look-up failure first.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Output port %1 does not exist").arg(srcPortNum)));
    }
    QCOMPARE(int(sink.connectSrcNode(&source, srcPortNum, dstPortNum)), code);
    QCOMPARE(sink.getLastErrorCode(), code);
    QVERIFY2(sink.getLastErrorMessage().endsWith(QStringLiteral(": ") + text), qPrintable(sink.getLastErrorMessage()));

    // Port 0 is inspected in every row, also in those that asked for port 5, -1 or 7: a connection
    // that fell back to an existing port would show here.
    QVERIFY(source.getOutputPort(0)->peerNode == nullptr);
    QCOMPARE(source.getOutputPort(0)->peerPortNum, 0);
    const APBaseNode::InputPort* in = sink.getInputPort(0);
    QVERIFY(in->peerNode == nullptr);
    QCOMPARE(in->channelCount, 0);
    QVERIFY(in->channelPointers.empty());
    QCOMPARE(sink.getNodeParams().inputSampleRate, 0);
    QCOMPARE(sink.getNodeParams().blockDuration, 0.0f);
}

void APBaseNodeTest::connectionTakesParametersFromUpstream()
{
    // A rate other than kSampleRate, so that the values can only have come from this source: 44100
    // * 0.05 = 2205 frames.
    TestSourceNode source(44100, 2, kBlockDuration);
    TestSinkNode sink;
    QCOMPARE(sink.connectSrcNode(&source, 0, 0), APBaseNode::NoError);
    const APBaseNode::NodeParams params = sink.getNodeParams();
    QCOMPARE(params.inputSampleRate, 44100);
    QCOMPARE(params.inputFrameCount, 2205);
    QCOMPARE(params.blockDuration, kBlockDuration);
    const APBaseNode::InputPort* in = sink.getInputPort(0);
    QCOMPARE(in->channelCount, 2);
    QVERIFY(in->peerNode == &source);
    // Equal pointers mean that the sink reads the source's own buffers. They have to be fetched
    // again whenever the upstream node replaces those buffers.
    QVERIFY(in->channelPointers == source.getOutputPort(0)->channelPointers);
    // The link is kept on both sides: the input names its source and the output names its
    // destination.
    QVERIFY(source.getOutputPort(0)->peerNode == &sink);
}

void APBaseNodeTest::blockReachesOnlyTheNodeItsOutputNames()
{
    AudioProcessor processor(kBlockDuration);
    auto* source = processor.createNode<TwoOutputSourceNode>(kSampleRate, 2, QStringLiteral("source"));
    // Two inputs on purpose: the emitted output's number, 1, is also a valid input here, so a sink
    // that looked at the number alone would take a block meant for the other node.
    auto* first = processor.createNode<TestSinkNode>(2, QStringLiteral("first"));
    auto* second = processor.createNode<TestSinkNode>(QStringLiteral("second"));
    QCOMPARE(processor.connectNodes(source, 0, first, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(source, 1, second, 0), AudioProcessor::NoError);

    source->emitBlock(1);
    QCOMPARE(first->slotCalls, 0);
    QVERIFY(first->acceptedPorts.isEmpty());
    QVERIFY(!first->isBusy());
    QCOMPARE(second->acceptedPorts, QList<int>{0});
    // The two outputs can be told apart by their first sample: output 0 starts with 0, output 1
    // with 10.
    QCOMPARE(second->firstSamples, QList<float>{10.0f});
}

// An output names one peer only. Connecting a second destination is accepted, not refused, and
// takes the output away from the first, whose slot must not even be called afterwards.
void APBaseNodeTest::secondDestinationTakesOverTheOutput()
{
    AudioProcessor processor(kBlockDuration);
    auto* source = processor.createNode<TestSourceNode>(kSampleRate, 2, QStringLiteral("source"));
    auto* first = processor.createNode<TestSinkNode>(QStringLiteral("first"));
    auto* second = processor.createNode<TestSinkNode>(QStringLiteral("second"));
    QCOMPARE(processor.connectNodes(source, 0, first, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(source, 0, second, 0), AudioProcessor::NoError);

    source->emitBlock(0);
    QCOMPARE(first->slotCalls, 0);
    QVERIFY(first->acceptedPorts.isEmpty());
    QCOMPARE(second->acceptedPorts, QList<int>{0});
}

// Both connections join the same two nodes, which could easily wire the sink's slot twice; one
// call per emitted block shows that it is wired once. With output 0 on input 1 and output 1 on
// input 0, emitting 0 and then 1 gives the accepted ports 1, 0 and the first samples 0, 10.
void APBaseNodeTest::eachOutputDeliversToItsOwnInputOnce()
{
    AudioProcessor processor(kBlockDuration);
    auto* source = processor.createNode<TwoOutputSourceNode>(kSampleRate, 1, QStringLiteral("source"));
    auto* sink = processor.createNode<TestSinkNode>(2, QStringLiteral("sink"));
    // Crossed on purpose: the filter must follow the port the emitting output names.
    QCOMPARE(processor.connectNodes(source, 0, sink, 1), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(source, 1, sink, 0), AudioProcessor::NoError);

    source->emitBlock(0);
    QCOMPARE(sink->slotCalls, 1);
    source->emitBlock(1);
    QCOMPARE(sink->slotCalls, 2);
    QCOMPARE(sink->acceptedPorts, (QList<int>{1, 0}));
    QCOMPARE(sink->firstSamples, (QList<float>{0.0f, 10.0f}));
}

void APBaseNodeTest::waitWhileBusyWaitsForEveryThreadInside()
{
    TestSinkNode node;
    // Idle: returns at once (a hang here fails the test by its time-out).
    node.waitWhileBusy();

    std::atomic<int> inside{0};
    std::atomic<bool> releaseDevice{false};
    std::atomic<bool> releaseProcessing{false};
    std::atomic<bool> waited{false};
    auto worker = [&](std::atomic<bool>& release) {
        // The scope is entered before the count goes up, so once inside reads 2 both threads are
        // known to be counted as busy.
        APBaseNode::BusyScope scope(&node);
        ++inside;
        while (!release.load()) {
            std::this_thread::yield();
        }
    };
    // std::thread copies its arguments; std::ref hands each worker the very flag that the test
    // sets later.
    std::thread device(worker, std::ref(releaseDevice));
    std::thread processing(worker, std::ref(releaseProcessing));
    QTRY_COMPARE_WITH_TIMEOUT(inside.load(), 2, 5000);

    std::thread resetter([&] {
        node.waitWhileBusy();
        waited.store(true);
    });
    releaseDevice.store(true);
    // The join makes sure that this thread's scope has ended before the busy state is read.
    device.join();
    // One thread left, the other is still inside: a single flag would already read idle.
    QVERIFY(node.isBusy());
    QVERIFY(!waited.load());
    releaseProcessing.store(true);
    processing.join();
    // Returns only if waitWhileBusy came back after the last scope closed.
    resetter.join();
    QVERIFY(waited.load());
    QVERIFY(!node.isBusy());
}

void APBaseNodeTest::busyCounterSurvivesOverlappingThreads()
{
    // Two threads keep entering one node while a third closes the gate and waits for it to
    // be idle, as a rebuild does; a cleared flag while one thread is still inside would let
    // the waiter touch the block under it.
    constexpr int kRounds = 3000;
    TestSinkNode node;
    std::atomic<bool> gateOpen{true};
    std::atomic<bool> stop{false};
    std::atomic<int> workersInside{0};
    // Plain on purpose: each worker writes its own, the waiter both once idle, so a race
    // here is what ThreadSanitizer reports.
    int blocks[2] = {0, 0};

    auto worker = [&](int index) {
        while (!stop.load()) {
            // The order matters: enter the scope first, read the gate second. With the gate read
            // first, the waiter could find the node idle between the two steps and touch the
            // blocks just as this worker starts writing.
            APBaseNode::BusyScope scope(&node);
            if (gateOpen.load()) {
                ++workersInside;
                blocks[index] += 1;
                --workersInside;
            }
        }
    };
    std::thread device(worker, 0);
    std::thread processing(worker, 1);

    int caughtInside = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Close the gate, then wait. A worker that enters later finds the gate closed and writes
        // nothing; one that passed it earlier is waited for.
        gateOpen.store(false);
        node.waitWhileBusy();
        // Counted rather than checked on the spot: a failing QCOMPARE returns from the function,
        // and destroying a std::thread that was not joined ends the program.
        if (workersInside.load() != 0) {
            ++caughtInside;
        }
        // The waiter may write both entries only here, between the end of the wait and the
        // reopening of the gate.
        blocks[0] = 0;
        blocks[1] = 0;
        gateOpen.store(true);
    }
    stop.store(true);
    device.join();
    processing.join();
    QCOMPARE(caughtInside, 0);
    QVERIFY(!node.isBusy());
}

void APBaseNodeTest::printNodeParamsWritesEveryLine()
{
    TestSourceNode source(kSampleRate, 2, kBlockDuration);
    TestSinkNode sink(2);
    // Connected to input 1, so the listing has to show a port with no channels next to one with
    // two.
    QCOMPARE(sink.connectSrcNode(&source, 0, 1), APBaseNode::NoError);

    // Has to exist before the print, since it collects the debug messages logged while it is in
    // place.
    const MessageCatcher catcher(QtDebugMsg);
    sink.printNodeParams();
    const QStringList expected = {
        "Input samplerate: 48000", "Output samplerate: 48000", "input frameCount: 2400", "output frameCount: 2400",
        "Input port 0:",           "Channels: 0",              "Input port 1:",          "Channels: 2",
    };
    QCOMPARE(catcher.messages(), expected);
}

void APBaseNodeTest::reconnectInPlaceRefreshesTheNodeBehind_data()
{
    QTest::addColumn<QString>("nodeType");
    QTest::addColumn<int>("sourceRate");

    QTest::newRow("splitter") << "splitter" << kSampleRate;
    QTest::newRow("interleaver") << "interleaver" << kSampleRate;
    // A source rate other than the resampler's target of 48000, so that this row really converts.
    QTest::newRow("resampler") << "resampler" << 44100;
}

// Pins a node behind a splitter, interleaver or resampler that kept reading the freed
// buffers after a new source was connected to it in place.
void APBaseNodeTest::reconnectInPlaceRefreshesTheNodeBehind()
{
    QFETCH(QString, nodeType);
    QFETCH(int, sourceRate);

    AudioProcessor processor(kBlockDuration);
    auto* stereo = processor.createNode<TestSourceNode>(sourceRate, 2, QStringLiteral("stereo"));
    auto* mono = processor.createNode<TestSourceNode>(sourceRate, 1, QStringLiteral("mono"));
    APBaseNode* node = nullptr;
    if (nodeType == QLatin1String("splitter")) {
        node = processor.createNode<APSplitterNode>(1, QStringLiteral("node"));
    } else if (nodeType == QLatin1String("interleaver")) {
        node = processor.createNode<APInterleaverNode>(QStringLiteral("node"));
    } else {
        node = processor.createNode<APResamplerNode>(kSampleRate, QStringLiteral("node"));
    }
    auto* sink = processor.createNode<RefreshedSinkNode>(QStringLiteral("sink"));
    // The order is the point: the sink is connected while the node still carries two channels, so
    // its input holds pointers that the next change makes stale.
    QCOMPARE(processor.connectNodes(stereo, 0, node, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(node, 0, sink, 0), AudioProcessor::NoError);

    // Replaces the source on an input already in use. The link from the node to the sink is not
    // made again, so the sink learns of the new buffers only through the refresh.
    QCOMPARE(processor.connectNodes(mono, 0, node, 0), AudioProcessor::NoError);
    const APBaseNode::OutputPort* out = node->getOutputPort(0);
    const APBaseNode::InputPort* in = sink->getInputPort(0);
    // Checked by number first; otherwise two ports that both still had two channels would pass the
    // comparison below.
    QCOMPARE(out->channelCount, 1);
    QCOMPARE(in->channelCount, out->channelCount);
    QVERIFY(in->channelPointers == out->channelPointers);
}

// Blocks stand for a 0 ms timer on a thread of their own: the held thread starts none while the
// caller's work runs, and a change nested in that work runs at once instead of waiting for
// the thread it holds.
void APBaseNodeTest::aHeldThreadRunsNoBlockWhileTheWorkRuns()
{
    QThread thread;
    // Only stands for the thread it lives in: the hold and the nested calls are given this object.
    QObject home;
    QTimer ticker;
    ticker.setInterval(0);
    std::atomic<int> blocks{0};
    std::atomic<bool> isInBlock{false};
    connect(
        &ticker, &QTimer::timeout, &home,
        [&blocks, &isInBlock] {
            // The flag is up for the whole block and the count rises before it drops, so a block
            // during the hold shows in one or the other.
            isInBlock = true;
            QThread::usleep(200);
            ++blocks;
            isInBlock = false;
        },
        Qt::DirectConnection);
    // Both objects move before the thread starts. The timer can be started only from its own
    // thread, hence the queued call that follows.
    home.moveToThread(&thread);
    ticker.moveToThread(&thread);
    thread.start();
    QMetaObject::invokeMethod(&ticker, [&ticker] { ticker.start(); });
    // Makes sure that blocks are really coming before the first hold, since an idle thread would
    // prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(blocks.load() > 10, 10000);
    for (int i = 0; i < 50; ++i) {
        bool sawBlock = false;
        bool nestedRan = false;
        bool nestedHoldRan = false;
        APBaseNode::holdBetweenBlocksOf(
            &home,
            [&] {
                // Three probes: the flag at the start, the flag at the end, and the count across a
                // pause of 500 microseconds, long enough for a block of 200 to show.
                const int before = blocks.load();
                sawBlock = isInBlock.load();
                QThread::usleep(500);
                APBaseNode::runBetweenBlocksOf(&home, [&nestedRan] { nestedRan = true; }, {});
                APBaseNode::holdBetweenBlocksOf(&home, [&nestedHoldRan] { nestedHoldRan = true; }, {});
                sawBlock = sawBlock || isInBlock.load() || blocks.load() != before;
            },
            {});
        // The results are read straight after the call, so the hold has to run its work before it
        // returns.
        QVERIFY(!sawBlock);
        QVERIFY(nestedRan);
        QVERIFY(nestedHoldRan);
    }
    QVERIFY(blocks.load() > 10);
    // Blocks until the timer has stopped in its own thread, so that it is no longer running when
    // that thread quits.
    QMetaObject::invokeMethod(&ticker, [&ticker] { ticker.stop(); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

void APBaseNodeTest::holdingAStoppedThreadRunsTheWorkAndARestartPassesTheOldCall()
{
    // The thread has finished but the object still belongs to it, so no event loop is left to
    // answer a hold.
    QThread thread;
    QObject home;
    home.moveToThread(&thread);
    thread.start();
    thread.quit();
    thread.wait();
    bool waitedIdle = false;
    bool ran = false;
    // Without a running thread to hold, the third argument has to be called as well as the work
    // itself.
    APBaseNode::holdBetweenBlocksOf(&home, [&ran] { ran = true; }, [&waitedIdle] { waitedIdle = true; });
    QVERIFY(waitedIdle);
    QVERIFY(ran);
    // Starting the thread again would deliver whatever the first hold had left queued for the
    // object; the second hold must still run its own work.
    thread.start();
    bool ranAgain = false;
    APBaseNode::holdBetweenBlocksOf(&home, [&ranAgain] { ranAgain = true; }, {});
    QVERIFY(ranAgain);
    thread.quit();
    thread.wait();
}

// A Q_OBJECT class declared in a .cpp file needs the .moc include below, or its meta-object is
// missing when linking.
RAVIX_TEST_GUILESS_MAIN(APBaseNodeTest)
#include "APBaseNodeTest.moc"
