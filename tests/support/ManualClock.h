#pragma once

#include <algorithm>

#include <QDateTime>

#include "ui/widgets/WidgetClock.h"

// A clock the test steps by hand; each step fires the ClockTimers bound to it.
class ManualClock : public WidgetClock
{
public:
    qint64 elapsedMs() const override { return m_elapsedMs; }
    QDateTime currentDateTime() const override { return m_start.addMSecs(m_elapsedMs); }
    void setStart(const QDateTime& start) { m_start = start; }
    // Steps in pieces of at most stepMs, so timers fire in the order of their deadlines.
    void advance(qint64 ms, qint64 stepMs = 10)
    {
        while (ms > 0) {
            const qint64 step = std::min(ms, stepMs);
            m_elapsedMs += step;
            ms -= step;
            emit advancedSignal();
        }
    }

private:
    qint64 m_elapsedMs = 1000;
    QDateTime m_start = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
};
