#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <QPointer>

class ClockTimer;
class VUMeterWidget;
class WidgetClock;

// Starts the decay of the meters whose blocks have stopped, with one timer for all the meters
// on a clock. A single-shot timer per meter, pushed back at every block, still fired once per
// timeout per meter while blocks flowed (about 30 timer events a second for a live station's
// meters, each one a pass of the event loop and a timer registered again); this one fires at
// the earliest deadline of all of them. GUI thread; shared by the meters on its clock.
class NoDataWatch
{
public:
    // The watch of the meters on this clock, made when the first of them asks.
    static std::shared_ptr<NoDataWatch> forClock(WidgetClock* clock);

    explicit NoDataWatch(WidgetClock* clock);
    ~NoDataWatch();
    NoDataWatch(const NoDataWatch&) = delete;
    NoDataWatch& operator=(const NoDataWatch&) = delete;

    // The meter's decay starts once the clock reaches deadlineMs, unless watch moves it first.
    void watch(VUMeterWidget* meter, qint64 deadlineMs);
    // Whether the meter waits for its deadline.
    bool isWatching(const VUMeterWidget* meter) const;
    void forget(const VUMeterWidget* meter);

private:
    void deadlineReached();
    void arm(qint64 deadlineMs);

    WidgetClock* m_clock;
    ClockTimer* m_timer;
    qint64 m_armedDeadlineMs = 0;
    std::vector<std::pair<VUMeterWidget*, qint64>> m_deadlines;
};
