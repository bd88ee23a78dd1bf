/*
 * Supplies sources and sinks whose activity a test can inspect, and a catcher for log messages. A
 * source owns constant sample buffers and pushes them with emitBlock; a sink checks each arrival
 * with acceptedInput and notes the port and first sample. Construction and destruction also update
 * a live count and a deletion list that outlast the nodes, so a test can look at them after a
 * reset. Those records are static locals of inline functions, shared by all files of one test
 * program, and nothing here clears them between tests.
 */
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include <QDebug>
#include <QStringList>
#include <QThread>

#include "audio/graph/APBaseNode.h"

namespace GraphTest {

// Where and how test nodes were destroyed, for the checks on reset and deleteNode.
struct Deletion {
    QString name;
    QThread* thread;
    bool wasConnected;
    // Taken before the destructor waits, so true means destruction began while the node was still
    // working on a block.
    bool wasBusy;
};

inline std::atomic<int>& aliveNodes()
{
    static std::atomic<int> count{0};
    return count;
}

inline std::mutex& deletionsMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Returns the list without locking it. Hold deletionsMutex() while reading or clearing it if nodes
// may be destroyed on another thread.
inline QList<Deletion>& deletions()
{
    static QList<Deletion> list;
    return list;
}

// A source with outputs of its own buffers: rate, channel count and block duration as a
// source node of the program takes them.
class TestSourceNode : public APBaseNode
{
    Q_OBJECT

public:
    // createNode passes the processor's block duration after rate and channel count.
    static constexpr bool kTakesBlockDuration = true;

    TestSourceNode(int sampleRate, int channelCount, float blockDurationSeconds, int outputCount = 1,
                   bool interleaved = false)
    {
        setPortCounts(0, outputCount);
        nodeParams.blockDuration = blockDurationSeconds;
        nodeParams.inputSampleRate = sampleRate;
        nodeParams.outputSampleRate = sampleRate;
        nodeParams.inputFrameCount = sourceFrameCount(sampleRate, blockDurationSeconds);
        nodeParams.outputFrameCount = nodeParams.inputFrameCount;
        buffers.resize(static_cast<size_t>(outputCount * channelCount));
        for (int port = 0; port < outputCount; ++port) {
            OutputPort& out = outputPorts[static_cast<size_t>(port)];
            out.channelCount = channelCount;
            out.interleaved = interleaved;
            for (int c = 0; c < channelCount; ++c) {
                // Buffers lie port by port: with two channels, port 1 channel 1 uses buffer 3 and
                // starts filled with 11. The distinct values tell a sink which port and channel it
                // received. The output port keeps raw pointers into these buffers, so they must
                // not be reallocated afterwards.
                std::vector<float>& buffer = buffers[static_cast<size_t>(port * channelCount + c)];
                buffer.assign(static_cast<size_t>(nodeParams.outputFrameCount * (interleaved ? channelCount : 1)),
                              float(port * 10 + c));
                out.channelPointers.push_back(buffer.data());
            }
        }
        ++aliveNodes();
        qDebug() << "New TestSourceNode";
    }

    ~TestSourceNode() override
    {
        qDebug() << "Delete TestSourceNode";
        recordDeletion();
        // Comes after the record, which would otherwise never show a busy node, and before the
        // members go, since a block still being sent reads the buffers.
        waitWhileBusy();
        --aliveNodes();
    }

    void emitBlock(int port)
    {
        BusyScope scope(this);
        sendBlock(port);
    }

    // A source that plays nothing says so, as a stopped deck does.
    bool isOutputIdle(int /*outputPortNum*/) const override { return isIdle.load(); }
    // Atomic because a test may switch it while the processing thread asks.
    std::atomic<bool> isIdle{false};

    void recordDeletion()
    {
        const std::lock_guard<std::mutex> lock(deletionsMutex());
        deletions().append({getName(), QThread::currentThread(), isConnected(), isBusy()});
    }

private:
    std::vector<std::vector<float>> buffers;
};

// The same with two outputs, for createNode, which passes a source only rate, channel count
// and block duration.
class TwoOutputSourceNode : public TestSourceNode
{
public:
    TwoOutputSourceNode(int sampleRate, int channelCount, float blockDurationSeconds)
        : TestSourceNode(sampleRate, channelCount, blockDurationSeconds, 2)
    {
    }
};

// A sink that records which input each accepted block arrived on and its first sample.
class TestSinkNode : public APBaseNode
{
    Q_OBJECT

public:
    explicit TestSinkNode(int inputCount = 1, ChannelFormat neededFormat = ChannelFormat::NonInterleaved)
        : format(neededFormat)
    {
        setPortCounts(inputCount, 0);
        ++aliveNodes();
        qDebug() << "New TestSinkNode";
    }

    ~TestSinkNode() override
    {
        qDebug() << "Delete TestSinkNode";
        {
            const std::lock_guard<std::mutex> lock(deletionsMutex());
            deletions().append({getName(), QThread::currentThread(), isConnected(), isBusy()});
        }
        waitWhileBusy();
        --aliveNodes();
    }

    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override
    {
        const ErrorCode result = acceptSource(srcNode, srcPortNum, dstPortNum, format);
        if (result == NoError) {
            nodeParams.outputSampleRate = nodeParams.inputSampleRate;
            nodeParams.outputFrameCount = nodeParams.inputFrameCount;
        }
        return result;
    }

    void inSlot(APBaseNode* srcNode, int srcPortNum) override
    {
        BusyScope scope(this);
        // Counts refused calls too, so slotCalls minus the length of acceptedPorts is the number
        // of blocks turned away.
        ++slotCalls;
        InputPort* in = acceptedInput(srcNode, srcPortNum);
        if (!in) {
            return;
        }
        // acceptedInput returns an element of inputPorts, so the pointer difference is the input's
        // index.
        acceptedPorts.append(int(in - inputPorts.data()));
        // A port without channel pointers is noted as -1, which keeps both lists the same length.
        firstSamples.append(in->channelPointers.empty() ? -1.0f : in->channelPointers.front()[0]);
    }

    // These records have no lock; read them only while no block can arrive on another thread.
    int slotCalls = 0;
    QList<int> acceptedPorts;
    QList<float> firstSamples;

private:
    ChannelFormat format;
};

// Collects the messages of one level while it exists.
class MessageCatcher
{
public:
    // Level and list are reset before the handler is installed, so it starts clean. Both are
    // shared by all catchers, so a second one alive at the same time would discard what the first
    // had caught.
    explicit MessageCatcher(QtMsgType type)
    {
        caughtType() = type;
        caught().clear();
        previous = qInstallMessageHandler(&MessageCatcher::handler);
    }
    ~MessageCatcher() { qInstallMessageHandler(previous); }

    QStringList messages() const
    {
        const std::lock_guard<std::mutex> lock(caughtMutex());
        return caught();
    }

private:
    // Qt takes a plain function pointer, which is why the state is static. Messages of other
    // levels are dropped here, not passed to the previous handler.
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == caughtType()) {
            const std::lock_guard<std::mutex> lock(caughtMutex());
            caught().append(message);
        }
    }
    static QtMsgType& caughtType()
    {
        static QtMsgType type = QtDebugMsg;
        return type;
    }
    static QStringList& caught()
    {
        static QStringList list;
        return list;
    }
    static std::mutex& caughtMutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    QtMessageHandler previous = nullptr;
};

} // namespace GraphTest
