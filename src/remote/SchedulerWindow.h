#pragma once

#include <QDialog>
#include <QList>
#include <QModelIndex>

#include "core/LastError.h"
#include "core/SettingsManager.h"

class QCloseEvent;
class QListWidgetItem;
class SchedulerWindowProbe;
namespace Ui {
class SchedulerWindow;
}

// The "RAVIX Scheduler Manager" dialog: the list of scheduled actions on the left, the editor
// of the current entry on the right. It edits a working copy of the settings store's scheduler
// list; only Save replaces the stored list and writes the file, and every other way out (Cancel,
// the close button, Ctrl+W, Escape) throws the edits away. Made once by the main window, with it
// as parent. GUI thread.
class SchedulerWindow : public QDialog, public LastError
{
    Q_OBJECT

public:
    explicit SchedulerWindow(QWidget* parent = nullptr);
    ~SchedulerWindow() override;

    int streamerListUpdateCount() const { return m_streamerListUpdates; }

signals:
    // Emitted after the scheduler list in the settings store was replaced by a Save, once the
    // window is closed.
    void schedulerSettingsChangedSignal();
    // Emitted by each refresh of the station list, so the moment it runs can be observed.
    void streamerListUpdatedSignal();

public slots:
    void updateStreamerListSlot();
    // Escape: leaves like Cancel, which a close event alone would not catch.
    void reject() override;

private slots:
    // Connected by name when the form is set up: the names must match letter for letter.
    void on_sortAZButton_clicked();
    void on_sortZAButton_clicked();
    void on_addSchedulerButton_clicked();
    void on_duplicateSchedulerButton_clicked();
    void on_deleteSchedulerButton_clicked();
    void on_saveButton_clicked();
    void on_cancelButton_clicked();
    void on_schedulerListWidget_itemChanged(QListWidgetItem* item);
    void on_schedulerListWidget_currentRowChanged(int newSchedulerRow);
    void schedulerListWidgetRowsMoved(const QModelIndex& parent, int start, int end, const QModelIndex& destination,
                                      int row);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The tests drive the editor operations directly.
    friend class SchedulerWindowProbe;

    void populateSchedulerList();
    void selectSchedulerRow(int row);
    QString validateSchedulerName(const QString& name);
    void sortSchedulers(bool ascending);
    // Working copy back from the store, first entry current; the window is left open.
    void revertWorkingCopy();
    // Commits a name still open in the list's in-place editor, so the rename checks run on it
    // before an operation moves or copies the entry.
    void finishNameEdit();

    // The editor half, all on the entry at currentSchedulerRow.
    void resetSchedulerWidgets();
    void setSchedulerWidgets();
    void readSchedulerWidgets();
    void updateWidgetsEnabledState();
    bool validateSettings();
    bool isCurrentRowValid(const char* prettyFunction);
    void recordMissingRow(const char* prettyFunction, int row);
    void fillStreamerList();

    Ui::SchedulerWindow* ui = nullptr;
    SettingsManager* settingsManager = nullptr;
    // Row i of schedulerListWidget shows entry i.
    QList<SettingsManager::SchedulerSettings> schedulerSettings;
    int currentSchedulerRow = 0;
    bool revertOnClose = true;
    int m_streamerListUpdates = 0;
};
