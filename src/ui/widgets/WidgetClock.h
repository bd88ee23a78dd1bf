#pragma once

#include <QDateTime>
#include <QObject>

// The time the meters and station panels read: a monotonic millisecond count and the wall
// clock. The program uses system(); a test hands in its own clock and steps it, announcing
// each step with advancedSignal so the ClockTimers bound to it fire. GUI thread.
class WidgetClock : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Monotonic milliseconds from an arbitrary start.
    virtual qint64 elapsedMs() const = 0;
    virtual QDateTime currentDateTime() const = 0;
    // Whether real QTimers pace the timers; a stepped clock drives them itself.
    virtual bool isSystemClock() const { return false; }

    static WidgetClock* system();

signals:
    void advancedSignal();
};
