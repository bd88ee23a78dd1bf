#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

#include "audio/graph/APBaseNode.h"
#include "audio/graph/APRenderPlan.h"
#include "core/LastError.h"
#include "platform/ThreadWake.h"

// Owns the nodes of the audio processing graph: creates and names them, hands them to the
// processing thread, connects their ports and clears the graph before a rebuild. Each change
// of the node list gives a new render plan, swapped in between two device periods; a device
// source's requestProcessing wakes the thread for one run of the plan. It lives on the "Audio
// Processor Thread" (which it neither creates nor owns); its operations are called from the
// GUI thread, also while blocks flow: ports change while the processing thread, which every
// block reads them from, is held between two blocks.
class AudioProcessor : public QObject, public LastError
{
    Q_OBJECT

public:
    enum ErrorCode : int {
        NoError = 0,
        PortNotFound = 1,
        ConnectionError = 2,
        ThreadStartFailed = 3,
    };

    explicit AudioProcessor(float blockDuration);
    ~AudioProcessor() override;

    void setBlockDuration(float blockDuration);
    float getBlockDuration() const;

    // Constructs a node with the given arguments, names it, moves it to the processing
    // thread and lists it. A node type that declares
    //     static constexpr bool kTakesBlockDuration = true;
    // (the source nodes), given sample rate and channel count, also gets the processor's
    // block duration after them.
    template<typename Node, typename... Args>
    Node* createNode(Args&&... args);

    ErrorCode connectNodes(APBaseNode* srcNode, int srcPortNum, APBaseNode* dstNode, int dstPortNum);
    // Cuts every node out of the graph, waits until each is idle and destroys them on the
    // processing thread; no node of the previous graph exists afterwards. Called from another
    // thread while the processing thread runs, it stops the thread for the while and starts
    // it again at the priority it had, with real-time scheduling re-applied. A thread that
    // could not be started again is tried again by the next reset.
    void reset();
    void deleteNode(APBaseNode* node);
    void disconnectNode(APBaseNode* node);
    QList<APBaseNode*> getNodes() const;
    // The plan the device periods run now; GUI thread, valid until the graph changes again.
    const APRenderPlan* getRenderPlan() const;

private:
    APBaseNode* adoptNode(APBaseNode* node, const QString& name);
    // GUI thread: a plan of the node list as it stands replaces the running one between two
    // periods; the old one is freed here once no period runs it. Never from inside a period.
    void publishRenderPlan();
    // Processing thread, from the wake: one device period with the current plan.
    void runDevicePeriod();
    void cutConnections(APBaseNode* node);
    // Runs a change of ports on the caller's thread while the processing thread is held between
    // two blocks (directly while that thread is stopped, once no node is busy), so that no
    // block reads a port half changed and a node's connection sets up its objects on the
    // thread they belong to.
    void changeBetweenBlocks(const std::function<void()>& change);
    // Destroys idle, unconnected nodes on the thread they live on.
    void destroyNodes(const QList<APBaseNode*>& doomed);

    // GUI thread.
    float blockDuration;
    QList<APBaseNode*> nodes;
    // A reset stopped the thread and could not start it again, at this priority.
    bool isRestartPending = false;
    QThread::Priority pendingPriority = QThread::InheritPriority;

    // Written by the GUI thread, read by the processing thread at the start of a period.
    std::atomic<APRenderPlan*> plan{nullptr};
    // The plan a period runs, null between periods: the GUI thread frees a replaced plan only
    // once it is no longer here. Written by the processing thread.
    std::atomic<APRenderPlan*> runningPlan{nullptr};
    // Woken by the device callbacks; runs the periods on the processing thread.
    ThreadWake periodWake;
};

namespace AudioProcessorDetail {

// A node type that declares kTakesBlockDuration true (the source nodes) and is given its
// sample rate and channel count gets the block duration after them; every other node, and
// a source given more arguments, gets only the arguments given.
template<typename Node, typename = void>
struct TakesBlockDuration : std::false_type {
};

template<typename Node>
struct TakesBlockDuration<Node, std::void_t<decltype(Node::kTakesBlockDuration)>>
    : std::bool_constant<Node::kTakesBlockDuration> {
};

// Splits the trailing node name off the argument pack.
template<typename Node, std::size_t... I, typename Tuple>
Node* constructFromTuple(float blockDuration, Tuple&& args, std::index_sequence<I...>)
{
    if constexpr (TakesBlockDuration<Node>::value && sizeof...(I) == 2) {
        return new Node(std::get<I>(std::forward<Tuple>(args))..., blockDuration);
    } else {
        return new Node(std::get<I>(std::forward<Tuple>(args))...);
    }
}

} // namespace AudioProcessorDetail

template<typename Node, typename... Args>
Node* AudioProcessor::createNode(Args&&... args)
{
    static_assert(sizeof...(Args) >= 1, "createNode needs the node's name as its last argument");
    auto all = std::forward_as_tuple(std::forward<Args>(args)...);
    const QString name = std::get<sizeof...(Args) - 1>(all);
    Node* node = AudioProcessorDetail::constructFromTuple<Node>(blockDuration, std::move(all),
                                                                std::make_index_sequence<sizeof...(Args) - 1>());
    adoptNode(node, name);
    return node;
}
