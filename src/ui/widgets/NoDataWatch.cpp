/*
 * Each clock gets one shared list of meter deadlines and one single-shot timer. Adding or moving a
 * deadline arms the timer only if it is idle or the new time is earlier; when it fires, the due
 * meters leave the list, the timer is armed for the earliest one left, and only then does the
 * decay start. The list holds plain meter pointers, so a meter has to be forgotten before it is
 * destroyed.
 */
#include "NoDataWatch.h"

#include <algorithm>

#include "ui/widgets/ClockTimer.h"
#include "ui/widgets/VUMeterWidget.h"
#include "ui/widgets/WidgetClock.h"

std::shared_ptr<NoDataWatch> NoDataWatch::forClock(WidgetClock* clock)
{
    // A watch lives as long as a meter holds it, so none outlives the application.
    static std::vector<std::pair<QPointer<WidgetClock>, std::weak_ptr<NoDataWatch>>> watches;
    // An entry that survives this sweep still has a living watch, so on the one GUI thread the
    // lock below cannot come back empty.
    watches.erase(std::remove_if(watches.begin(), watches.end(),
                                 [](const auto& entry) { return entry.first.isNull() || entry.second.expired(); }),
                  watches.end());
    for (const auto& [known, watch] : watches) {
        if (known == clock) {
            return watch.lock();
        }
    }
    auto watch = std::make_shared<NoDataWatch>(clock);
    watches.emplace_back(clock, watch);
    return watch;
}

NoDataWatch::NoDataWatch(WidgetClock* clock)
    : m_clock(clock)
    , m_timer(new ClockTimer)
{
    m_timer->setClock(clock);
    m_timer->setSingleShot(true);
    QObject::connect(m_timer, &ClockTimer::timeout, m_timer, [this] { deadlineReached(); });
}

NoDataWatch::~NoDataWatch()
{
    delete m_timer;
}

void NoDataWatch::watch(VUMeterWidget* meter, qint64 deadlineMs)
{
    const auto found = std::find_if(m_deadlines.begin(), m_deadlines.end(),
                                    [meter](const auto& entry) { return entry.first == meter; });
    if (found != m_deadlines.end()) {
        found->second = deadlineMs;
    } else {
        m_deadlines.emplace_back(meter, deadlineMs);
    }
    // A deadline only moves later while the timer waits for an earlier one, which checks
    // them all when it fires.
    if (!m_timer->isActive() || deadlineMs < m_armedDeadlineMs) {
        // With the timer armed for 500, a deadline of 300 re-arms it, while one of 800 is only
        // stored.
        arm(deadlineMs);
    }
}

bool NoDataWatch::isWatching(const VUMeterWidget* meter) const
{
    return std::any_of(m_deadlines.cbegin(), m_deadlines.cend(),
                       [meter](const auto& entry) { return entry.first == meter; });
}

void NoDataWatch::forget(const VUMeterWidget* meter)
{
    m_deadlines.erase(std::remove_if(m_deadlines.begin(), m_deadlines.end(),
                                     [meter](const auto& entry) { return entry.first == meter; }),
                      m_deadlines.end());
    // If others remain, the timer may still be set for the forgotten meter; it then fires with
    // nothing due and is armed again.
    if (m_deadlines.empty()) {
        m_timer->stop();
    }
}

void NoDataWatch::deadlineReached()
{
    const qint64 nowMs = m_clock->elapsedMs();
    std::vector<VUMeterWidget*> silent;
    qint64 nextDeadlineMs = 0;
    bool hasNext = false;
    // At 1000 ms, deadlines of 900 and 1000 are due and removed, and 1400 becomes the next one.
    for (auto it = m_deadlines.begin(); it != m_deadlines.end();) {
        if (it->second <= nowMs) {
            silent.push_back(it->first);
            it = m_deadlines.erase(it);
        } else {
            nextDeadlineMs = hasNext ? std::min(nextDeadlineMs, it->second) : it->second;
            hasNext = true;
            ++it;
        }
    }
    if (hasNext) {
        arm(nextDeadlineMs);
    }
    // The list is no longer being walked here, so a meter that calls watch or forget from
    // startDecay cannot invalidate the iterator.
    for (VUMeterWidget* meter : silent) {
        meter->startDecay();
    }
}

void NoDataWatch::arm(qint64 deadlineMs)
{
    m_armedDeadlineMs = deadlineMs;
    // A deadline already passed gives a wait of 0, not a negative interval.
    m_timer->start(static_cast<int>(std::max<qint64>(0, deadlineMs - m_clock->elapsedMs())));
}
