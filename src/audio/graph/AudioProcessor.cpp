#include "audio/graph/AudioProcessor.h"

#include <QThread>

#include "audio/graph/APBufferSourceNode.h"
#include "platform/RealtimePriority.h"

namespace {

// How often a graph change looks whether the period that runs the replaced plan is over.
constexpr unsigned long kPlanPollMicroseconds = 100;

} // namespace

AudioProcessor::AudioProcessor(float blockDurationSeconds)
    : QObject(nullptr)
    , blockDuration(blockDurationSeconds)
    , periodWake([this] { runDevicePeriod(); })
{
    // Queued: it moves with the processor to the processing thread and attaches there when
    // that thread's loop first runs.
    QMetaObject::invokeMethod(
        this, [this] { periodWake.attachToCurrentThread(); }, Qt::QueuedConnection);
    publishRenderPlan();
}

AudioProcessor::~AudioProcessor()
{
    reset();
    QThread* worker = thread();
    if (worker && QThread::currentThread() != worker && worker->isRunning()) {
        QMetaObject::invokeMethod(
            this, [this] { periodWake.detach(); }, Qt::BlockingQueuedConnection);
    }
    delete plan.exchange(nullptr);
}

void AudioProcessor::setBlockDuration(float blockDurationSeconds)
{
    blockDuration = blockDurationSeconds;
}

float AudioProcessor::getBlockDuration() const
{
    return blockDuration;
}

AudioProcessor::ErrorCode AudioProcessor::connectNodes(APBaseNode* srcNode, int srcPortNum, APBaseNode* dstNode,
                                                       int dstPortNum)
{
    // The station engine passes the nodes createNode gave it; a null one is its own mistake.
    Q_ASSERT(srcNode && dstNode);
    if (!srcNode || !dstNode) {
        return ConnectionError;
    }

    // A destination without any input is left to refuse the connection itself, which it
    // does without a message.
    const int inputPortCount = dstNode->getNodeParams().inputPortCount;
    if (inputPortCount > 0 && (dstPortNum < 0 || dstPortNum >= inputPortCount)) {
        setLastError(methodName(Q_FUNC_INFO)
                         + QStringLiteral(": Could not connect port %1 to port %2").arg(srcPortNum).arg(dstPortNum),
                     PortNotFound, LogLevel::Critical);
        return PortNotFound;
    }
    ErrorCode result = NoError;
    changeBetweenBlocks([&] {
        if (dstNode->connectSrcNode(srcNode, srcPortNum, dstPortNum) != APBaseNode::NoError) {
            result = ConnectionError;
            return;
        }
        // The connected output is the edge: the source calls the destination's inSlot through
        // it, without any Qt dispatch per block.
        srcNode->getOutputPort(srcPortNum)->connected = true;
        dstNode->getInputPort(dstPortNum)->connected = true;
        srcNode->setConnected(true);
        dstNode->setConnected(true);
    });
    return result;
}

void AudioProcessor::reset()
{
    QThread* worker = thread();
    bool stoppedWorker = false;
    QThread::Priority priority = QThread::InheritPriority;
    // QThread::isCurrentThread() is newer than Qt 6.4.
    if (worker && QThread::currentThread() != worker && worker->isRunning()) {
        // Read before quit(): the restart keeps the priority the thread was started with
        // instead of inheriting the caller's.
        priority = worker->priority();
        // The loop the wake is attached to ends with the thread.
        QMetaObject::invokeMethod(
            this, [this] { periodWake.detach(); }, Qt::BlockingQueuedConnection);
        worker->quit();
        worker->wait();
        stoppedWorker = true;
    } else if (worker && isRestartPending && !worker->isRunning()) {
        priority = pendingPriority;
        stoppedWorker = true;
    }

    for (APBaseNode* node : std::as_const(nodes)) {
        cutConnections(node);
        node->resetPortConnections();
        node->setConnected(false);
    }
    // A device callback may still be writing into a source node, or a block may still run.
    for (APBaseNode* node : std::as_const(nodes)) {
        node->waitWhileBusy();
    }
    const QList<APBaseNode*> dropped = nodes;
    nodes.clear();
    publishRenderPlan();

    if (stoppedWorker) {
        worker->start(priority);
        // A program at its limit of threads (ulimit -u, a cgroup's pids.max) starts none: a
        // blocking call to the thread would then wait for ever, and the rebuild or the close
        // with it. The graph runs no block until a later reset starts the thread.
        isRestartPending = !worker->isRunning();
        if (isRestartPending) {
            pendingPriority = priority;
            setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": The processing thread could not be started again"),
                         ThreadStartFailed, LogLevel::Critical);
        } else {
            const bool isTimeCritical = priority == QThread::TimeCriticalPriority;
            QMetaObject::invokeMethod(
                this,
                [this, isTimeCritical] {
                    periodWake.attachToCurrentThread();
                    // Time-critical only means something on Linux through a real-time policy,
                    // and a new start runs a new system thread without it.
                    if (isTimeCritical) {
                        RealtimePriority::applyToCurrentThread();
                    }
                },
                Qt::BlockingQueuedConnection);
        }
    }
    destroyNodes(dropped);
}

