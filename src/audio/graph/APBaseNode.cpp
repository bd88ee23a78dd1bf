#include "audio/graph/APBaseNode.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <QDebug>
#include <QThread>

#include "core/AudioDebugWriter.h"

namespace {

constexpr unsigned long kBusyPollMs = 1;
// How often a caller waiting for a thread to be held looks whether that thread still runs.
constexpr int kHoldPollMs = 10;

// The thread the calling thread holds between two blocks, while its work runs.
thread_local QThread* t_heldThread = nullptr;

} // namespace

APBaseNode::APBaseNode()
    : QObject(nullptr)
    , debugWriter(AudioDebugWriter::instance())
{
}

APBaseNode::~APBaseNode() = default;

APBaseNode::InputPort* APBaseNode::getInputPort(int portNum)
{
    if (portNum < 0 || portNum >= static_cast<int>(inputPorts.size())) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Input port %1 does not exist").arg(portNum),
                     PortNotFound, LogLevel::Critical);
        return nullptr;
    }
    return &inputPorts[static_cast<size_t>(portNum)];
}

APBaseNode::OutputPort* APBaseNode::getOutputPort(int portNum)
{
    if (portNum < 0 || portNum >= static_cast<int>(outputPorts.size())) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Output port %1 does not exist").arg(portNum),
                     PortNotFound, LogLevel::Critical);
        return nullptr;
    }
    return &outputPorts[static_cast<size_t>(portNum)];
}

APBaseNode::NodeParams APBaseNode::getNodeParams() const
{
    return nodeParams;
}

void APBaseNode::setName(const QString& newName)
{
    name = newName;
}

QString APBaseNode::getName() const
{
    return name;
}

void APBaseNode::setConnected(bool isConnectedNow)
{
    connected = isConnectedNow;
}

bool APBaseNode::isConnected() const
{
    return connected;
}

void APBaseNode::resetPortConnections()
{
    for (InputPort& port : inputPorts) {
        port.connected = false;
    }
    for (OutputPort& port : outputPorts) {
        port.connected = false;
    }
}

void APBaseNode::waitWhileBusy()
{
    while (busy.load() > 0) {
        QThread::msleep(kBusyPollMs);
    }
}

bool APBaseNode::isBusy() const
{
    return busy.load() > 0;
}

void APBaseNode::printNodeParams()
{
    qDebug().noquote() << "Input samplerate:" << nodeParams.inputSampleRate;
    qDebug().noquote() << "Output samplerate:" << nodeParams.outputSampleRate;
    qDebug().noquote() << "input frameCount:" << nodeParams.inputFrameCount;
    qDebug().noquote() << "output frameCount:" << nodeParams.outputFrameCount;
    for (size_t i = 0; i < inputPorts.size(); ++i) {
        qDebug().noquote() << QStringLiteral("Input port %1:").arg(i);
        qDebug().noquote() << QStringLiteral("Channels: %1").arg(inputPorts[i].channelCount);
    }
    for (size_t i = 0; i < outputPorts.size(); ++i) {
        qDebug().noquote() << QStringLiteral("Output port %1:").arg(i);
        qDebug().noquote() << QStringLiteral("Channels: %1").arg(outputPorts[i].channelCount);
    }
}

APBaseNode::BusyScope::BusyScope(APBaseNode* owner)
    : node(owner)
{
    node->busy.fetch_add(1);
}

APBaseNode::BusyScope::~BusyScope()
{
    node->busy.fetch_sub(1);
}

void APBaseNode::updateAudioChannelPointers()
{
}

APBaseNode::ErrorCode APBaseNode::connectSrcNode(APBaseNode* /*srcNode*/, int /*srcPortNum*/, int /*dstPortNum*/)
{
    return NotSupported;
}

void APBaseNode::inSlot(APBaseNode* /*srcNode*/, int /*srcPortNum*/)
{
}

bool APBaseNode::readsInputOnly() const
{
    return false;
}

float* APBaseNode::storageForNextBlock(APBaseNode* /*srcNode*/, int /*srcPortNum*/, std::size_t /*sampleCount*/)
{
    return nullptr;
}

bool APBaseNode::readsBlocksOn(int /*inputPortNum*/) const
{
    return true;
}

