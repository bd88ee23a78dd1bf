#pragma once

#include <QObject>
#include <QTimer>

class WidgetClock;

// A timer on a WidgetClock: on the system clock it is a plain QTimer; on a stepped clock it
// fires when a step of that clock reaches its deadline (a repeating one once per interval the
// step passed). GUI thread; owned by its parent.
class ClockTimer : public QObject
{
    Q_OBJECT

public:
    explicit ClockTimer(QObject* parent = nullptr);

    void setClock(WidgetClock* clock);
    void setInterval(int intervalMs);
    int interval() const;
    void setSingleShot(bool isSingleShot);
    bool isActive() const;
    void start();
    void start(int intervalMs);
    void stop();

signals:
    void timeout();

private slots:
    void clockAdvancedSlot();

private:
    QTimer m_timer;
    WidgetClock* m_clock = nullptr;
    int m_intervalMs = 0;
    bool m_isSingleShot = false;
    bool m_isActive = false;
    qint64 m_deadlineMs = 0;
};
