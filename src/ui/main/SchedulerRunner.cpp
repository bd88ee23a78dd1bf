// The scheduler runner: a 500 ms tick that starts and stops streaming, the recording and
// shows when an entry of the scheduler list falls due, and between those times shows which
// offline stations and whether the recording wait for a scheduled start.

#include "ui/main/SchedulerRunner.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <QLocale>
#include <QMetaObject>

#include "player/PlayerWindow.h"
#include "engine/StationEngine.h"
#include "remote/SchedulerTiming.h"
#include "ui/main/MainWindow.h"
#include "ui/main/RecordingPanel.h"
#include "ui/widgets/StreamerWidget.h"
#include "ui_MainWindow.h"

namespace {

constexpr int kSchedulerTickMs = 500;
// Longer than the longest day: on the day the clocks go back, a due time in the repeated hour
// comes round again 3600 s after it fired. A firing is keyed on its local date, so the memory
// never holds back the next day's.
constexpr qint64 kFiringMemorySeconds = 26 * 3600;
// An entry fires at most once a day, so this holds every list's firings; only a list edited
// over and over within the memory's span reaches it, and then the oldest go first.
constexpr int kMaxRememberedFirings = 256;

using Entry = SettingsManager::SchedulerSettings;


QString scheduledForText(const QDateTime& start)
{
    const QLocale locale = QLocale::system();
    return MainWindow::tr("Scheduled for: ") +
           locale.toString(start, locale.dateFormat(QLocale::ShortFormat) + QStringLiteral(" HH:mm:ss"));
}

// The player's show slots are reached through its meta-object: they are its slots for the
// remote control too, and a player window that offers no show playback then simply starts
// nothing while the entry's stations still follow.
void invokePlayerShowSlot(PlayerWindow* player, const char* slot, const QString& filePath, bool withPath)
{
    if (player == nullptr) {
        return;
    }
    if (withPath) {
        QMetaObject::invokeMethod(player, slot, Qt::DirectConnection, Q_ARG(QString, filePath));
    } else {
        QMetaObject::invokeMethod(player, slot, Qt::DirectConnection);
    }
}

// Identical entries are told apart by their order among themselves, which a Save that changes
// none of them keeps: each fires once, and none again after the Save.
int identicalEntriesBefore(const QList<Entry>& entries, int index)
{
    const Entry& entry = entries.at(index);
    return int(std::count(entries.cbegin(), entries.cbegin() + index, entry));
}

bool isStopAction(int action)
{
    return action == SettingsManager::StopStreaming || action == SettingsManager::StopRecording ||
           action == SettingsManager::StopShow;
}

} // namespace

SchedulerRunner::SchedulerRunner(MainWindow& window)
    : QObject(&window)
    , m_window(window)
{
    connect(&m_timer, &QTimer::timeout, this, &SchedulerRunner::tick);
}

bool SchedulerRunner::isStationSelected(const StreamerWidget* panel, const Entry& entry)
{
    return panel->isStationEnabled() && (entry.allStreamers || entry.streamerList.contains(panel->name()));
}

StationEngine& SchedulerRunner::engine() const
{
    return *m_window.engine();
}

void SchedulerRunner::setup()
{
    m_timer.stop();
    const bool hasEnabledEntry =
        std::any_of(m_window.m_settings->schedulers.cbegin(), m_window.m_settings->schedulers.cend(),
                    [](const Entry& entry) { return entry.isEnabled; });
    if (hasEnabledEntry) {
        m_timer.start(kSchedulerTickMs);
    } else {
        clearMarks();
        // The next tick may come hours later: it must not take the time between for a stall.
        m_previousTick = QDateTime();
    }
}

void SchedulerRunner::tick()
{
    ++m_tickCount;
    // Date and time in one read: read apart, a tick across midnight would pair the new day
    // with the old day's time.
    runAt(QDateTime::currentDateTime());
}

