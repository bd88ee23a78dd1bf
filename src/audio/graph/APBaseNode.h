#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

#include <QObject>
#include <QString>

#include "core/LastError.h"

class AudioDebugWriter;

// Base of every node of the audio processing graph. Blocks of 32-bit floats are pushed from
// node to node: a node that finished a block on an output hands it on with sendBlock, which
// calls inSlot of the node connected there directly, before it returns, and that node reads
// the upstream buffers in place; outSignal then tells any observer outside the graph. Nodes
// live on the "Audio Processor Thread" and are owned by the AudioProcessor, which connects them
// while that thread is held between two blocks.
class APBaseNode : public QObject, public LastError
{
    Q_OBJECT

public:
    enum ErrorCode : int {
        NoError = 0,
        NotSupported = 1,
        PortNotFound = 3,
        WrongChannelFormat = 4,
        NotConnected = 5,
        ChannelMismatch = 6,
        FileOpenFailed = 7,
        FileWriteFailed = 8,
        PresetNotFound = 9,
        DuplicateChannel = 10,
        ResamplerInitFailed = 11,
        ResamplingFailed = 12,
    };

    struct NodeParams {
        int inputPortCount = 0;
        int outputPortCount = 0;
        float blockDuration = 0.0f;
        int inputSampleRate = 0;
        int outputSampleRate = 0;
        int inputFrameCount = 0;
        int outputFrameCount = 0;
    };

    // One end of a connection. In an input port the peer is the source and the pointers are
    // a copy of its output's (owned upstream); in an output port the peer is the destination
    // and the pointers are what it reads.
    struct Port {
        int peerPortNum = 0;
        int channelCount = 0;
        bool interleaved = false;
        bool connected = false;
        APBaseNode* peerNode = nullptr;
        std::vector<float*> channelPointers;
    };
    using InputPort = Port;
    using OutputPort = Port;

    // Which channel format a node accepts on an input.
    enum class ChannelFormat { Any, NonInterleaved, Interleaved };

    APBaseNode();
    ~APBaseNode() override;

    InputPort* getInputPort(int portNum);
    OutputPort* getOutputPort(int portNum);
    NodeParams getNodeParams() const;

    void setName(const QString& name);
    QString getName() const;
    void setConnected(bool connected);
    bool isConnected() const;
    // Clears the connected flag of every port; peers, pointers and channel data stay.
    void resetPortConnections();

    // Returns once no thread works in the node, polling every millisecond without a limit.
    void waitWhileBusy();
    bool isBusy() const;
    void printNodeParams();

    // The source frame count of one block: sample rate × block duration, computed in float
    // and rounded half away from zero. Every source node uses it, and the audio devices size
    // their buffers with it so one device buffer is one block.
    static int sourceFrameCount(int sampleRate, float blockDuration);

    // Marks a thread as working in the node for its lifetime. Every inSlot, device-side
    // write and producing operation holds one, so a reset or a destructor never frees what
    // a running block still reads. Several threads may hold one at once.
    class BusyScope
    {
    public:
        explicit BusyScope(APBaseNode* node);
        ~BusyScope();
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        APBaseNode* node;
    };

    // Runs work on home's thread between two blocks: a blocking queued call from another
    // thread, a direct call on home's own thread, or, while that thread is stopped, a direct
    // call after waitIdle (a block another thread started may still be inside). Every block of
    // the graph starts from an event of that thread and runs to its end there, so no block
    // sees the work half done. The caller must not be a thread home's thread waits for.
    static void runBetweenBlocksOf(QObject* home, const std::function<void()>& work,
                                   const std::function<void()>& waitIdle);

    // Holds home's thread between two blocks while work runs on the caller's thread, for
    // changes that must run there: a node's connection may set up objects that belong to the
    // caller's thread (a plug-in's host and its timers). Meanwhile no block of that thread
    // runs, and a runBetweenBlocksOf for it from inside work runs directly; any other blocking
    // call to it from inside work (a source timer's stop, a node deleted there) would wait for
    // ever, so work must not make one. Falls back to runBetweenBlocksOf's direct paths where
    // that thread is the caller's or is stopped.
    static void holdBetweenBlocksOf(QObject* home, const std::function<void()>& work,
                                    const std::function<void()>& waitIdle);