bool APBaseNode::isOutputIdle(int /*outputPortNum*/) const
{
    // A pure source delivers unless it says otherwise; a node with sources runs only for them.
    bool hasSource = false;
    for (const InputPort& in : inputPorts) {
        if (!in.connected || !in.peerNode) {
            continue;
        }
        if (!in.peerNode->isOutputIdle(in.peerPortNum)) {
            return false;
        }
        hasSource = true;
    }
    return hasSource;
}

void APBaseNode::outputPeerChanged(int /*outputPortNum*/)
{
}

APBaseNode::ErrorCode APBaseNode::acceptSource(APBaseNode* srcNode, int srcPortNum, int dstPortNum, ChannelFormat format,
                                              const SourceCheck& check)
{
    const OutputPort* source = checkSource(srcNode, srcPortNum, dstPortNum, format);
    if (!source) {
        return static_cast<ErrorCode>(getLastErrorCode());
    }
    const NodeParams upstream = srcNode->getNodeParams();
    if (check) {
        const ErrorCode refusal = check(*source, upstream);
        if (refusal != NoError) {
            return refusal;
        }
    }
    OutputPort* out = srcNode->getOutputPort(srcPortNum);
    out->peerNode = this;
    out->peerPortNum = dstPortNum;
    srcNode->outputPeerChanged(srcPortNum);

    takeUpstreamParams(upstream);
    InputPort& in = inputPorts[static_cast<size_t>(dstPortNum)];
    in.peerNode = srcNode;
    in.peerPortNum = srcPortNum;
    copyDescription(*out, in);
    return NoError;
}

void APBaseNode::takeUpstreamParams(const NodeParams& upstream)
{
    nodeParams.blockDuration = upstream.blockDuration;
    nodeParams.inputSampleRate = upstream.outputSampleRate;
    nodeParams.inputFrameCount = upstream.outputFrameCount;
    nodeParams.outputSampleRate = nodeParams.inputSampleRate;
    nodeParams.outputFrameCount = nodeParams.inputFrameCount;
}

void APBaseNode::copyDescription(const OutputPort& source, InputPort& in)
{
    in.channelCount = source.channelCount;
    in.interleaved = source.interleaved;
    if (&in != &source) {
        in.channelPointers = source.channelPointers;
    }
}

const APBaseNode::OutputPort* APBaseNode::checkSource(APBaseNode* srcNode, int srcPortNum, int dstPortNum,
                                                      ChannelFormat format)
{
    // Spelled out: the const of the return type puts a blank in front of the name that
    // methodName would keep ("APBaseNode::OutputPort* APBaseNode::checkSource").
    const QString caller = QStringLiteral("APBaseNode::checkSource");
    if (dstPortNum < 0 || dstPortNum >= nodeParams.inputPortCount
        || dstPortNum >= static_cast<int>(inputPorts.size())) {
        setLastError(caller + QStringLiteral(": Input port %1 does not exist").arg(dstPortNum),
                     PortNotFound, LogLevel::Critical);
        return nullptr;
    }
    const OutputPort* out = srcNode ? srcNode->getOutputPort(srcPortNum) : nullptr;
    if (!out) {
        setLastError(caller + QStringLiteral(": Could not get source port %1 from source node").arg(srcPortNum),
                     PortNotFound, LogLevel::Critical);
        return nullptr;
    }
    if (format == ChannelFormat::NonInterleaved && out->interleaved) {
        setLastError(caller + QStringLiteral(": The source port must have non-interleaved channel format"),
                     WrongChannelFormat, LogLevel::Critical);
        return nullptr;
    }
    if (format == ChannelFormat::Interleaved && !out->interleaved) {
        setLastError(caller + QStringLiteral(": The source port must have interleaved channel format"),
                     WrongChannelFormat, LogLevel::Critical);
        return nullptr;
    }
    return out;
}

APBaseNode::InputPort* APBaseNode::acceptedInput(APBaseNode* srcNode, int srcPortNum)
{
    if (!srcNode || srcPortNum < 0 || srcPortNum >= static_cast<int>(srcNode->outputPorts.size())) {
        return nullptr;
    }
    const OutputPort& out = srcNode->outputPorts[static_cast<size_t>(srcPortNum)];
    if (out.peerNode != this || out.peerPortNum < 0 || out.peerPortNum >= static_cast<int>(inputPorts.size())) {
        return nullptr;
    }
    InputPort& in = inputPorts[static_cast<size_t>(out.peerPortNum)];
    if (in.peerNode != srcNode || in.peerPortNum != srcPortNum) {
        return nullptr;
    }
    return &in;
}