void SchedulerRunner::runAt(const QDateTime& now)
{
    m_firings.erase(std::remove_if(m_firings.begin(), m_firings.end(),
                                   [&](const Firing& firing) {
                                       return std::abs(firing.firedAt.secsTo(now)) > kFiringMemorySeconds;
                                   }),
                    m_firings.end());
    // Kept for the whole tick: a tick run inside this one's action moves the member on.
    const QDateTime previousTick = m_previousTick;
    m_previousTick = now;

    // Last tick's marks are dropped from the plan, not from the panels: what stays marked is
    // never repainted.
    SchedulerPlan plan;
    for (StreamerWidget* panel : std::as_const(m_window.m_streamerWidgets)) {
        const int status = panel->status() == StreamerWidget::Scheduled ? StreamerWidget::Offline : panel->status();
        plan.stations.append({panel, status, QDateTime()});
    }
    plan.recordingStatus = engine().recordingStatus() == 2 ? 0 : engine().recordingStatus();

    // The due entries are gathered first, each copied with its place among identical ones: an
    // action's box runs the event loop, in which the Scheduler Manager may replace the list.
    struct DueEntry {
        Entry entry;
        int copy = 0;
        QDateTime due;
    };
    std::vector<DueEntry> dueEntries;
    for (int index = 0; index < m_window.m_settings->schedulers.size(); ++index) {
        const Entry& entry = m_window.m_settings->schedulers.at(index);
        if (!entry.isEnabled) {
            continue;
        }
        const QDateTime due = markEntry(entry, previousTick, now, plan);
        if (due.isValid()) {
            dueEntries.push_back({entry, identicalEntriesBefore(m_window.m_settings->schedulers, index), due});
        }
    }
    // In the order of their due seconds, whatever their order in the list: a tick that caught up
    // over several seconds must not run a stop before the earlier start it ends. Within one
    // second the stops go first, so a show that ends as the next begins gives a split.
    std::stable_sort(dueEntries.begin(), dueEntries.end(), [](const DueEntry& first, const DueEntry& second) {
        const qint64 firstSecond = first.due.toSecsSinceEpoch();
        const qint64 secondSecond = second.due.toSecsSinceEpoch();
        if (firstSecond != secondSecond) {
            return firstSecond < secondSecond;
        }
        return isStopAction(first.entry.schedulerAction) && !isStopAction(second.entry.schedulerAction);
    });
    for (const DueEntry& dueEntry : dueEntries) {
        runAction(dueEntry.entry, dueEntry.copy, dueEntry.due, now, plan);
    }
    applyPlan(plan);
}

QDateTime SchedulerRunner::markEntry(const Entry& entry, const QDateTime& previousTick, const QDateTime& now,
                                     SchedulerPlan& plan)
{
    const int action = entry.schedulerAction;
    if (action < SettingsManager::StartStreaming || action > SettingsManager::StopShow) {
        return QDateTime();
    }

    const bool isStart = !isStopAction(action);
    const QDateTime start = isStart ? upcomingStart(entry, now) : QDateTime();
    const bool marksStations = action == SettingsManager::StartStreaming ||
                               (action == SettingsManager::StartShow && entry.withStreaming);
    if (start.isValid() && marksStations) {
        for (SchedulerPlan::Station& station : plan.stations) {
            if (station.panel.isNull() || !isStationSelected(station.panel, entry)) {
                continue;
            }
            if (station.status == StreamerWidget::Offline) {
                station.status = StreamerWidget::Scheduled;
            }
            if (station.status == StreamerWidget::Scheduled && (!station.mark.isValid() || start < station.mark)) {
                station.mark = start;
            }
        }
    }
    if (start.isValid() && action == SettingsManager::StartRecording && plan.recordingStatus != 1) {
        plan.recordingStatus = 2;
        if (!plan.recordingMark.isValid() || start < plan.recordingMark) {
            plan.recordingMark = start;
        }
    }
    return coveredDueSecond(entry, previousTick, now);
}

void SchedulerRunner::runAction(const Entry& entry, int copy, const QDateTime& due, const QDateTime& now,
                                SchedulerPlan& plan)
{
    // Claimed before the action runs: a box the action opens lets further ticks of the same
    // second run, and each would fire the entry again. A tick run inside the box runs the
    // entries of this tick still waiting, on time, and this tick then finds them claimed.
    if (!claimFiring(entry, copy, due, now)) {
        return;
    }

    switch (entry.schedulerAction) {
    case SettingsManager::StartStreaming:
        startScheduledStations(entry, plan);
        break;
    case SettingsManager::StopStreaming:
        stopScheduledStations(entry, plan);
        break;
    case SettingsManager::StartRecording:
        if (engine().recordingStatus() != 1) {
            qInfo().noquote() << QStringLiteral("Starting recording scheduled by scheduler %1").arg(entry.name);
            m_window.on_startRecordingButton_clicked();
            if (engine().recordingStatus() == 1) {
                plan.recordingStatus = 1;
            }
        } else if (engine().isRecordingStopRequested()) {
            // A show that ends as the next begins: the stop of this second still waits for the
            // codec's last block, and the start would otherwise be lost as already recording.
            qInfo().noquote() << QStringLiteral("Starting recording scheduled by scheduler %1 once the stopping one "
                                                "has ended")
                                     .arg(entry.name);
            m_window.recordingPanel()->startAfterStop();
        }
        break;
    case SettingsManager::StopRecording:
        if (engine().recordingStatus() == 1) {
            qInfo().noquote() << QStringLiteral("Stopping recording scheduled by scheduler %1").arg(entry.name);
            engine().requestRecordingStop();
        }
        break;
    case SettingsManager::StartShow:
        qInfo().noquote() << QStringLiteral("Starting show scheduled by scheduler %1").arg(entry.name);
        invokePlayerShowSlot(m_window.m_playerWindow, "startShowPlayback",
                             entry.useSpecificShowFile ? entry.showFilePath : QString(), true);
        if (entry.withStreaming) {
            syncSchedulerPlan(plan);
            startScheduledStations(entry, plan);
        }
        break;
    case SettingsManager::StopShow:
        qInfo().noquote() << QStringLiteral("Stopping show scheduled by scheduler %1").arg(entry.name);
        invokePlayerShowSlot(m_window.m_playerWindow, "stopShowPlayback", QString(), false);
        if (entry.withStreaming) {
            syncSchedulerPlan(plan);
            stopScheduledStations(entry, plan);
        }
        break;
    default:
        break;
    }
}

