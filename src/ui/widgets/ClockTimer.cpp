#include "ClockTimer.h"

#include <algorithm>

#include "ui/widgets/WidgetClock.h"

ClockTimer::ClockTimer(QObject* parent)
    : QObject(parent)
    , m_clock(WidgetClock::system())
{
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_isSingleShot) {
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
    m_isActive = true;
    if (m_clock->isSystemClock()) {
        m_timer.start(m_intervalMs);
    } else {
        m_deadlineMs = m_clock->elapsedMs() + m_intervalMs;
    }
}

void ClockTimer::start(int intervalMs)
{
    setInterval(intervalMs);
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