bool APBaseNode::refreshInputPointers()
{
    if (!connected) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Node is not connected"), NotConnected,
                     LogLevel::Critical);
        return false;
    }
    for (InputPort& in : inputPorts) {
        if (!in.peerNode) {
            continue;
        }
        const OutputPort* out = in.peerNode->getOutputPort(in.peerPortNum);
        if (out) {
            // Pointers alone would leave the count of the input before a switch: a node would
            // read a channel that is no longer there, or announce one too many.
            copyDescription(*out, in);
            takeUpstreamParams(in.peerNode->getNodeParams());
        }
    }
    return true;
}

void APBaseNode::passRefreshDownstream()
{
    for (OutputPort& out : outputPorts) {
        if (out.peerNode) {
            out.peerNode->updateAudioChannelPointers();
        }
    }
}

void APBaseNode::sendBlock(int outputPortNum)
{
    const OutputPort& out = outputPorts[static_cast<size_t>(outputPortNum)];
    // No Qt dispatch per block: the graph's edges are the ports, set while no block flows.
    if (out.connected && out.peerNode) {
        out.peerNode->inSlot(this, outputPortNum);
    }
    emit outSignal(this, outputPortNum);
}

void APBaseNode::runBetweenBlocks(const std::function<void()>& work)
{
    runBetweenBlocksOf(this, work, [this] { waitWhileBusy(); });
}

void APBaseNode::runBetweenBlocksOf(QObject* home, const std::function<void()>& work,
                                    const std::function<void()>& waitIdle)
{
    QThread* homeThread = home->thread();
    // On that thread itself, or while the caller holds it, no block runs beside the caller.
    if (!homeThread || homeThread == QThread::currentThread() || homeThread == t_heldThread) {
        work();
        return;
    }
    // A stopped thread starts no block and would never run a queued call.
    if (!homeThread->isRunning()) {
        if (waitIdle) {
            waitIdle();
        }
        work();
        return;
    }
    // Blocks start from events of that thread and run to their end there, so a queued call
    // runs between two of them.
    QMetaObject::invokeMethod(home, work, Qt::BlockingQueuedConnection);
}

void APBaseNode::holdBetweenBlocksOf(QObject* home, const std::function<void()>& work,
                                     const std::function<void()>& waitIdle)
{
    QThread* homeThread = home->thread();
    if (!homeThread || homeThread == QThread::currentThread() || homeThread == t_heldThread ||
        !homeThread->isRunning()) {
        runBetweenBlocksOf(home, work, waitIdle);
        return;
    }
    // Shared with the held call: it may still be on its way out of the wait when the caller
    // returns, or run only when a stopped thread starts again, and then passes at once. Plain
    // standard primitives, which the thread checkers of the tests see through.
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool isHeld = false;
        bool isReleased = false;
    };
    const auto gate = std::make_shared<Gate>();
    QMetaObject::invokeMethod(
        home,
        [gate] {
            std::unique_lock<std::mutex> lock(gate->mutex);
            gate->isHeld = true;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&gate] { return gate->isReleased; });
        },
        Qt::QueuedConnection);
    bool isHeld = false;
    {
        // A thread that stops meanwhile runs no block, and takes the call only when it starts
        // again.
        std::unique_lock<std::mutex> lock(gate->mutex);
        while (!gate->isHeld && homeThread->isRunning()) {
            gate->changed.wait_for(lock, std::chrono::milliseconds(kHoldPollMs));
        }
        isHeld = gate->isHeld;
    }
    if (!isHeld && waitIdle) {
        waitIdle();
    }
    QThread* const outer = t_heldThread;
    t_heldThread = homeThread;
    work();
    t_heldThread = outer;
    {
        const std::lock_guard<std::mutex> lock(gate->mutex);
        gate->isReleased = true;
    }
    gate->changed.notify_all();
}

void APBaseNode::setPortCounts(int inputCount, int outputCount)
{
    nodeParams.inputPortCount = inputCount;
    nodeParams.outputPortCount = outputCount;
    inputPorts.resize(static_cast<size_t>(qMax(inputCount, 0)));
    outputPorts.resize(static_cast<size_t>(qMax(outputCount, 0)));
}

int APBaseNode::blockIntervalMs() const
{
    return static_cast<int>(nodeParams.blockDuration * 1000.0f);
}

int APBaseNode::sourceFrameCount(int sampleRate, float blockDuration)
{
    return static_cast<int>(std::lround(static_cast<float>(sampleRate) * blockDuration));
}
