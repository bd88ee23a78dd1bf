#pragma once

#include <atomic>
#include <cstdint>

#include <QElapsedTimer>
#include <QtGlobal>

#include "audio/graph/APBaseNode.h"
#include "platform/ThreadWake.h"

class QTimer;

// Keeps the graph behind it supplied with blocks. Every block passes unchanged, in place;
// when none has arrived for 500 ms the node clocks itself with blocks of white noise at
// about -90 dBFS until blocks come again, and digital silence that has lasted 500 ms leaves
// as the same noise. Lives on the processing thread with its two timers, owned by the
// AudioProcessor; start, stop and the destructor may be called from another thread.
class APWatchdogNode : public APBaseNode
{
    Q_OBJECT

public:
    APWatchdogNode();
    ~APWatchdogNode() override;

    // Starts the starve count; a second start before stop does nothing.
    void start();
    // Stops both timers; does nothing unless started.
    void stop();
    bool isRunning() const;
    // Never idle: whatever is idle before it, it keeps the graph behind it supplied.
    bool isOutputIdle(int outputPortNum) const override;

    void updateAudioChannelPointers() override;
    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override;

public slots:
    void inSlot(APBaseNode* srcNode, int srcPortNum) override;

private slots:
    void starveSlot();
    void selfClockSlot();

private:
    // Runs work on the node's thread: at once from there, posted from anywhere else.
    template<typename Work>
    void runOnNodeThread(Work work);
    void stopTimers();
    // Processing thread: the starve wake set kStarveMs after starveSince, attached first.
    void armStarveWake();
    void fillWithNoise();

    // Processing thread only. Blocks keep the starve wake at least 250 ms ahead, which costs
    // the thread no wake-up while they come; the self clock is a child of the node, so it
    // moves and dies with it.
    ThreadWake starveWake;
    QTimer* selfClockTimer;

    // Set and cleared by start and stop on whichever thread calls them.
    std::atomic<bool> running{false};

    // Processing thread only. Times are elapsedTimer milliseconds.
    QElapsedTimer elapsedTimer;
    qint64 lastInputTime = 0;
    qint64 lastSoundTime = 0;
    // The last block, or start(): the starve time is counted from there.
    qint64 starveSince = 0;
    // When the starve wake is set to fire, or -1 while it is not set.
    qint64 starveWakeDueMs = -1;
    // xorshift state: glibc's rand() takes a global lock, which the processing thread must
    // not wait on.
    std::uint32_t noiseState;
};
