#include "audio/graph/APSourceTimer.h"

#include <utility>

#include <QObject>
#include <QThread>
#include <QTimer>

#include "audio/graph/APSourceClock.h"

APSourceTimer::APSourceTimer(QObject* node, std::function<void()> tick, std::function<void()> onThreadFinished)
    : m_timer(new QTimer(node))
    , m_tick(std::move(tick))
    , m_onThreadFinished(std::move(onThreadFinished))
{
    m_timer->setTimerType(Qt::PreciseTimer);
    // Only the clock's running timer fires; it ticks every source of the clock.
    QObject::connect(m_timer, &QTimer::timeout, m_timer, [this]() {
        if (m_clock) {
            m_clock->tickAll();
        }
    });
}

bool APSourceTimer::start(int intervalMs)
{
    if (m_isEnabled.exchange(true)) {
        return false;
    }
    QMetaObject::invokeMethod(
        m_timer, [this, intervalMs]() { startHere(intervalMs); }, Qt::AutoConnection);
    return true;
}

bool APSourceTimer::stop()
{
    if (!m_isEnabled.exchange(false)) {
        return false;
    }
    QThread* nodeThread = m_timer->thread();
    if (nodeThread == QThread::currentThread()) {
        leaveClock();
    } else if (nodeThread && nodeThread->isRunning()) {
        // A queued stop would let one more tick start on a node that is being freed.
        QMetaObject::invokeMethod(
            m_timer, [this]() { leaveClock(); }, Qt::BlockingQueuedConnection);
    }
    return true;
}

void APSourceTimer::startHere(int intervalMs)
{
    // The start was queued to a thread that had not run yet, and the timer was switched off since.
    if (!m_isEnabled || m_clock) {
        return;
    }
    // A thread that ends leaves its timers behind, and nobody may stop them from another
    // thread afterwards (the processor deletes the nodes of a stopped thread from its own):
    // the ticks stop on this thread as it finishes.
    QObject::disconnect(m_threadFinishedConnection);
    m_threadFinishedConnection = QObject::connect(
        QThread::currentThread(), &QThread::finished, m_timer, [this]() { stopHere(); }, Qt::DirectConnection);
    m_clock = APSourceClock::join(intervalMs, &m_tick, m_timer);
}

void APSourceTimer::stopHere()
{
    m_isEnabled = false;
    leaveClock();
    if (m_onThreadFinished) {
        m_onThreadFinished();
    }
}

void APSourceTimer::leaveClock()
{
    if (m_clock) {
        m_clock->leave(&m_tick);
        m_clock = nullptr;
    }
}