    // Refreshes the pointers read from upstream and passes the refresh downstream; a pure
    // source keeps this empty base.
    virtual void updateAudioChannelPointers();
    // Accepts output srcPortNum of srcNode on input dstPortNum. The base takes no input and
    // refuses with NotSupported without recording anything.
    virtual ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum);
    // True for a node that only reads its input buffers, and only while its inSlot runs: it
    // neither writes into them nor hands them on as its output. A splitter gives such a
    // reader its own input instead of a copy. False unless a node says otherwise.
    virtual bool readsInputOnly() const;
    // Where this node would take the next block of its input from output srcPortNum of
    // srcNode as it stands, so that the source writes the block there instead of into its own
    // output buffer and the node needs no copy: sampleCount floats, or nullptr to copy as
    // usual (the base always). Processing thread; the source asks right before it emits the
    // block and writes nothing else there.
    virtual float* storageForNextBlock(APBaseNode* srcNode, int srcPortNum, std::size_t sampleCount);
    // Whether the node reads the blocks arriving on input inputPortNum as it is set up now:
    // false for an input it ignores (a mux's unselected inputs), which a splitter in front
    // then spares its copy. Processing thread, during a block; true unless a node says
    // otherwise.
    virtual bool readsBlocksOn(int inputPortNum) const;
    // Whether output outputPortNum sends no blocks as things stand: a source that plays
    // nothing (a stopped deck, a Link source without a contributor), or a node every source
    // of which is idle. A node that joins inputs hears an idle input as silence instead of
    // waiting for its block. Processing thread, during a block; a source says so itself, any
    // other node asks its sources unless it says otherwise.
    virtual bool isOutputIdle(int outputPortNum) const;

signals:
    void outSignal(APBaseNode* srcNode, int srcPortNum);

public slots:
    virtual void inSlot(APBaseNode* srcNode, int srcPortNum);

protected:
    // A node's own checks of a source, run after the shared ones and before anything
    // changes: NoError to accept it, or the code of the refusal it recorded.
    using SourceCheck = std::function<ErrorCode(const OutputPort& source, const NodeParams& upstream)>;

    // The steps of connectSrcNode up to the node's own buffers: the input port and the
    // source port exist, the channel format fits, check (when given) accepts the source;
    // then the source's output names this node, the block duration, input rate and frame
    // count come from upstream, the output keeps rate and frame count (a resampling node sets
    // its own afterwards), and the input port copies the source port. Nothing changes when
    // it fails; the refusal is recorded.
    ErrorCode acceptSource(APBaseNode* srcNode, int srcPortNum, int dstPortNum, ChannelFormat format,
                           const SourceCheck& check = nullptr);

    // The filter every inSlot applies before it processes: the input port that the emitted
    // output names, when that output really feeds this node and the input names it back;
    // nullptr for an emission meant for another node.
    InputPort* acceptedInput(APBaseNode* srcNode, int srcPortNum);

    // The steps of an updateAudioChannelPointers override: false (and "Node is not
    // connected" recorded) for an unconnected node, otherwise every input copies its
    // source's description again, in the same step: pointers, channel count and format,
    // and the block duration, rate and frame count, which the output keeps. A node whose
    // output depends on them brings it up to date before it passes the refresh on with
    // passRefreshDownstream(), which calls every output's peer.
    bool refreshInputPointers();
    void passRefreshDownstream();

    // Hands the block just finished on output outputPortNum to the node connected there, by a
    // direct call of its inSlot, then emits outSignal for observers outside the graph (a
    // meter probe, a test's spy), which costs nothing while none is connected. Processing
    // thread.
    void sendBlock(int outputPortNum);

    // Runs work on the node's thread between two blocks, for operations the GUI thread calls
    // while blocks flow; see runBetweenBlocksOf.
    void runBetweenBlocks(const std::function<void()>& work);

    // Called on the source when acceptSource names a new destination on output
    // outputPortNum, before the destination copies the output's description: a node whose
    // output buffers depend on who reads them points them here. The base does nothing.
    virtual void outputPeerChanged(int outputPortNum);

    // Sets the port counts and sizes the port vectors; for node constructors.
    void setPortCounts(int inputCount, int outputCount);
    // The block duration in whole milliseconds, rounded down: the interval of a node's own
    // block timer.
    int blockIntervalMs() const;

    AudioDebugWriter* debugWriter;
    QString name;
    NodeParams nodeParams;
    // Written by the connections, between two blocks; read by the GUI thread after them.
    bool connected = false;
    std::vector<InputPort> inputPorts;
    std::vector<OutputPort> outputPorts;

private:
    // The checks of acceptSource that need no node of its own: the source's output port, or
    // nullptr with the reason recorded.
    const OutputPort* checkSource(APBaseNode* srcNode, int srcPortNum, int dstPortNum, ChannelFormat format);
    // The upstream's block duration, output rate and frame count as this node's input, and
    // as its output until a resampling node sets its own.
    void takeUpstreamParams(const NodeParams& upstream);
    static void copyDescription(const OutputPort& source, InputPort& in);

    // Written by every thread working in the node, read by whoever waits for it to be idle.
    std::atomic<int> busy{0};
};
