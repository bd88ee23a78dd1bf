/*
 * Runs an AudioProcessor on a real worker QThread and checks how it creates, connects, deletes and
 * resets nodes. QtTest calls init before a test function and cleanup after it, so a test starts
 * with a new processor and a running worker. The tests call the processor from their own thread
 * and use blocking queued calls where code must run on the worker. Node destruction is judged
 * through deletions(), guarded by deletionsMutex(), and the aliveNodes() count, while
 * finishedCount tells whether a reset stopped the worker.
 */
#include <atomic>
#include <ctime>
#include <thread>

#include <pthread.h>
#include <sched.h>

#include <QPointer>
#include <QThread>
#include <QtTest>

#include "RavixTest.h"
#include "RealtimeThreads.h"
#include "TestNodes.h"
#include "ThreadStartRefusal.h"
#include "audio/devices/APFileSinkNode.h"
#include "audio/devices/APFileSourceNode.h"
#include "audio/effects/APCompressorNode.h"
#include "audio/effects/APDuckerNode.h"
#include "audio/effects/APEqualizerNode.h"
#include "audio/effects/APGainNode.h"
#include "audio/effects/APLimiterNode.h"
#include "audio/effects/APVst3FxNode.h"
#include "audio/graph/AudioProcessor.h"
#include "link/APSrtSourceNode.h"
#include "platform/RealtimePriority.h"

using namespace GraphTest;

