/*
 * Implements the system clock with a monotonic timer and the machine's date and time.
 */
#include "WidgetClock.h"

#include <QElapsedTimer>

namespace {

class SystemWidgetClock : public WidgetClock
{
public:
    SystemWidgetClock() { m_timer.start(); }
    qint64 elapsedMs() const override { return m_timer.elapsed(); }
    QDateTime currentDateTime() const override { return QDateTime::currentDateTime(); }
    bool isSystemClock() const override { return true; }

private:
    QElapsedTimer m_timer;
};

} // namespace

WidgetClock* WidgetClock::system()
{
    // Built on the first call, so elapsedMs counts from then; callers must not delete it.
    static SystemWidgetClock clock;
    return &clock;
}
