#pragma once

#include <QDialog>

// The scheduler dialog, so far only as far as the main window needs it: the signal of a saved
// scheduler list and the refresh of its station list. Made once by the main window, hidden,
// with the main window as parent. GUI thread.
class SchedulerWindow : public QDialog
{
    Q_OBJECT

public:
    explicit SchedulerWindow(QWidget* parent = nullptr);
    ~SchedulerWindow() override;

    int streamerListUpdateCount() const { return m_streamerListUpdates; }

signals:
    // Emitted after the scheduler list in the settings store was saved.
    void schedulerSettingsChangedSignal();
    // Emitted by each refresh of the station list, so the moment it runs can be observed.
    void streamerListUpdatedSignal();

public slots:
    void updateStreamerListSlot()
    {
        ++m_streamerListUpdates;
        emit streamerListUpdatedSignal();
    }

private:
    int m_streamerListUpdates = 0;
};
