#pragma once

#include <QList>

#include "core/SettingsManager.h"
#include "remote/ui/SchedulerWindow.h"

// The Scheduler Manager's working copy and editor operations, for the tests, which drive them
// the way the list operations do.
class SchedulerWindowProbe
{
public:
    explicit SchedulerWindowProbe(SchedulerWindow& window)
        : m_window(window)
    {
    }

    QList<SettingsManager::SchedulerSettings>& workingCopy() { return m_window.schedulerSettings; }
    int currentRow() const { return m_window.currentSchedulerRow; }
    void setCurrentRow(int row) { m_window.currentSchedulerRow = row; }

    void resetSchedulerWidgets() { m_window.resetSchedulerWidgets(); }
    void setSchedulerWidgets() { m_window.setSchedulerWidgets(); }
    void readSchedulerWidgets() { m_window.readSchedulerWidgets(); }
    bool validateSettings() { return m_window.validateSettings(); }
    QString validateSchedulerName(const QString& name) { return m_window.validateSchedulerName(name); }

private:
    SchedulerWindow& m_window;
};
