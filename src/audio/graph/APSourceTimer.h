#pragma once

#include <atomic>
#include <functional>

#include <QMetaObject>

class QObject;
class QTimer;

// The precise block timer of a source node that clocks its own branch. Created on the GUI
// thread as a child of the node, so it moves to the processing thread with it; started and
// stopped only on that thread. Switched on and off from any thread.
class APSourceTimer
{
public:
    // onThreadFinished runs on the node's thread when that thread ends with the timer on.
    explicit APSourceTimer(QObject* node, std::function<void()> onThreadFinished = nullptr);

    APSourceTimer(const APSourceTimer&) = delete;
    APSourceTimer& operator=(const APSourceTimer&) = delete;

    // The timer's timeout signal is connected to the node's tick by the node.
    QTimer* timer() const { return m_timer; }

    // Queues the start on the node's thread; false when it was already on.
    bool start(int intervalMs);
    // Stops the timer on its own thread, blocking while that thread runs, so that the caller
    // may free what a tick uses right afterwards; false when it was already off.
    bool stop();
    bool isEnabled() const { return m_isEnabled; }

private:
    void startHere(int intervalMs);
    void stopHere();

    // Written by any thread; the timer itself is touched only on the node's thread.
    std::atomic<bool> m_isEnabled{false};
    QTimer* m_timer = nullptr;
    std::function<void()> m_onThreadFinished;
    QMetaObject::Connection m_threadFinishedConnection;
};
