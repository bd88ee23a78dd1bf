#pragma once

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTime>
#include <QTimer>

#include "core/SettingsManager.h"

class MainWindow;
class StationEngine;
class StreamerWidget;

// What one tick of the scheduler runner decides before it shows anything: the status each
// station panel and the recording are to show, and the earliest scheduled start of each.
struct SchedulerPlan {
    struct Station {
        QPointer<StreamerWidget> panel;
        int status = 0;
        QDateTime mark;
    };
    QList<Station> stations;
    int recordingStatus = 0;
    QDateTime recordingMark;
};

// The scheduler runner: a 500 ms tick that carries out the entries of the scheduler list as
// they fall due (the recording and the stations the window's panels list on the station
// engine, the shows through the player) and marks the upcoming starts on the panels and the
// recording read-out. The window's child, armed again whenever the list changes. GUI thread;
// a tick may run inside another tick's action, whose box turns the event loop.
class SchedulerRunner : public QObject
{
    Q_OBJECT

public:
    explicit SchedulerRunner(MainWindow& window);

    // Stops the tick and arms it again from the scheduler list: it runs only while an entry
    // is enabled.
    void setup();
    // One tick at the instant given: marks the upcoming starts of the enabled entries on the
    // offline stations and the recording status, and runs the entries due in that second or,
    // up to a minute back, in the seconds since the tick before.
    void runAt(const QDateTime& now);
    // The timer's tick: reads the clock once and runs runAt.
    void tick();
    // The 500 ms tick; tests that drive runAt stop it first.
    QTimer* timer() { return &m_timer; }
    // How often the timer ran the tick.
    int tickCount() const { return m_tickCount; }
    // Whether the entry acts on the station of this panel.
    static bool isStationSelected(const StreamerWidget* panel, const SettingsManager::SchedulerSettings& entry);

private:
    using Entry = SettingsManager::SchedulerSettings;
    // A due second an entry has fired in, keyed by the entry's whole record: entries that share
    // a name and action still act each. The second is kept as wall-clock date and time: on the
    // day the clocks go back a local date-time rebuilt from them names the later of the two
    // hours, not the one the entry fired in.
    struct Firing {
        Entry entry;
        // Which of the list's identical entries fired: each of them acts.
        int copy = 0;
        QDate dueDate;
        QTime dueTime;
        // The real moment of firing, by which the memory ages.
        QDateTime firedAt;
    };

    StationEngine& engine() const;
    // Marks the entry's upcoming start in the plan and returns the due instant the tick covers
    // for it, empty when none; previousTick: the instant of the tick before, empty for the first.
    QDateTime markEntry(const Entry& entry, const QDateTime& previousTick, const QDateTime& now, SchedulerPlan& plan);
    // Carries out a due entry unless it already fired for that second; copy as for
    // claimFiring.
    void runAction(const Entry& entry, int copy, const QDateTime& due, const QDateTime& now, SchedulerPlan& plan);
    // The entry's selected stations started (the offline ones) or stopped (those on air)
    // through the station engine, and the statuses that gives taken into the plan.
    void startScheduledStations(const Entry& entry, SchedulerPlan& plan);
    void stopScheduledStations(const Entry& entry, SchedulerPlan& plan);
    // Takes the statuses the station engine set during an action into the plan.
    void syncSchedulerPlan(SchedulerPlan& plan) const;
    // Shows the plan, changing only what differs from what is shown.
    void applyPlan(const SchedulerPlan& plan);
    void clearMarks();
    // False when the entry, the copy-th of the list's entries identical to it, already fired for
    // due's wall-clock date and second; else remembers, at now, that it did.
    bool claimFiring(const Entry& entry, int copy, const QDateTime& due, const QDateTime& now);

    MainWindow& m_window;
    QTimer m_timer;
    QList<Firing> m_firings;
    // The instant the last tick ran at; empty before the first tick after the timer was armed.
    QDateTime m_previousTick;
    // The tooltip the runner last gave each panel it shows Scheduled; only the runner sets
    // Scheduled, so while a panel shows it, its tooltip is this text.
    QHash<const StreamerWidget*, QString> m_scheduledToolTips;
    int m_tickCount = 0;
};
