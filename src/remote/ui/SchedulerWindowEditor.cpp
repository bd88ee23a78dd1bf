// The Scheduler Manager's editor half: which widgets the current entry's action and interval
// need, the slots that write each change into the working-copy entry at once, the station
// check list and the advisory check of an entry.
#include "remote/ui/SchedulerWindow.h"

#include <algorithm>

#include <QFileInfo>
#include <QListWidgetItem>
#include <QLocale>
#include <QStandardPaths>

#include "core/ui/ShowFileDialog.h"
#include "core/Util.h"
#include "remote/SchedulerTiming.h"
#include "ui_SchedulerWindow.h"

namespace {

// An entry whose action matches neither test here nor isShowAction counts as needing nothing: its
// station, streaming and show file widgets stay hidden and no warning is raised for it.
bool isStreamingAction(int action)
{
    return action == SettingsManager::StartStreaming || action == SettingsManager::StopStreaming;
}

bool isShowAction(int action)
{
    return action == SettingsManager::StartShow || action == SettingsManager::StopShow;
}

// True when an empty station list would leave the entry's streaming part with nothing to act on.
// StartShow without streaming gives false even with allStreamers off; with streaming and
// allStreamers off it gives true.
bool needsStations(const SettingsManager::SchedulerSettings& entry)
{
    if (entry.allStreamers) {
        return false;
    }
    return isStreamingAction(entry.schedulerAction) || (isShowAction(entry.schedulerAction) && entry.withStreaming);
}

} // namespace

// Derives what is visible and enabled from the working-copy entry, so a slot has to store its new
// value before calling this, or the widgets would follow the old one.
void SchedulerWindow::updateWidgetsEnabledState()
{
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return;
    }
    const SettingsManager::SchedulerSettings& entry = schedulerSettings.at(currentSchedulerRow);
    const int action = entry.schedulerAction;

    // Unlike needsStations this ignores allStreamers: the two radio buttons have to stay in view
    // so that the operator can switch back, and the list is only greyed out at the end of this
    // method.
    const bool showsStations = isStreamingAction(action) || (isShowAction(action) && entry.withStreaming);
    for (QWidget* widget : {static_cast<QWidget*>(ui->allStreamersRadioButton),
                            static_cast<QWidget*>(ui->selectedStreamersRadioButton),
                            static_cast<QWidget*>(ui->streamerListWidget),
                            static_cast<QWidget*>(ui->selectAllStreamersButton),
                            static_cast<QWidget*>(ui->deselectAllStreamersButton)}) {
        widget->setVisible(showsStations);
    }
    ui->withStreamingCheckBox->setVisible(isShowAction(action));
    if (action == SettingsManager::StartShow) {
        ui->withStreamingCheckBox->setText(tr("Start streaming"));
    } else if (action == SettingsManager::StopShow) {
        ui->withStreamingCheckBox->setText(tr("Stop streaming"));
    }
    ui->showSourceGroupBox->setVisible(action == SettingsManager::StartShow);

    // This reads the radio button and not the entry's useSpecificShowFile, so the button must
    // already show the entry's choice when this runs.
    const bool choosesFile = action == SettingsManager::StartShow && ui->useSpecificShowRadioButton->isChecked();
    ui->showFilePathLineEdit->setEnabled(choosesFile);
    ui->browseShowFileButton->setEnabled(choosesFile);

    // The unchecked "Enable" box keeps everything inside it disabled by itself.
    if (!entry.isEnabled) {
        return;
    }
    const int interval = entry.schedulerInterval;
    // Daily and Once serve as the ends of the range, so the order of the enum matters here. Weekly
    // enables the day of week and the time and disables the day of month and the date; a value
    // outside the range leaves all four editors as they were.
    if (interval >= SettingsManager::Daily && interval <= SettingsManager::Once) {
        ui->dayOfWeekComboBox->setEnabled(interval == SettingsManager::Weekly);
        ui->dayOfMonthSpinBox->setEnabled(interval == SettingsManager::Monthly);
        ui->dateEdit->setEnabled(interval == SettingsManager::Once);
        ui->timeEdit->setEnabled(true);
    }
    // Each label copies its editor's state and so has to come after the block that sets the
    // editors.
    ui->timeLabel->setEnabled(ui->timeEdit->isEnabled());
    ui->dateLabel->setEnabled(ui->dateEdit->isEnabled());
    ui->dayOfWeekLabel->setEnabled(ui->dayOfWeekComboBox->isEnabled());
    ui->dayOfMonthLabel->setEnabled(ui->dayOfMonthSpinBox->isEnabled());
    setStreamerControlsEnabled(!entry.allStreamers);
}

// Leaves the two radio buttons alone, since disabling them would take away the way back from "all
// stations".
void SchedulerWindow::setStreamerControlsEnabled(bool enabled)
{
    ui->streamerListWidget->setEnabled(enabled);
    ui->selectAllStreamersButton->setEnabled(enabled);
    ui->deselectAllStreamersButton->setEnabled(enabled);
}

