// The stations' part of the scheduler runner's actions: the selected stations started and
// stopped through their panels, and the statuses that gives taken into the runner's plan.

#include "MainWindow.h"

#include <QPointer>

#include "engine/StationEngine.h"
#include "ui/main/SchedulerRunner.h"
#include "ui/widgets/StreamerWidget.h"

namespace {

using Entry = SettingsManager::SchedulerSettings;

bool isSelected(const StreamerWidget* panel, const Entry& entry)
{
    return SchedulerRunner::isStationSelected(panel, entry);
}

} // namespace

void MainWindow::startScheduledStations(const Entry& entry, SchedulerPlan& plan)
{
    // Their refusals show once every station of the entry was tried.
    m_engine->holdStationBoxes();
    for (const SchedulerPlan::Station& station : std::as_const(plan.stations)) {
        // A start's refusal box turns the event loop, which may rebuild the panels.
        const QPointer<StreamerWidget> panel = station.panel;
        if (panel.isNull() || !isSelected(panel, entry) || !panel->isOffline()) {
            continue;
        }
        qInfo().noquote() << QStringLiteral("Starting streaming scheduled by scheduler %1").arg(entry.name);
        m_engine->connectStation(panel->stationIndex());
    }
    m_engine->releaseStationBoxes();
    syncSchedulerPlan(plan);
}

void MainWindow::stopScheduledStations(const Entry& entry, SchedulerPlan& plan)
{
    for (const SchedulerPlan::Station& station : std::as_const(plan.stations)) {
        const QPointer<StreamerWidget> panel = station.panel;
        if (panel.isNull() || !isSelected(panel, entry) || !panel->isConnectingOrConnected()) {
            continue;
        }
        qInfo().noquote() << QStringLiteral("Stopping streaming scheduled by scheduler %1").arg(entry.name);
        m_engine->stopStation(panel->stationIndex());
    }
    syncSchedulerPlan(plan);
}

void MainWindow::syncSchedulerPlan(SchedulerPlan& plan) const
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
    if (recordingStatus() == 1) {
        plan.recordingStatus = 1;
    } else if (plan.recordingStatus == 1) {
        plan.recordingStatus = 0;
    }
}

