#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QModelIndex>
#include <QString>

#include "core/LastError.h"
#include "core/SettingsManager.h"

class QCloseEvent;
class QListWidgetItem;
class QShowEvent;
namespace Ui {
class StreamerWindow;
}

// The "RAVIX Station Manager" dialog: the stations that go on air, each pairing a server with
// an encoder, both named from the settings store's lists (WAV encoders record only, so they
// are never offered). It edits a working copy of the store's station list, taken anew each
// time it shows; only Save && Close hands the copy back, every other way out reloads the
// stored list. Made once by the main window, with it as parent. GUI thread only.
class StreamerWindow : public QDialog, public LastError
{
    Q_OBJECT

public:
    explicit StreamerWindow(QWidget* parent = nullptr);
    ~StreamerWindow() override;

    // The main window refuses saving while a station is live; the working copy can still be
    // edited and dropped.
    void setSaveButtonEnabled(bool enabled);
    bool isSaveButtonEnabled() const;

    // Escape lands here without a close event: it drops the edits like Cancel.
    void reject() override;

signals:
    // Emitted once per Save && Close, after the store holds the new list and wrote its file.
    void streamerSettingsChangedSignal();
    // Emitted on Save && Close just before streamerSettingsChangedSignal when stations were
    // renamed: each stored name to its new one. The stored schedule follows already.
    void stationsRenamedSignal(const QHash<QString, QString>& newNames);
    // The position of the shown station's server in the store's server list; -1 for none.
    void openServerManagerButtonClicked(int serverIndex);
    // The position of the shown station's encoder in the store's whole encoder list, WAV
    // encoders counted; -1 for none.
    void openEncoderManagerButtonClicked(int encoderIndex);

public slots:
    // The other managers saved: the choice is filled from the store again, and the shown
    // station takes what its combo box now shows. Runs while the dialog is hidden too.
    void updateServerListSlot();
    void updateEncoderListSlot();

protected:
    // Each showing starts from the store's list as it is now, keeping the row shown last.
    void showEvent(QShowEvent* event) override;
    // Closing without Save or Cancel drops the working copy as Cancel does.
    void closeEvent(QCloseEvent* event) override;

private slots:
    // Connected by name when the form is set up: the names must match letter for letter.
    void on_sortAZButton_clicked();
    void on_sortZAButton_clicked();
    void on_addStreamerButton_clicked();
    void on_duplicateStreamerButton_clicked();
    void on_deleteStreamerButton_clicked();
    void on_openServerManagerButton_clicked();
    void on_openEncoderManagerButton_clicked();
    void on_saveButton_clicked();
    void on_cancelButton_clicked();
    void on_streamerListWidget_itemChanged(QListWidgetItem* item);
    void on_streamerListWidget_currentRowChanged(int newStreamerRow);
    void on_serverComboBox_currentIndexChanged(int index);
    void on_encoderComboBox_currentIndexChanged(int index);
    // Connected to the list model by hand: a drop moves one row.
    void streamerListWidgetRowsMoved(const QModelIndex& parent, int start, int end, const QModelIndex& destination,
                                     int row);

private:
    // A name no station of the working copy has: the name itself, else its base with the
    // first free number from 2.
    QString validateStreamerName(const QString& name);
    bool streamerNameExists(const QString& name) const;
    bool isValidRow(int row) const { return row >= 0 && row < streamerSettingsList.size(); }
    // The working copy taken from the store anew, showing that row, or the first where it is gone.
    void loadStoredStations(int row);
    // Stores the combo boxes into the station shown.
    void readStreamerWidgets();
    // Shows the station at currentStreamerRow; a name the store no longer has shows entry 0.
    void setStreamerWidgets();
    void fillStreamerListWidget();
    void selectStreamerRow(int row);
    void fillServerAndEncoderComboBoxes();
    void appendStation(const SettingsManager::StationSettings& station);
    void sortStations(bool isAscending);
    // Station names come from the operator or a hand-edited file: shown as typed.
    void showBox(QMessageBox::Icon icon, const QString& text);
    // True when the station stored under that name may go: no scheduled entry names it, or
    // the operator confirms after a warning naming the entries.
    bool confirmDeleteOfScheduledStation(const QString& storedName);

    Ui::StreamerWindow* ui = nullptr;
    SettingsManager* settingsManager = nullptr;
    // Row i of streamerListWidget shows element i.
    QList<SettingsManager::StationSettings> streamerSettingsList;
    // The station the combo boxes show and are read back into.
    int currentStreamerRow = 0;
    // Each station's name in the working copy to the name the store has for it; stations
    // added since the last save are missing.
    QHash<QString, QString> storedNameOf;
    // Cleared by Save and Cancel just before they close, so the close does not cancel again.
    bool cancelOnClose = true;
};