// Advisory only: the entry is never changed, and the result is false only when there is no valid
// current row. An entry that drew warnings still returns true, so a caller cannot use the result
// to tell whether one was shown.
bool SchedulerWindow::validateSettings()
{
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return false;
    }
    const SettingsManager::SchedulerSettings& entry = schedulerSettings.at(currentSchedulerRow);
    const QString title = tr("Warning");
    // Where the clocks jump from 02:00 to 03:00, a single run set for 02:30 falls into the gap and
    // the message names 03:00:00. The checks below still follow, so one entry can raise more than
    // one warning.
    if (isInClockGap(entry)) {
        const QLocale locale = QLocale::system();
        showWarning(title, tr("The date and time of scheduler %1 do not exist in the local time zone: the clocks skip "
                              "them. The scheduler will run at %2, the first second after the change.")
                               .arg(entry.name, locale.toString(onceStart(entry),
                                                                locale.dateFormat(QLocale::ShortFormat) +
                                                                    QStringLiteral(" HH:mm:ss"))));
    }
    // Returns before the show file checks: an entry that will not be executed gets no further
    // warning about its file.
    if (needsStations(entry) && entry.streamerList.isEmpty()) {
        showWarning(title,
                    tr("No stations selected for scheduler %1. The scheduler will not be executed.").arg(entry.name));
        return true;
    }
    if (entry.schedulerAction == SettingsManager::StartShow && entry.useSpecificShowFile) {
        if (entry.showFilePath.isEmpty()) {
            showWarning(title, tr("No show file selected for scheduler %1. The currently loaded show will be played "
                                  "instead.")
                                   .arg(entry.name));
        } else if (!QFileInfo::exists(entry.showFilePath)) {
            // Name and path go into one arg call, which substitutes both in a single pass, so a
            // name that itself contains "%2" is shown as typed and does not take the path's place.
            showWarning(title,
                        tr("Show file for scheduler %1 does not exist:\n%2").arg(entry.name, entry.showFilePath));
        }
    }
    return true;
}

void SchedulerWindow::updateStreamerListSlot()
{
    ++m_streamerListUpdates;
    if (isCurrentRowValid(__PRETTY_FUNCTION__)) {
        // The stored entry, not the working copy: while the dialog is closed they are equal, and a
        // stored list without this row gives every station unchecked.
        const QStringList checkedNames = currentSchedulerRow < settingsManager->schedulers.size()
                                             ? settingsManager->schedulers.at(currentSchedulerRow).streamerList
                                             : QStringList();
        fillStreamerList([&checkedNames](const SettingsManager::StationSettings& station) {
            return checkedNames.contains(station.name);
        });
    }
    // Sent even when no row was valid and the list was left alone; the counter above likewise
    // counts runs, not rebuilds.
    emit streamerListUpdatedSignal();
}

// The clicked signal comes from the operator only, not from setChecked, so loading an entry into
// the form does not reach this slot.
void SchedulerWindow::on_schedulerGroupBox_clicked(bool checked)
{
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return;
    }
    schedulerSettings[currentSchedulerRow].isEnabled = checked;
    updateWidgetsEnabledState();
}

// The combo box index is stored as the action value without any mapping, so the items must stand
// in the order of the enum. The signal also fires when code changes the index, so code that loads
// another entry has to keep it from writing into the wrong row.
void SchedulerWindow::on_actionComboBox_currentIndexChanged(int index)
{
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return;
    }
    schedulerSettings[currentSchedulerRow].schedulerAction = index;
    updateWidgetsEnabledState();
}

// As with the action, the item order must match the interval values, because the stored index is
// later compared with Weekly, Monthly and Once.
void SchedulerWindow::on_intervalComboBox_currentIndexChanged(int index)
{
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return;
    }
    schedulerSettings[currentSchedulerRow].schedulerInterval = index;
    updateWidgetsEnabledState();
}

// No widget's state depends on the chosen day, so the entry is written without a refresh.
void SchedulerWindow::on_dayOfWeekComboBox_currentIndexChanged(int index)
{
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return;
    }
    schedulerSettings[currentSchedulerRow].dayOfWeek = index;
}

void SchedulerWindow::on_dayOfMonthSpinBox_valueChanged(int value)
{
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return;
    }
    schedulerSettings[currentSchedulerRow].dayOfMonth = value;
}

// The clock gap check is left to validateSettings, so passing through a skipped time while editing
// raises no warning.
void SchedulerWindow::on_timeEdit_timeChanged(QTime time)
{
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return;
    }
    schedulerSettings[currentSchedulerRow].time = time;
}

void SchedulerWindow::on_dateEdit_dateChanged(QDate date)
{
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return;
    }
    schedulerSettings[currentSchedulerRow].date = date;
}