namespace {

constexpr int kSampleRate = 48000;
// In seconds: at 48000 Hz a block is 2400 frames, at 44100 Hz it is 2205.
constexpr float kBlockDuration = 0.05f;
// Matched as a substring of caught warnings. If the wording of the warning changes, init fails
// where real-time scheduling is refused, because it then counts 0 instead of 1.
const char* const kRealtimeWarning = "Real-time scheduling (SCHED_FIFO) refused";
// What a JACK server started with its defaults gives its clients' process threads.
constexpr int kJackClientPriority = 5;

// The argument must stay below 1000, since nanosleep rejects a nanosecond field of a full second
// or more; 50 ms gives 50000000 ns.
void sleepMilliseconds(long milliseconds)
{
    const timespec pause{0, milliseconds * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

// Shared by the processing thread and the device thread of the busy-block test. The flags are
// atomic because both threads use them at once; cpu is plain because it is set before either
// thread sees it.
struct DeviceTurn {
    int cpu = 0;
    std::atomic<bool> processingBusy{false};
    std::atomic<bool> processingDone{false};
    std::atomic<bool> ranDuringTheBlock{false};
};

} // namespace

class AudioProcessorTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void createNodeNamesMovesAndListsTheNode();
    void createNodeTakesEveryNodeType();
    void connectNodesRefusesWhatTheDestinationCannotTake();
    void resetFromGuiThreadRestartsTheThread();
    void resetOnTheProcessingThreadKeepsItRunning();
    void resetOnStoppedThreadLeavesItStopped();
    void resetKeepsTimeCriticalAndRealtimeScheduling();
    void resetThatCannotStartTheThreadAgainReturns();
    void busyProcessingThreadLeavesTheDeviceThreadItsTurn();
    void resetDestroysTheDroppedNodesOnTheProcessingThread();
    void resetWaitsForADeviceThreadInsideANode();
    void rebuildsLeaveNoNodesBehind();
    void deleteNodeKeepsConnectedNodes();

private:
    // The thread id the processing thread reports; also proves it runs its event loop.
    bool runsRealtime();
    void buildSmallGraph();

    QThread* worker = nullptr;
    AudioProcessor* processor = nullptr;
    // Written on the worker inside a blocking call and read by the test thread after that call
    // returns, so it needs no atomic.
    bool realtimeGranted = false;
    std::atomic<int> finishedCount{0};
};

void AudioProcessorTest::init()
{
    {
        // Nodes are recorded from whichever thread destroys them, so the list is touched under its
        // mutex. Clearing it keeps records of an earlier test out of the counts.
        const std::lock_guard<std::mutex> lock(deletionsMutex());
        deletions().clear();
    }
    finishedCount.store(0);
    worker = new QThread;
    worker->setObjectName(QStringLiteral("Audio Processor Thread"));
    // The direct connection counts on the finishing thread itself, before wait() returns. A queued
    // one would need the test thread's event loop, and the checks right after a reset would read
    // an old count.
    connect(worker, &QThread::finished, worker, [this] { ++finishedCount; }, Qt::DirectConnection);
    processor = new AudioProcessor(kBlockDuration);
    processor->moveToThread(worker);
    worker->start(QThread::TimeCriticalPriority);
    // As the main window does after starting the thread.
    const MessageCatcher catcher(QtWarningMsg);
    // Scheduling belongs to the thread that asks for it, so the request has to run on the worker.
    // Blocking makes realtimeGranted valid for the next line.
    QMetaObject::invokeMethod(
        processor, [this] { realtimeGranted = RealtimePriority::applyToCurrentThread(); },
        Qt::BlockingQueuedConnection);
    QCOMPARE(catcher.messages().filter(QLatin1String(kRealtimeWarning)).size(), realtimeGranted ? 0 : 1);
}

void AudioProcessorTest::cleanup()
{
    // The processor lives on the worker, so the thread must have ended before it is deleted from
    // here. The final count then shows that nodes a test left in the processor went with it.
    worker->quit();
    worker->wait();
    delete processor;
    processor = nullptr;
    delete worker;
    worker = nullptr;
    QCOMPARE(aliveNodes().load(), 0);
}

// The answer comes from the worker's event loop, so a call that returns also proves the loop runs.
// Call it only while the worker runs, since the blocking call would otherwise wait without end.
bool AudioProcessorTest::runsRealtime()
{
    bool realtime = false;
    QMetaObject::invokeMethod(
        processor, [&realtime] { realtime = RealtimePriority::isCurrentThreadRealtime(); },
        Qt::BlockingQueuedConnection);
    return realtime;
}

// Lists source, sinkA and sinkB in that order, and tests rely on both the order and the count of
// three. Input 0 of sinkB stays free. A failed QCOMPARE here leaves only this helper, not the test
// that called it.
void AudioProcessorTest::buildSmallGraph()
{
    auto* source = processor->createNode<TwoOutputSourceNode>(kSampleRate, 2, QStringLiteral("source"));
    auto* sinkA = processor->createNode<TestSinkNode>(QStringLiteral("sinkA"));
    auto* sinkB = processor->createNode<TestSinkNode>(2, QStringLiteral("sinkB"));
    QCOMPARE(processor->connectNodes(source, 0, sinkA, 0), AudioProcessor::NoError);
    QCOMPARE(processor->connectNodes(source, 1, sinkB, 1), AudioProcessor::NoError);
}

void AudioProcessorTest::createNodeNamesMovesAndListsTheNode()
{
    processor->setBlockDuration(0.02f);
    auto* source = processor->createNode<TestSourceNode>(44100, 2, QStringLiteral("input1"));
    auto* sink = processor->createNode<TestSinkNode>(3, QStringLiteral("mixer"));
    auto* unnamed = processor->createNode<TestSinkNode>(QString());

    QCOMPARE(processor->getNodes(), (QList<APBaseNode*>{source, sink, unnamed}));
    QCOMPARE(source->getName(), QStringLiteral("input1"));
    QCOMPARE(sink->getName(), QStringLiteral("mixer"));
    QVERIFY(unnamed->getName().isEmpty());
    for (APBaseNode* node : processor->getNodes()) {
        // The nodes are created from the test thread yet must belong to the worker. Qt refuses to
        // move an object that has a parent, hence the check for none.
        QVERIFY(node->thread() == worker);
        QVERIFY(node->parent() == nullptr);
    }
    // A source gets the block duration the processor had when it was created.
    QCOMPARE(source->getNodeParams().blockDuration, 0.02f);
    // 44100 Hz times 0.02 s is 882 frames.
    QCOMPARE(source->getNodeParams().outputFrameCount, 882);
    QCOMPARE(sink->getNodeParams().inputPortCount, 3);
}

void AudioProcessorTest::createNodeTakesEveryNodeType()
{
    const QList<APBaseNode*> created = {
        processor->createNode<APFileSourceNode>(44100, 2, QStringLiteral("deckA")),
        processor->createNode<APSrtSourceNode>(48000, 2, QStringLiteral("link")),
        processor->createNode<APFileSinkNode>(QStringLiteral("/tmp/unused.raw"), QStringLiteral("fileSink")),
        processor->createNode<APGainNode>(QStringLiteral("gain")),
        processor->createNode<APEqualizerNode>(QStringLiteral("eq")),
        processor->createNode<APCompressorNode>(QStringLiteral("comp")),
        processor->createNode<APLimiterNode>(QStringLiteral("lim")),
        processor->createNode<APDuckerNode>(QStringLiteral("ducker")),
        processor->createNode<APVst3FxNode>(QStringLiteral("vst3")),
    };
    // Same order as created, because the loop below compares the two by index.
    const QStringList names = {"deckA", "link", "fileSink", "gain", "eq", "comp", "lim", "ducker", "vst3"};
    QCOMPARE(processor->getNodes(), created);
    for (int i = 0; i < created.size(); ++i) {
        QCOMPARE(created.at(i)->getName(), names.at(i));
        QVERIFY(created.at(i)->thread() == worker);
    }
    // Sources are given the processor's block duration.
    QCOMPARE(created.at(0)->getNodeParams().outputFrameCount, 2205);
    QCOMPARE(created.at(1)->getNodeParams().blockDuration, kBlockDuration);
    processor->reset();
    QVERIFY(processor->getNodes().isEmpty());
}

void AudioProcessorTest::connectNodesRefusesWhatTheDestinationCannotTake()
{
    auto* source = processor->createNode<TestSourceNode>(kSampleRate, 2, QStringLiteral("source"));
    auto* sink = processor->createNode<TestSinkNode>(QStringLiteral("sink"));

    // Must be set before the call that logs it; QtTest also fails the test if the message does not
    // arrive.
    QTest::ignoreMessage(QtCriticalMsg, "AudioProcessor::connectNodes: Could not connect port 0 to port 1");
    QCOMPARE(processor->connectNodes(source, 0, sink, 1), AudioProcessor::PortNotFound);
    QCOMPARE(processor->getLastErrorCode(), 1);
    QVERIFY(processor->getLastErrorMessage().endsWith(QLatin1String("Could not connect port 0 to port 1")));
    // A refusal must leave neither side half connected.
    QVERIFY(!sink->isConnected());
    QVERIFY(!source->isConnected());

    // A destination without inputs refuses by itself; the processor adds nothing.
    auto* otherSource = processor->createNode<TestSourceNode>(kSampleRate, 2, QStringLiteral("other"));
    // A copy taken before the call, so the check shows that the second refusal left the earlier
    // port message in place.
    const LastError before = processor->getLastError();
    QCOMPARE(processor->connectNodes(source, 0, otherSource, 0), AudioProcessor::ConnectionError);
    QCOMPARE(processor->getLastErrorMessage(), before.getLastErrorMessage());
    QVERIFY(otherSource->getLastErrorMessage().isEmpty());
    QVERIFY(!source->isConnected());
    QVERIFY(source->getOutputPort(0)->peerNode == nullptr);

    // The same output port connects after two refusals, so neither left anything behind that
    // blocks it.
    QCOMPARE(processor->connectNodes(source, 0, sink, 0), AudioProcessor::NoError);
    QVERIFY(source->isConnected() && sink->isConnected());
    QVERIFY(source->getOutputPort(0)->connected && sink->getInputPort(0)->connected);
}

void AudioProcessorTest::resetFromGuiThreadRestartsTheThread()
{
    buildSmallGraph();
    processor->reset();
    // Exactly one finish: the reset ended the worker once, and the run that followed is still
    // going.
    QCOMPARE(finishedCount.load(), 1);
    QVERIFY(worker->isRunning());
    QVERIFY(processor->getNodes().isEmpty());
    // The restarted thread runs queued calls again.
    runsRealtime();
}

void AudioProcessorTest::resetOnTheProcessingThreadKeepsItRunning()
{
    buildSmallGraph();
    QMetaObject::invokeMethod(processor, [this] { processor->reset(); }, Qt::BlockingQueuedConnection);
    // A thread cannot wait for its own end, so a reset called on the worker must clear the nodes
    // without stopping it.
    QCOMPARE(finishedCount.load(), 0);
    QVERIFY(worker->isRunning());
    QVERIFY(processor->getNodes().isEmpty());
    QCOMPARE(aliveNodes().load(), 0);
}

void AudioProcessorTest::resetOnStoppedThreadLeavesItStopped()
{
    buildSmallGraph();
    worker->quit();
    worker->wait();
    processor->reset();
    QVERIFY(worker->isFinished());
    QVERIFY(!worker->isRunning());
    // The single finish comes from the quit above. The reset neither starts the worker nor needs
    // its event loop to destroy the nodes.
    QCOMPARE(finishedCount.load(), 1);
    QVERIFY(processor->getNodes().isEmpty());
    QCOMPARE(aliveNodes().load(), 0);
}

void AudioProcessorTest::resetKeepsTimeCriticalAndRealtimeScheduling()
{
    QCOMPARE(runsRealtime(), realtimeGranted);
    // Installed after init has started the worker, so it catches just the warnings of the restart.
    const MessageCatcher catcher(QtWarningMsg);
    processor->reset();
    QCOMPARE(worker->priority(), QThread::TimeCriticalPriority);
    if (realtimeGranted) {
        // The restart creates a new system thread, which does not keep the old one's granted
        // scheduling; it has to be applied again.
        QVERIFY2(runsRealtime(), "the restarted thread lost its real-time scheduling");
        QVERIFY(catcher.messages().filter(QLatin1String(kRealtimeWarning)).isEmpty());
    } else {
        // Refused (an unprivileged user): one warning per start, and the thread runs on.
        QCOMPARE(catcher.messages().filter(QLatin1String(kRealtimeWarning)).size(), 1);
        QVERIFY(!runsRealtime());
    }
}

void AudioProcessorTest::resetThatCannotStartTheThreadAgainReturns()
{
    // Pins a rebuild or a close at the limit of threads waiting for ever on a processing
    // thread that never started again.
    buildSmallGraph();
    {
        // Thread starts are refused until the end of this block, so the reset can stop the worker
        // but not start it again.
        const RavixTest::ThreadStartRefusal refusal;
        QVERIFY(refusal.isSet());
        QTest::ignoreMessage(QtCriticalMsg, "AudioProcessor::reset: The processing thread could not be started again");
        processor->reset();
    }
    QVERIFY(!worker->isRunning());
    QCOMPARE(processor->getLastErrorCode(), int(AudioProcessor::ThreadStartFailed));
    QVERIFY(processor->getNodes().isEmpty());
    QCOMPARE(aliveNodes().load(), 0);

    // Once threads start again, the next reset starts it at the priority it had.
    const MessageCatcher catcher(QtWarningMsg);
    // The worker is stopped here too, but by a reset that failed to restart it, so this reset must
    // start it. A worker stopped by its owner stays stopped, as
    // resetOnStoppedThreadLeavesItStopped checks.
    processor->reset();
    QVERIFY(worker->isRunning());
    QCOMPARE(worker->priority(), QThread::TimeCriticalPriority);
    QCOMPARE(runsRealtime(), realtimeGranted);
}

// A device callback must never wait for the graph: on one CPU, a JACK client's process thread
// that wakes while the processing thread computes a long block runs at once.
void AudioProcessorTest::busyProcessingThreadLeavesTheDeviceThreadItsTurn()
{
    if (!realtimeGranted) {
        QSKIP("real-time scheduling is not allowed here");
    }
    DeviceTurn turn;
    // Both threads are pinned to this CPU; on separate ones they would not compete and the test
    // would prove nothing.
    turn.cpu = RavixTest::firstAllowedCpu();
    // Polls with sleeps, so that it leaves the CPU to the block until the block has begun.
    pthread_t device{};
    const bool created = RavixTest::startPinnedThread(
        &device,
        [](void* context) -> void* {
            auto* t = static_cast<DeviceTurn*>(context);
            // At most 5000 sleeps of 1 ms, so the thread ends and can be joined even if the block
            // never begins.
            for (int i = 0; i < 5000 && !t->processingBusy; ++i) {
                sleepMilliseconds(1);
            }
            // The block lasts 300 ms. Waking 50 ms into it finds processingDone still false if the
            // device thread gets the CPU at once, and true if it had to wait for the block to end.
            sleepMilliseconds(50);
            t->ranDuringTheBlock = !t->processingDone;
            return nullptr;
        },
        &turn, turn.cpu, SCHED_FIFO, kJackClientPriority);
    QVERIFY(created);
    // Called from another thread, this is queued and returns at once, so the test goes on to join
    // the device thread while the block runs.
    QMetaObject::invokeMethod(processor, [&turn] {
        RavixTest::pinCurrentThread(turn.cpu);
        turn.processingBusy = true;
        // Spins rather than sleeps, because a sleeping block would give up the CPU whatever the
        // priorities are.
        RavixTest::spinForSeconds(0.3);
        turn.processingDone = true;
    });
    pthread_join(device, nullptr);
    // The block still uses turn.
    QTRY_VERIFY_WITH_TIMEOUT(turn.processingDone, 5000);
    QVERIFY2(turn.ranDuringTheBlock, "the device thread waited for the processing thread's block");
}

void AudioProcessorTest::resetDestroysTheDroppedNodesOnTheProcessingThread()
{
    buildSmallGraph();
    QList<QPointer<APBaseNode>> former;
    for (APBaseNode* node : processor->getNodes()) {
        former.append(node);
    }
    // An unlisted node wired into the graph outlives the reset and reaches nobody after it.
    auto* outsider = new TestSourceNode(kSampleRate, 2, kBlockDuration);
    // Input 0 of sinkA is already fed by the source, and connecting the outsider to it must still
    // succeed.
    QCOMPARE(processor->connectNodes(outsider, 0, former.at(1), 0), AudioProcessor::NoError);

    const MessageCatcher catcher(QtDebugMsg);
    processor->reset();

    for (const QPointer<APBaseNode>& node : former) {
        QVERIFY(node.isNull());
    }
    QCOMPARE(catcher.messages().filter(QStringLiteral("Delete ")).size(), 3);
    {
        const std::lock_guard<std::mutex> lock(deletionsMutex());
        QCOMPARE(deletions().size(), 3);
        for (const Deletion& deletion : deletions()) {
            // A restart keeps the same QThread object, so the pointer comparison holds whether a
            // node died before or after it.
            QVERIFY2(deletion.thread == worker, qPrintable(deletion.name));
            QVERIFY2(!deletion.wasConnected, qPrintable(deletion.name));
            QVERIFY2(!deletion.wasBusy, qPrintable(deletion.name));
        }
    }
    // Would reach the destroyed sinkA if the reset had left the outsider's output linked to it.
    outsider->emitBlock(0);
    delete outsider;
}

void AudioProcessorTest::resetWaitsForADeviceThreadInsideANode()
{
    auto* source = processor->createNode<TestSourceNode>(kSampleRate, 2, QStringLiteral("input1"));
    std::atomic<bool> inside{false};
    std::atomic<bool> left{false};
    // A device callback still writing into the source while the rebuild begins.
    std::thread device([&] {
        {
            APBaseNode::BusyScope scope(source);
            inside.store(true);
            // Holds the node busy until the reset has already stopped the worker, so the reset
            // must then wait for this scope to close before it destroys the source.
            while (!worker->isFinished()) {
                std::this_thread::yield();
            }
        }
        left.store(true);
    });
    QTRY_VERIFY_WITH_TIMEOUT(inside.load(), 5000);
    processor->reset();
    // Read before join, after which it would be true in any case.
    const bool leftBeforeReturn = left.load();
    device.join();
    QVERIFY(leftBeforeReturn);
    const std::lock_guard<std::mutex> lock(deletionsMutex());
    QCOMPARE(deletions().size(), 1);
    QVERIFY(!deletions().first().wasBusy);
}

void AudioProcessorTest::rebuildsLeaveNoNodesBehind()
{
    for (int rebuild = 0; rebuild < 100; ++rebuild) {
        buildSmallGraph();
        processor->reset();
        // Checked after each round, so a leaked node shows in the round that leaves it.
        QCOMPARE(aliveNodes().load(), 0);
    }
    QVERIFY(worker->isRunning());
}

void AudioProcessorTest::deleteNodeKeepsConnectedNodes()
{
    buildSmallGraph();
    APBaseNode* source = processor->getNodes().first();
    QTest::ignoreMessage(QtCriticalMsg, "AudioProcessor::deleteNode: Tried to delete a node while being connected");
    processor->deleteNode(source);
    // The refusal leaves the node listed and alive, so the list and the live count both stay at
    // three.
    QCOMPARE(processor->getLastErrorCode(), 2);
    QCOMPARE(processor->getNodes().size(), 3);
    QCOMPARE(aliveNodes().load(), 3);

    // An unlisted, unconnected node is simply destroyed.
    QPointer<APBaseNode> outsider = new TestSinkNode;
    // Puts the node on the same thread as the listed ones. The null check below also requires that
    // it is gone by the time deleteNode returns.
    outsider->moveToThread(worker);
    processor->deleteNode(outsider);
    QVERIFY(outsider.isNull());
    QCOMPARE(processor->getNodes().size(), 3);

    // Disconnecting first is what allows the deletion: the same call that was refused above now
    // leaves the two sinks.
    processor->disconnectNode(source);
    QVERIFY(!source->isConnected());
    QVERIFY(!source->getOutputPort(0)->connected);
    processor->deleteNode(source);
    QCOMPARE(processor->getNodes().size(), 2);
    processor->reset();
}

// The Q_OBJECT class is defined in this source, so the moc output is included here, after the
// class.
RAVIX_TEST_GUILESS_MAIN(AudioProcessorTest)
#include "AudioProcessorTest.moc"
