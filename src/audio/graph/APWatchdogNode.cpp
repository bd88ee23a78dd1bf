#include "audio/graph/APWatchdogNode.h"

#include <algorithm>
#include <cstdint>

#include <QDebug>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace {

// How long the input may stay away, or silent, before noise takes its place.
constexpr qint64 kStarveMs = 500;
// Self-clock period when the block is shorter than a millisecond.
constexpr int kShortestSelfClockMs = 10;
// About -90 dBFS: far below hearing, yet no encoder or server mistakes it for a dead stream.
constexpr float kNoiseAmplitude = 3.16e-5f;
// 2^-31: maps a 32-bit value onto [0, 2).
constexpr float kUnitScale = 1.0f / 2147483648.0f;

} // namespace

APWatchdogNode::APWatchdogNode()
    : starveWake([this] { starveSlot(); })
    , selfClockTimer(new QTimer(this))
    // Any non-zero seed will do; the address keeps two watchdogs from sharing a sequence.
    , noiseState(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this) >> 4) | 1u)
{
    setPortCounts(1, 1);
    qDebug() << "New APWatchdogNode";
    elapsedTimer.start();
    lastInputTime = elapsedTimer.elapsed();
    lastSoundTime = lastInputTime;
    starveSince = lastInputTime;

    selfClockTimer->setTimerType(Qt::PreciseTimer);
    connect(selfClockTimer, &QTimer::timeout, this, &APWatchdogNode::selfClockSlot);
}

APWatchdogNode::~APWatchdogNode()
{
    qDebug() << "Delete APWatchdogNode";
    running = false;
    // Whether started or armed by a block, no timer may fire into a node being destroyed.
    // Timers stop only on their own thread; a stopped thread fires nothing anyway.
    auto release = [this] {
        stopTimers();
        starveWake.detach();
    };
    if (QThread::currentThread() == thread()) {
        release();
    } else if (thread() && thread()->isRunning()) {
        QMetaObject::invokeMethod(selfClockTimer, release, Qt::BlockingQueuedConnection);
    }
    waitWhileBusy();
}

void APWatchdogNode::start()
{
    if (running.exchange(true)) {
        return;
    }
    runOnNodeThread([this] {
        selfClockTimer->stop();
        starveSince = elapsedTimer.elapsed();
        armStarveWake();
    });
}

void APWatchdogNode::stop()
{
    if (!running.exchange(false)) {
        return;
    }
    runOnNodeThread([this] { stopTimers(); });
}

bool APWatchdogNode::isRunning() const
{
    return running;
}

bool APWatchdogNode::isOutputIdle(int /*outputPortNum*/) const
{
    return false;
}

void APWatchdogNode::updateAudioChannelPointers()
{
    if (!refreshInputPointers()) {
        return;
    }
    outputPorts[0].channelCount = inputPorts[0].channelCount;
    outputPorts[0].channelPointers = inputPorts[0].channelPointers;
    passRefreshDownstream();
}

APBaseNode::ErrorCode APWatchdogNode::connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum)
{
    const ErrorCode accepted = acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::NonInterleaved);
    if (accepted != NoError) {
        return accepted;
    }
    // In place: the noise goes into the upstream's buffers and leaves through them.
    const InputPort& in = inputPorts[0];
    OutputPort& out = outputPorts[0];
    out.channelCount = in.channelCount;
    out.interleaved = false;
    out.channelPointers = in.channelPointers;
    return NoError;
}

void APWatchdogNode::inSlot(APBaseNode* srcNode, int srcPortNum)
{
    const BusyScope busyScope(this);
    const InputPort* in = acceptedInput(srcNode, srcPortNum);
    if (!in) {
        return;
    }
    const qint64 now = elapsedTimer.elapsed();
    lastInputTime = now;
    starveSince = now;
    if (selfClockTimer->isActive()) {
        selfClockTimer->stop();
        qDebug() << "self-clocking stopped";
    }
    // Armed by the first block when start() did not. Moving the deadline costs a system call,
    // so a block moves it only once half of it is used up; a wake that comes early finds the
    // input fresh and sets itself for the rest.
    if (starveWakeDueMs < 0 || starveWakeDueMs - now < kStarveMs / 2) {
        armStarveWake();
    }

    const int channelCount = in->channelCount;
    const int frameCount = nodeParams.inputFrameCount;
    for (int c = 0; c < channelCount; ++c) {
        const float* samples = in->channelPointers[static_cast<size_t>(c)];
        for (int f = 0; f < frameCount; ++f) {
            // NaN compares unequal to zero as well, so it counts as sound.
            if (samples[f] != 0.0f) {
                lastSoundTime = now;
                sendBlock(0);
                return;
            }
        }
    }
    if (now - lastSoundTime >= kStarveMs) {
        fillWithNoise();
    }
    sendBlock(0);
}

void APWatchdogNode::starveSlot()
{
    const BusyScope busyScope(this);
    // This wake is spent: the next block sets a new one.
    starveWakeDueMs = -1;
    // Blocks come again while the self clock runs: it stops itself, and each block sets the
    // wake anew.
    if (selfClockTimer->isActive()) {
        return;
    }
    const qint64 now = elapsedTimer.elapsed();
    const qint64 starvedMs = now - starveSince;
    if (starvedMs < kStarveMs) {
        starveWake.wakeAfter(static_cast<int>(kStarveMs - starvedMs));
        starveWakeDueMs = now + (kStarveMs - starvedMs);
        return;
    }
    fillWithNoise();
    sendBlock(0);

    int intervalMs = blockIntervalMs();
    if (intervalMs < 1) {
        intervalMs = kShortestSelfClockMs;
    }
    selfClockTimer->start(intervalMs);
    qDebug() << "self-clocking started";
}

void APWatchdogNode::selfClockSlot()
{
    const BusyScope busyScope(this);
    if (elapsedTimer.elapsed() - lastInputTime < kStarveMs) {
        selfClockTimer->stop();
        return;
    }
    fillWithNoise();
    sendBlock(0);
}

template<typename Work>
void APWatchdogNode::runOnNodeThread(Work work)
{
    if (QThread::currentThread() == thread()) {
        work();
    } else {
        QMetaObject::invokeMethod(this, work, Qt::QueuedConnection);
    }
}

void APWatchdogNode::stopTimers()
{
    starveWake.wakeAfter(0);
    starveWakeDueMs = -1;
    selfClockTimer->stop();
}

void APWatchdogNode::armStarveWake()
{
    // The first arming on the node's thread attaches the wake there; later ones only set it.
    if (!starveWake.isAttached()) {
        starveWake.attachToCurrentThread();
    }
    starveWake.wakeAfter(static_cast<int>(kStarveMs));
    starveWakeDueMs = elapsedTimer.elapsed() + kStarveMs;
}

void APWatchdogNode::fillWithNoise()
{
    const OutputPort& out = outputPorts[0];
    const int channelCount = out.channelCount;
    const int frameCount = nodeParams.outputFrameCount;
    for (int c = 0; c < channelCount; ++c) {
        float* samples = out.channelPointers[static_cast<size_t>(c)];
        for (int f = 0; f < frameCount; ++f) {
            noiseState ^= noiseState << 13;
            noiseState ^= noiseState >> 17;
            noiseState ^= noiseState << 5;
            samples[f] = (float(noiseState) * kUnitScale - 1.0f) * kNoiseAmplitude;
        }
    }
}
