/*
 * Lets the sources of one thread that share an interval run off a single timer. join finds or
 * creates the clock in the thread-local list and starts a timer if none runs; tickAll then runs
 * the members' ticks in turn. leave clears a member's tick and stops its timer, after which
 * dropLeftMembers erases the cleared entries and either keeps a timer running or frees the clock.
 * The list is per thread, so no lock guards it.
 */
#include "audio/graph/APSourceClock.h"

#include <algorithm>

#include <QTimer>

namespace {

// The clocks of the calling thread, one per interval in use.
thread_local std::vector<APSourceClock*> t_clocks;

} // namespace

APSourceClock::APSourceClock(int intervalMs)
    : m_intervalMs(intervalMs)
{
}

APSourceClock* APSourceClock::join(int intervalMs, std::function<void()>* tick, QTimer* timer)
{
    auto found = std::find_if(t_clocks.cbegin(), t_clocks.cend(),
                              [intervalMs](const APSourceClock* clock) { return clock->m_intervalMs == intervalMs; });
    APSourceClock* clock = found != t_clocks.cend() ? *found : nullptr;
    if (!clock) {
        clock = new APSourceClock(intervalMs);
        t_clocks.push_back(clock);
    }
    clock->m_members.push_back({tick, timer});
    timer->setInterval(intervalMs);
    if (!clock->m_runningTimer) {
        clock->startNextTimer();
    }
    return clock;
}

void APSourceClock::leave(std::function<void()>* tick)
{
    auto found = std::find_if(m_members.begin(), m_members.end(), [tick](const Member& m) { return m.tick == tick; });
    if (found == m_members.end()) {
        return;
    }
    QTimer* timer = found->timer;
    found->tick = nullptr;
    timer->stop();
    if (timer == m_runningTimer) {
        m_runningTimer = nullptr;
    }
    // Erasing now would shift or free the list that tickAll is looping over, so during a tick the
    // cleanup waits for the end of that loop.
    if (!m_isTicking) {
        dropLeftMembers();
    }
}

void APSourceClock::tickAll()
{
    m_isTicking = true;
    // By index: a tick may make another source join, which grows the list.
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        if (m_members[i].tick) {
            (*m_members[i].tick)();
        }
    }
    m_isTicking = false;
    dropLeftMembers();
}

// The first remaining source's timer runs the clock; its first tick comes one interval on.
void APSourceClock::startNextTimer()
{
    for (const Member& member : m_members) {
        if (member.tick) {
            m_runningTimer = member.timer;
            m_runningTimer->start(m_intervalMs);
            return;
        }
    }
}

void APSourceClock::dropLeftMembers()
{
    m_members.erase(std::remove_if(m_members.begin(), m_members.end(), [](const Member& m) { return !m.tick; }),
                    m_members.end());
    if (m_members.empty()) {
        // Taken off the list before it is freed, or a later join could return a dead clock.
        // Callers touch no member after this call.
        t_clocks.erase(std::remove(t_clocks.begin(), t_clocks.end(), this), t_clocks.end());
        delete this;
        return;
    }
    if (!m_runningTimer) {
        startNextTimer();
    }
}