void SchedulerRunner::startScheduledStations(const Entry& entry, SchedulerPlan& plan)
{
    // Their refusals show once every station of the entry was tried.
    engine().holdStationBoxes();
    for (const SchedulerPlan::Station& station : std::as_const(plan.stations)) {
        // A start's refusal box turns the event loop, which may rebuild the panels.
        const QPointer<StreamerWidget> panel = station.panel;
        if (panel.isNull() || !isStationSelected(panel, entry) || !panel->isOffline()) {
            continue;
        }
        qInfo().noquote() << QStringLiteral("Starting streaming scheduled by scheduler %1").arg(entry.name);
        engine().connectStation(panel->stationIndex());
    }
    engine().releaseStationBoxes();
    syncSchedulerPlan(plan);
}

void SchedulerRunner::stopScheduledStations(const Entry& entry, SchedulerPlan& plan)
{
    for (const SchedulerPlan::Station& station : std::as_const(plan.stations)) {
        const QPointer<StreamerWidget> panel = station.panel;
        if (panel.isNull() || !isStationSelected(panel, entry) || !panel->isConnectingOrConnected()) {
            continue;
        }
        qInfo().noquote() << QStringLiteral("Stopping streaming scheduled by scheduler %1").arg(entry.name);
        engine().stopStation(panel->stationIndex());
    }
    syncSchedulerPlan(plan);
}

void SchedulerRunner::syncSchedulerPlan(SchedulerPlan& plan) const
{
    for (SchedulerPlan::Station& station : plan.stations) {
        if (station.panel.isNull()) {
            continue;
        }
        if (station.panel->isConnectingOrConnected()) {
            station.status = station.panel->status();
        } else if (station.status != StreamerWidget::Scheduled) {
            station.status = StreamerWidget::Offline;
        }
    }
    if (engine().recordingStatus() == 1) {
        plan.recordingStatus = 1;
    } else if (plan.recordingStatus == 1) {
        plan.recordingStatus = 0;
    }
}

void SchedulerRunner::applyPlan(const SchedulerPlan& plan)
{
    QHash<const StreamerWidget*, QString> scheduledToolTips;
    for (const SchedulerPlan::Station& station : plan.stations) {
        StreamerWidget* panel = station.panel;
        if (panel == nullptr) {
            continue;
        }
        bool isNewlyScheduled = false;
        // The station engine owns every other status; a station it started in this tick keeps
        // the status it gave it.
        if (panel->isOffline() && panel->status() != station.status &&
            (station.status == StreamerWidget::Offline || station.status == StreamerWidget::Scheduled)) {
            panel->setStatus(static_cast<StreamerWidget::Status>(station.status));
            isNewlyScheduled = station.status == StreamerWidget::Scheduled;
        }
        if (!station.mark.isValid()) {
            continue;
        }
        const QString toolTip = scheduledForText(station.mark);
        const bool isShownScheduled = panel->status() == StreamerWidget::Scheduled;
        if (isNewlyScheduled || !isShownScheduled || m_scheduledToolTips.value(panel) != toolTip) {
            panel->setInfoToolTip(toolTip);
        }
        if (isShownScheduled) {
            scheduledToolTips.insert(panel, toolTip);
        }
    }
    m_scheduledToolTips = scheduledToolTips;

    if (engine().recordingStatus() != 1 && plan.recordingStatus != 1 &&
        engine().recordingStatus() != plan.recordingStatus) {
        engine().setRecordingStatus(plan.recordingStatus);
    }
    if (plan.recordingMark.isValid()) {
        const QString toolTip = scheduledForText(plan.recordingMark);
        if (m_window.ui->recordingInfoLabel->toolTip() != toolTip) {
            m_window.ui->recordingInfoLabel->setToolTip(toolTip);
        }
    }
}

void SchedulerRunner::clearMarks()
{
    for (StreamerWidget* panel : std::as_const(m_window.m_streamerWidgets)) {
        if (panel->status() == StreamerWidget::Scheduled) {
            panel->setStatus(StreamerWidget::Offline);
        }
    }
    m_scheduledToolTips.clear();
    if (engine().recordingStatus() == 2) {
        engine().setRecordingStatus(0);
        m_window.ui->recordingInfoLabel->setToolTip(QString());
    }
}

bool SchedulerRunner::claimFiring(const Entry& entry, int copy, const QDateTime& due, const QDateTime& now)
{
    const QDate dueDate = due.date();
    const QTime dueTime(due.time().hour(), due.time().minute(), due.time().second());
    const bool hasFired = std::any_of(m_firings.cbegin(), m_firings.cend(),
                                      [&](const Firing& firing) {
                                          return firing.copy == copy && firing.dueDate == dueDate &&
                                                 firing.dueTime == dueTime && firing.entry == entry;
                                      });
    if (hasFired) {
        return false;
    }
    m_firings.append({entry, copy, dueDate, dueTime, now});
    if (m_firings.size() > kMaxRememberedFirings) {
        m_firings.removeFirst();
    }
    return true;
}
