#pragma once

#include <QObject>
#include <QTest>
#include <QTimer>

// A mark that proves a moment has passed on the GUI thread's event loop, for checks that
// something did not happen: a fixed sleep proves nothing on a loaded machine, where the loop
// may not have turned at all in that time.
namespace RavixTest {

// Generous: a loaded two-core machine delays a turn of the loop by seconds, not minutes.
constexpr int kEventLoopMarkTimeoutMs = 60000;

// Waits until a precise timer of intervalMs, started now, has fired. Timers are run in the
// order they fall due, so every timer of this thread due before it has run by then: pass an
// interval beyond the one waited past by more than the 5% a coarse timer (2 s and more) may
// move. False when the loop did not get there within the time-out.
inline bool waitPastTimers(int intervalMs)
{
    bool isPast = false;
    QTimer mark;
    mark.setSingleShot(true);
    mark.setTimerType(Qt::PreciseTimer);
    QObject::connect(&mark, &QTimer::timeout, [&isPast] { isPast = true; });
    mark.start(intervalMs);
    return QTest::qWaitFor([&isPast] { return isPast; }, intervalMs + kEventLoopMarkTimeoutMs);
}

} // namespace RavixTest
