#pragma once

#include <atomic>
#include <functional>

#include <QMetaObject>

class APSourceClock;
class QObject;
class QTimer;

// The precise block timer of a source node that clocks its own branch: the node's tick, run
// on the node's thread once per interval. The sources of one thread share one wake-up
// (APSourceClock): only one of their timers runs and ticks them all. Created on the GUI
// thread as a child of the node, so it moves to the processing thread with it; the clock is
// joined and left only on that thread. Switched on and off from any thread.
class APSourceTimer
{
public:
    // tick runs on the node's thread at every interval while on; onThreadFinished runs there
    // when that thread ends with the timer on.
    APSourceTimer(QObject* node, std::function<void()> tick, std::function<void()> onThreadFinished = nullptr);

    APSourceTimer(const APSourceTimer&) = delete;
    APSourceTimer& operator=(const APSourceTimer&) = delete;

    // Queues the start on the node's thread; false when it was already on.
    bool start(int intervalMs);
    // Stops the ticks on their own thread, blocking while that thread runs, so that the caller
    // may free what a tick uses right afterwards; false when it was already off.
    bool stop();
    // From a tick that found its source idle: leaves the clock, so the idle source does not
    // even wake the thread, and starts again at once when isWanted(), asked after the stop,
    // says the source runs again: a start that came after the tick's check found the timer
    // still on and started nothing. Leaving from inside the tick keeps the other sources'
    // pace. The node's thread only.
    template<typename IsWanted>
    void restUnless(int intervalMs, IsWanted isWanted)
    {
        stop();
        if (isWanted()) {
            start(intervalMs);
        }
    }
    bool isEnabled() const { return m_isEnabled; }
    // Whether the ticks have begun: the timer has joined its thread's clock. The node's thread
    // only; a start is queued there, so it follows isEnabled by up to one pass of its loop.
    bool isTicking() const { return m_clock != nullptr; }

private:
    void startHere(int intervalMs);
    void stopHere();
    void leaveClock();

    // Written by any thread.
    std::atomic<bool> m_isEnabled{false};

    // Set at construction; the timer is touched only on the node's thread.
    QTimer* m_timer = nullptr;
    std::function<void()> m_tick;
    std::function<void()> m_onThreadFinished;

    // The node's thread only.
    APSourceClock* m_clock = nullptr;
    QMetaObject::Connection m_threadFinishedConnection;
};