void SchedulerWindow::on_selectAllStreamersButton_clicked()
{
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return;
    }
    QStringList& names = schedulerSettings[currentSchedulerRow].streamerList;
    // Rebuilt from nothing, in the order of the items: with A and C enabled and B disabled the
    // entry ends up with A and C. The marks are set quietly because
    // on_streamerListWidget_itemChanged appends names too and would enter each one twice.
    names.clear();
    const QList<SettingsManager::StationSettings>& stations = settingsManager->stations;
    for (int index = 0; index < ui->streamerListWidget->count(); ++index) {
        QListWidgetItem* item = ui->streamerListWidget->item(index);
        // Item i stands for station i; an item beyond a list that shrank meanwhile has no station.
        const bool isEnabledStation = index < stations.size() && stations.at(index).isEnabled;
        // A disabled station's item is unchecked too, so the marks show what the entry holds and
        // the next read of the widgets cannot bring the station back.
        Util::setCheckStateQuietly(item, isEnabledStation ? Qt::Checked : Qt::Unchecked);
        if (isEnabledStation) {
            names.append(item->text());
        }
    }
}

void SchedulerWindow::on_deselectAllStreamersButton_clicked()
{
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return;
    }
    for (int index = 0; index < ui->streamerListWidget->count(); ++index) {
        Util::setCheckStateQuietly(ui->streamerListWidget->item(index), Qt::Unchecked);
    }
    // Cleared as a whole, so names that have no item in the list go as well.
    schedulerSettings[currentSchedulerRow].streamerList.clear();
}

// The entry's streamerList is kept, so going back to the selected stations finds the earlier
// choice and its check marks again.
void SchedulerWindow::on_allStreamersRadioButton_clicked(bool checked)
{
    Q_UNUSED(checked)
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return;
    }
    setStreamerControlsEnabled(false);
    schedulerSettings[currentSchedulerRow].allStreamers = true;
}

void SchedulerWindow::on_selectedStreamersRadioButton_clicked(bool checked)
{
    Q_UNUSED(checked)
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return;
    }
    setStreamerControlsEnabled(true);
    schedulerSettings[currentSchedulerRow].allStreamers = false;
}

// The streaming choice decides whether a show action displays the station controls, hence the
// refresh after the write. A partially checked state counts as off.
void SchedulerWindow::on_withStreamingCheckBox_stateChanged(int state)
{
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return;
    }
    schedulerSettings[currentSchedulerRow].withStreaming = static_cast<Qt::CheckState>(state) == Qt::Checked;
    updateWidgetsEnabledState();
}

// The chosen path stays in the entry, so switching back to the specific show brings the same file
// back.
void SchedulerWindow::on_useDefaultShowRadioButton_clicked(bool checked)
{
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return;
    }
    if (checked) {
        schedulerSettings[currentSchedulerRow].useSpecificShowFile = false;
        ui->showFilePathLineEdit->setEnabled(false);
        ui->browseShowFileButton->setEnabled(false);
    }
}

void SchedulerWindow::on_useSpecificShowRadioButton_clicked(bool checked)
{
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return;
    }
    if (checked) {
        schedulerSettings[currentSchedulerRow].useSpecificShowFile = true;
        ui->showFilePathLineEdit->setEnabled(true);
        ui->browseShowFileButton->setEnabled(true);
    }
}

void SchedulerWindow::on_browseShowFileButton_clicked()
{
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return;
    }
    const QString currentPath = ui->showFilePathLineEdit->text();
    // With /shows/evening.file already chosen the dialog opens in /shows.
    const QString startFolder = currentPath.isEmpty()
                                    ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                    : QFileInfo(currentPath).absolutePath();
    // Only the path is taken: the runner opens the file when the entry fires.
    const QString path =
        ShowFileDialog::getOpenFileName(this, tr("Select Show File"), startFolder, ShowFileDialog::openFilter());
    if (path.isEmpty()) {
        return;
    }
    Util::setTextQuietly(ui->showFilePathLineEdit, path);
    // No slot of this class listens to the line edit, so the path has to be written into the entry
    // here.
    schedulerSettings[currentSchedulerRow].showFilePath = path;
}

void SchedulerWindow::on_streamerListWidget_itemChanged(QListWidgetItem* item)
{
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return;
    }
    QStringList& names = schedulerSettings[currentSchedulerRow].streamerList;
    const QString name = item->text();
    // Unchecking is handled before the station is looked up, so a name can be taken off even when
    // its station is gone or disabled.
    if (item->checkState() != Qt::Checked) {
        names.removeAll(name);
        return;
    }
    const QList<SettingsManager::StationSettings>& stations = settingsManager->stations;
    const auto station =
        std::find_if(stations.cbegin(), stations.cend(),
                     [&name](const SettingsManager::StationSettings& candidate) { return candidate.name == name; });
    // The item can outlast its station. The mark is taken back quietly, since a plain change would
    // enter this slot again, and the entry stays as it was.
    if (station == stations.cend()) {
        Util::setCheckStateQuietly(item, Qt::Unchecked);
        setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": ") +
                         tr("Streamer %1 does not exist").arg(name),
                     1, LogLevel::Critical);
        return;
    }
    if (!station->isEnabled) {
        Util::setCheckStateQuietly(item, Qt::Unchecked);
        showWarning(tr("Info"),
                    tr("Station %1 is disabled. Therfore it cannot be added to the scheduler.").arg(name));
        return;
    }
    names.append(name);
}
