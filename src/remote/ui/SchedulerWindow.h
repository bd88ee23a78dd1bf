#pragma once

#include <functional>

#include <QDate>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QModelIndex>
#include <QTime>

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
    // Gives the entries' station names their new names (old name to new name, applied to
    // all names at once); returns how many entries changed.
    static int renameStations(QList<SettingsManager::SchedulerSettings>& entries,
                              const QHash<QString, QString>& newNames);

signals:
    // Emitted after the scheduler list in the settings store was replaced by a Save, once the
    // window is closed.
    void schedulerSettingsChangedSignal();
    // Emitted by each run of the station list refresh, so the moment it runs can be observed.
    void streamerListUpdatedSignal();

public slots:
    // Rebuilds the station check list after the station manager stored a changed station list.
    void updateStreamerListSlot();
    // The station manager renamed stations: the working copy's entries follow.
    void renameStationsSlot(const QHash<QString, QString>& newNames);
    // Escape: leaves like Cancel, which a close event alone would not catch.
    void reject() override;

private slots:
    // Connected by name when the form is set up: the names must match letter for letter.
    void on_sortAZButton_clicked();
    void on_sortZAButton_clicked();
    // The editor: each writes into the working-copy entry at once (SchedulerWindowEditor.cpp).
    void on_schedulerGroupBox_clicked(bool checked);
    void on_actionComboBox_currentIndexChanged(int index);
    void on_intervalComboBox_currentIndexChanged(int index);
    void on_dayOfWeekComboBox_currentIndexChanged(int index);
    void on_dayOfMonthSpinBox_valueChanged(int value);
    void on_timeEdit_timeChanged(QTime time);
    void on_dateEdit_dateChanged(QDate date);
    void on_selectAllStreamersButton_clicked();
    void on_deselectAllStreamersButton_clicked();
    void on_addSchedulerButton_clicked();
    void on_duplicateSchedulerButton_clicked();
    void on_deleteSchedulerButton_clicked();
    void on_saveButton_clicked();
    void on_cancelButton_clicked();
    void on_allStreamersRadioButton_clicked(bool checked);
    void on_selectedStreamersRadioButton_clicked(bool checked);
    // Qt 6.4 has no checkStateChanged; a slot named after it would never be connected.
    void on_withStreamingCheckBox_stateChanged(int state);
    void on_useDefaultShowRadioButton_clicked(bool checked);
    void on_useSpecificShowRadioButton_clicked(bool checked);
    void on_browseShowFileButton_clicked();
    void on_streamerListWidget_itemChanged(QListWidgetItem* item);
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

    // The editor half, all on the entry at currentSchedulerRow (SchedulerWindowEditor.cpp).
    void resetSchedulerWidgets();
    void setSchedulerWidgets();
    void readSchedulerWidgets();
    void updateWidgetsEnabledState();
    bool validateSettings();
    bool isCurrentRowValid(const char* prettyFunction);
    void recordMissingRow(const char* prettyFunction, int row);
    // One item per station of the store, in its order; checked where the predicate says so.
    void fillStreamerList(const std::function<bool(const SettingsManager::StationSettings&)>& isChecked);
    void setStreamerControlsEnabled(bool enabled);
    // A warning box with plain text, since names and paths come from the operator or a file.
    void showWarning(const QString& title, const QString& text);

    Ui::SchedulerWindow* ui = nullptr;
    SettingsManager* settingsManager = nullptr;
    // Row i of schedulerListWidget shows entry i.
    QList<SettingsManager::SchedulerSettings> schedulerSettings;
    int currentSchedulerRow = 0;
    bool revertOnClose = true;
    int m_streamerListUpdates = 0;
};
