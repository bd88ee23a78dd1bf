#pragma once

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include <QList>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include "ProcessingThread.h"
#include "TestNodes.h"

namespace GraphTest {

// Sets every sample of one output channel of a test source, which then keeps the value
// until a node downstream works on it in place.
inline void fillChannel(APBaseNode* source, int channel, float value, int port = 0)
{
    float* samples = source->getOutputPort(port)->channelPointers[static_cast<size_t>(channel)];
    std::fill_n(samples, source->getNodeParams().outputFrameCount, value);
}

// A sink that keeps what the blocks reaching it looked like: the last block whole, and the
// distinct first-sample rows (one value per channel it read) with the number of blocks.
// Blocks whose channels are not constant are counted, since every source here is.
class SnapshotSinkNode : public APBaseNode
{
    Q_OBJECT

public:
    SnapshotSinkNode() { setPortCounts(1, 0); }
    ~SnapshotSinkNode() override { waitWhileBusy(); }

    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override
    {
        return acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::NonInterleaved);
    }

    void updateAudioChannelPointers() override { refreshInputPointers(); }

    void inSlot(APBaseNode* srcNode, int srcPortNum) override
    {
        BusyScope scope(this);
        const InputPort* in = acceptedInput(srcNode, srcPortNum);
        if (!in) {
            return;
        }
        const int frameCount = nodeParams.inputFrameCount;
        std::vector<std::vector<float>> block;
        std::vector<float> firstSamples;
        bool isConstant = true;
        // The pointer vector, not the channel count: a refresh changes only the pointers.
        for (float* channel : in->channelPointers) {
            block.emplace_back(channel, channel + frameCount);
            firstSamples.push_back(channel[0]);
            isConstant = isConstant && std::all_of(channel, channel + frameCount,
                                                   [&](float sample) { return sample == channel[0]; });
        }
        const std::lock_guard<std::mutex> lock(mutex);
        lastBlock = std::move(block);
        rows.insert(firstSamples);
        ++blockCount;
        if (!isConstant) {
            ++mixedBlockCount;
        }
    }

    std::vector<std::vector<float>> getLastBlock() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return lastBlock;
    }
    std::set<std::vector<float>> getRows() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return rows;
    }
    int getBlockCount() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return blockCount;
    }
    int getMixedBlockCount() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return mixedBlockCount;
    }
    std::vector<float*> inputPointers() { return getInputPort(0)->channelPointers; }

private:
    mutable std::mutex mutex;
    std::vector<std::vector<float>> lastBlock;
    std::set<std::vector<float>> rows;
    int blockCount = 0;
    int mixedBlockCount = 0;
};

// Pushes a block from each chosen source whenever the processing thread is free, from a
// timer on that thread, so that calls from the test thread land between blocks. Stops at
// the latest when destroyed, which must come before the thread's end.
class BlockPump
{
public:
    BlockPump(ProcessingThread& processing, const QList<TestSourceNode*>& sources)
        : worker(processing.worker)
        , context(&processing.processor)
    {
        QMetaObject::invokeMethod(
            context,
            [this, sources] {
                timer = new QTimer;
                timer->setInterval(0);
                QObject::connect(timer, &QTimer::timeout, [sources] {
                    for (TestSourceNode* source : sources) {
                        source->emitBlock(0);
                    }
                });
                timer->start();
            },
            Qt::BlockingQueuedConnection);
    }

    ~BlockPump() { stop(); }

    BlockPump(const BlockPump&) = delete;
    BlockPump& operator=(const BlockPump&) = delete;

    void stop()
    {
        if (!worker.isRunning()) {
            return;
        }
        QMetaObject::invokeMethod(
            context,
            [this] {
                delete timer;
                timer = nullptr;
            },
            Qt::BlockingQueuedConnection);
    }

private:
    QThread& worker;
    QObject* context;
    // Lives on the worker.
    QTimer* timer = nullptr;
};

} // namespace GraphTest
