#pragma once

#include <functional>
#include <vector>

class QTimer;

// One wake-up per block for every source of a thread that clocks its own branch at the same
// interval (the player's decks, the soundboard, the Link source): of their block timers only
// one runs, and its timeout ticks them all, one after the other in the order they joined.
// When the running timer's source leaves, the next source's timer takes over. Lives on the
// thread it was joined on, which alone calls it; freed there when the last source leaves.
// Used only through APSourceTimer.
class APSourceClock
{
public:
    APSourceClock(const APSourceClock&) = delete;
    APSourceClock& operator=(const APSourceClock&) = delete;

    // The calling thread's clock for the interval, created on first use.
    static APSourceClock* join(int intervalMs, std::function<void()>* tick, QTimer* timer);
    // The clock may be freed on return.
    void leave(std::function<void()>* tick);
    // From the running timer's timeout. The clock may be freed on return.
    void tickAll();

private:
    struct Member {
        std::function<void()>* tick = nullptr;
        QTimer* timer = nullptr;
    };

    explicit APSourceClock(int intervalMs);

    void startNextTimer();
    void dropLeftMembers();

    int m_intervalMs = 0;
    // A member that left during a tick keeps its place with a null tick until the tick ends.
    std::vector<Member> m_members;
    QTimer* m_runningTimer = nullptr;
    bool m_isTicking = false;
};