void AudioProcessor::deleteNode(APBaseNode* node)
{
    if (!node) {
        return;
    }
    if (node->isConnected()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Tried to delete a node while being connected"),
                     ConnectionError, LogLevel::Critical);
        return;
    }
    nodes.removeAll(node);
    publishRenderPlan();
    destroyNodes({node});
}

void AudioProcessor::disconnectNode(APBaseNode* node)
{
    if (!node) {
        return;
    }
    changeBetweenBlocks([this, node] {
        cutConnections(node);
        node->resetPortConnections();
        node->setConnected(false);
    });
}

QList<APBaseNode*> AudioProcessor::getNodes() const
{
    return nodes;
}

const APRenderPlan* AudioProcessor::getRenderPlan() const
{
    return plan.load();
}

void AudioProcessor::publishRenderPlan()
{
    // A graph change made by a block of this processor would wait below for the period that
    // runs it, for ever: the graph changes from another thread.
    const bool isInsidePeriod = QThread::currentThread() == thread() && runningPlan.load() != nullptr;
    Q_ASSERT_X(!isInsidePeriod, "AudioProcessor::publishRenderPlan", "the graph changed from inside a device period");
    APRenderPlan* replaced = plan.exchange(new APRenderPlan(nodes));
    if (isInsidePeriod) {
        // The period on this very stack still runs the replaced plan: it is left, not freed.
        return;
    }
    // A period that took the replaced plan runs it to its end; the next one takes the new plan.
    while (replaced && runningPlan.load() == replaced) {
        QThread::usleep(kPlanPollMicroseconds);
    }
    delete replaced;
    // Requests that came while their source was in no plan yet are run now.
    periodWake.wake();
}

void AudioProcessor::runDevicePeriod()
{
    APRenderPlan* current = plan.load();
    // Announced before it is used; a plan replaced in between is taken again.
    for (;;) {
        runningPlan.store(current);
        APRenderPlan* now = plan.load();
        if (now == current) {
            break;
        }
        current = now;
    }
    if (current) {
        current->runDevicePeriod();
    }
    runningPlan.store(nullptr);
}

APBaseNode* AudioProcessor::adoptNode(APBaseNode* node, const QString& name)
{
    node->setName(name);
    node->moveToThread(thread());
    nodes.append(node);
    if (auto* source = qobject_cast<APBufferSourceNode*>(node)) {
        source->setProcessingWake(&periodWake);
    }
    publishRenderPlan();
    return node;
}

void AudioProcessor::cutConnections(APBaseNode* node)
{
    // The node's own ports are switched off by resetPortConnections. Every port of another node
    // that names it is switched off and forgets it here, at either end of the edge: a node cut
    // out may be deleted next, and no block may call it, wait for its input or ask whether it is
    // idle any more. The far ends its own ports name, listed here or not, and the listed nodes.
    const auto forget = [node](APBaseNode* other) {
        if (!other || other == node) {
            return;
        }
        const APBaseNode::NodeParams params = other->getNodeParams();
        for (int port = 0; port < params.outputPortCount; ++port) {
            APBaseNode::OutputPort* out = other->getOutputPort(port);
            if (out && out->peerNode == node) {
                out->connected = false;
                out->peerNode = nullptr;
            }
        }
        for (int port = 0; port < params.inputPortCount; ++port) {
            APBaseNode::InputPort* in = other->getInputPort(port);
            if (in && in->peerNode == node) {
                in->connected = false;
                in->peerNode = nullptr;
            }
        }
    };
    const APBaseNode::NodeParams params = node->getNodeParams();
    for (int port = 0; port < params.inputPortCount; ++port) {
        const APBaseNode::InputPort* in = node->getInputPort(port);
        forget(in ? in->peerNode : nullptr);
    }
    for (int port = 0; port < params.outputPortCount; ++port) {
        const APBaseNode::OutputPort* out = node->getOutputPort(port);
        forget(out ? out->peerNode : nullptr);
    }
    for (APBaseNode* other : std::as_const(nodes)) {
        forget(other);
    }
}

void AudioProcessor::changeBetweenBlocks(const std::function<void()>& change)
{
    APBaseNode::holdBetweenBlocksOf(this, change, [this] {
        for (APBaseNode* node : std::as_const(nodes)) {
            node->waitWhileBusy();
        }
    });
}

void AudioProcessor::destroyNodes(const QList<APBaseNode*>& doomed)
{
    if (doomed.isEmpty()) {
        return;
    }
    QThread* worker = thread();
    // Nodes are destroyed on the thread their timers and slots run on. A stopped thread runs
    // no queued call, and nothing of the node runs there either, so the caller deletes.
    if (!worker || QThread::currentThread() == worker || !worker->isRunning()) {
        qDeleteAll(doomed);
        return;
    }
    QMetaObject::invokeMethod(
        this, [doomed] { qDeleteAll(doomed); }, Qt::BlockingQueuedConnection);
}
