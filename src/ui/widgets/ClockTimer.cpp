#include "ClockTimer.h"

#include <algorithm>

#include "ui/widgets/WidgetClock.h"

ClockTimer::ClockTimer(QObject* parent)
    : QObject(parent)
    , m_clock(WidgetClock::system())
{
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_isSingleShot) {
            // Started again since it was armed: it waits out the rest of the new deadline.
            const qint64 remainingMs = m_deadlineMs - m_clock->elapsedMs();
            if (m_isActive && remainingMs > 0) {
                m_timer.start(static_cast<int>(std::min<qint64>(remainingMs, m_intervalMs)));
                return;
            }
            m_isActive = false;
        }
        emit timeout();
    });
}

void ClockTimer::setClock(WidgetClock* clock)
{
    const bool wasActive = m_isActive;
    stop();
    if (m_clock && !m_clock->isSystemClock()) {
        disconnect(m_clock, &WidgetClock::advancedSignal, this, &ClockTimer::clockAdvancedSlot);
    }
    m_clock = clock ? clock : WidgetClock::system();
    if (!m_clock->isSystemClock()) {
        connect(m_clock, &WidgetClock::advancedSignal, this, &ClockTimer::clockAdvancedSlot);
    }
    if (wasActive) {
        start();
    }
}

void ClockTimer::setInterval(int intervalMs)
{
    m_intervalMs = std::max(0, intervalMs);
    m_timer.setInterval(m_intervalMs);
}

int ClockTimer::interval() const
{
    return m_intervalMs;
}

void ClockTimer::setSingleShot(bool isSingleShot)
{
    m_isSingleShot = isSingleShot;
    m_timer.setSingleShot(isSingleShot);
}

bool ClockTimer::isActive() const
{
    return m_isActive;
}

void ClockTimer::start()
{
    const bool wasRunning = m_isActive && m_timer.isActive();
    m_isActive = true;
    m_deadlineMs = m_clock->elapsedMs() + m_intervalMs;
    if (!m_clock->isSystemClock()) {
        return;
    }
    // A running single-shot timer started again (a meter's no-data timer, at every block)
    // only moves its deadline, which the timeout checks: removing and inserting the timer in
    // the event dispatcher each time would cost the GUI thread more than the check.
    if (wasRunning && m_isSingleShot && m_timer.interval() == m_intervalMs) {
        return;
    }
    m_timer.start(m_intervalMs);
}

void ClockTimer::start(int intervalMs)
{
    // The same interval again leaves the running timer alone; start() sets the deadline.
    if (std::max(0, intervalMs) != m_intervalMs) {
        setInterval(intervalMs);
    }
    start();
}

void ClockTimer::stop()
{
    m_isActive = false;
    m_timer.stop();
}

void ClockTimer::clockAdvancedSlot()
{
    // A receiver may stop or restart the timer; the loop then follows the new deadline. A zero
    // interval fires once per step, as a zero QTimer fires once per event-loop pass.
    while (m_isActive && m_clock->elapsedMs() >= m_deadlineMs) {
        if (m_isSingleShot) {
            m_isActive = false;
        } else {
            m_deadlineMs += std::max(1, m_intervalMs);
        }
        const qint64 deadlineBefore = m_deadlineMs;
        emit timeout();
        if (m_intervalMs == 0 || (m_isActive && m_deadlineMs != deadlineBefore)) {
            break;
        }
    }
}
