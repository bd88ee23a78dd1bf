/*
 * Edits the stations in a working copy, streamerSettingsList, which replaces the stored list on
 * Save and is thrown away on Cancel. The list widget and the copy run in parallel, so row n of one
 * must be entry n of the other after each add, delete, move or sort. currentStreamerRow names the
 * station whose server and encoder the combo boxes show; they are read back before the operator's
 * click shows another station. storedNameOf maps each present name to the name last stored, which
 * lets Save carry renames over to the scheduled entries.
 */
#include "ui/dialogs/StreamerWindow.h"

#include <algorithm>
#include <limits>

#include <QAbstractItemModel>
#include <QCloseEvent>
#include <QIcon>
#include <QKeySequence>
#include <QListWidgetItem>
#include <QRegularExpression>
#include <QShortcut>
#include <QShowEvent>
#include <QtDebug>

#include "core/EncoderCodec.h"
#include "core/Util.h"
#include "remote/ui/SchedulerWindow.h"
#include "ui_StreamerWindow.h"

namespace {

// Drawn at build time; shown where the icon theme has no copy icon.
const char kCopyIconFallback[] = ":/images/images/edit-copy.png";

QString prefix(const char* prettyFunction)
{
    return methodName(prettyFunction) + QStringLiteral(": ");
}

// A group box title takes "&" for a shortcut mark; a name shows it as typed.
QString titleText(QString name)
{
    // The name comes by value, so the caller's text stays as it is. "R&B" becomes "R&&B", which
    // the group box draws as "R&B".
    return name.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Decides which encoders the combo box offers. Because WAV encoders are left out, a combo box
// index is not an index into the stored encoders.
bool isStreamable(const SettingsManager::EncoderSettings& encoder)
{
    return encoder.codec != static_cast<int>(EncoderCodec::WAV);
}

// The item of exactly that text (case counts), or entry 0 when there is none.
void selectTextQuietly(QComboBox* comboBox, const QString& text)
{
    // findText gives -1 for an unknown text, which max turns into 0. In an empty combo box there
    // is no entry 0, so the current text stays empty.
    Util::setCurrentIndexQuietly(comboBox, std::max(0, comboBox->findText(text)));
}

} // namespace

StreamerWindow::StreamerWindow(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::StreamerWindow)
    , settingsManager(SettingsManager::instance())
{
    ui->setupUi(this);
    ui->duplicateStreamerButton->setIcon(
        QIcon::fromTheme(QStringLiteral("edit-copy"), QIcon(QString::fromLatin1(kCopyIconFallback))));

    auto* closeShortcut = new QShortcut(QKeySequence::Close, this, nullptr, nullptr, Qt::WindowShortcut);
    // Goes through close(), so closeEvent treats the shortcut like the window's own close button
    // and drops the edits.
    connect(closeShortcut, &QShortcut::activated, this, &QWidget::close);

    loadStoredStations(0);

    // Connected by hand because the signal comes from the list's model, which is no named widget
    // of the form and so has no slot found by name.
    connect(ui->streamerListWidget->model(), &QAbstractItemModel::rowsMoved, this,
            &StreamerWindow::streamerListWidgetRowsMoved);
}

StreamerWindow::~StreamerWindow()
{
    // The form object is owned here, while settingsManager is the shared instance and must not be
    // deleted.
    delete ui;
}

void StreamerWindow::setSaveButtonEnabled(bool enabled)
{
    ui->saveButton->setEnabled(enabled);
}

bool StreamerWindow::isSaveButtonEnabled() const
{
    return ui->saveButton->isEnabled();
}

// QDialog calls this for the Escape key and would merely hide the window. Passing it to Cancel
// also resets the working copy.
void StreamerWindow::reject()
{
    on_cancelButton_clicked();
}

// Rebuilds the server choice after the stored servers have changed, keeping the shown server if
// its name still exists and falling back to entry 0 otherwise.
void StreamerWindow::updateServerListSlot()
{
    // Taken before the clear, which would lose it.
    const QString shown = ui->serverComboBox->currentText();
    Util::clearQuietly(ui->serverComboBox);
    for (const SettingsManager::ServerSettings& server : std::as_const(settingsManager->servers)) {
        Util::addItemQuietly(ui->serverComboBox, server.name, QVariant());
    }
    selectTextQuietly(ui->serverComboBox, shown);
    if (isValidRow(currentStreamerRow)) {
        // The quiet refill does not run the index handler, so a fallback to entry 0 has to be
        // written to the shown station here. Other stations keep their names until they are shown.
        streamerSettingsList[currentStreamerRow].serverName = ui->serverComboBox->currentText();
    }
}

// The encoder counterpart of updateServerListSlot, with the WAV encoders left out as in the first
// filling.
void StreamerWindow::updateEncoderListSlot()
{
    const QString shown = ui->encoderComboBox->currentText();
    Util::clearQuietly(ui->encoderComboBox);
    for (const SettingsManager::EncoderSettings& encoder : std::as_const(settingsManager->encoders)) {
        if (isStreamable(encoder)) {
            Util::addItemQuietly(ui->encoderComboBox, encoder.name, QVariant());
        }
    }
    selectTextQuietly(ui->encoderComboBox, shown);
    if (isValidRow(currentStreamerRow)) {
        streamerSettingsList[currentStreamerRow].encoderName = ui->encoderComboBox->currentText();
    }
}

void StreamerWindow::showEvent(QShowEvent* event)
{
    // The station panels write their enable box and view choice into the store while the
    // dialog is hidden; a copy from an earlier showing would put the old values back on Save.
    // A spontaneous show is the window coming back from the task bar with its edits.
    if (!event->spontaneous()) {
        // Asks for the row that was selected before; loadStoredStations takes row 0 if the stored
        // list has become too short for it.
        loadStoredStations(ui->streamerListWidget->currentRow());
    }
    QDialog::showEvent(event);
}

void StreamerWindow::closeEvent(QCloseEvent* event)
{
    // Still true when the window is closed by its frame or the shortcut, which then counts as
    // Cancel. Save and Cancel clear the flag before they call close().
    if (cancelOnClose) {
        on_cancelButton_clicked();
    }
    // Set again for the next showing. The event is accepted here and not handed to QDialog, whose
    // own handler would call reject() and so end up in Cancel once more.
    cancelOnClose = true;
    event->accept();
}

void StreamerWindow::on_sortAZButton_clicked()
{
    sortStations(true);
}

void StreamerWindow::on_sortZAButton_clicked()
{
    sortStations(false);
}

void StreamerWindow::on_addStreamerButton_clicked()
{
    SettingsManager::StationSettings station;
    // The copy is searched for the name before the station is in it; afterwards the new station
    // would clash with itself.
    station.name = validateStreamerName(tr("New Station"));
    // An empty list shows no station whose combo boxes could be stored.
    if (isValidRow(currentStreamerRow)) {
        // Must come before appendStation, which moves currentStreamerRow to the new station and
        // refills the combo boxes.
        readStreamerWidgets();
    }
    appendStation(station);
}

void StreamerWindow::on_duplicateStreamerButton_clicked()
{
    if (ui->streamerListWidget->count() == 0) {
        setLastError(prefix(Q_FUNC_INFO) + tr("No Station to duplicate"), 1, LogLevel::Critical);
        return;
    }
    if (!isValidRow(currentStreamerRow)) {
        return;
    }
    // The name is in use by the original, so a numbered one comes back: "News" gives "News 2", and
    // "News 2" gives "News 3" if that is free.
    const QString name = validateStreamerName(ui->streamerListWidget->item(currentStreamerRow)->text());
    // The copy carries the choice the combo boxes show, also one not stored yet.
    readStreamerWidgets();
    SettingsManager::StationSettings copy = streamerSettingsList.at(currentStreamerRow);
    copy.name = name;
    appendStation(copy);
}

void StreamerWindow::on_deleteStreamerButton_clicked()
{
    QListWidget* list = ui->streamerListWidget;
    if (list->count() <= 1) {
        qInfo() << "User tried to delete last item.";
        showBox(QMessageBox::Information, tr("At least one Station is required."));
        return;
    }
    if (!isValidRow(currentStreamerRow)) {
        return;
    }
    // A copy, not a reference, as the entry it comes from is removed below.
    const QString name = streamerSettingsList.at(currentStreamerRow).name;
    // Scheduled entries know the station by its stored name, not by one typed since. For a station
    // added since the last save the lookup gives an empty text, and no question is asked.
    if (!confirmDeleteOfScheduledStation(storedNameOf.value(name))) {
        return;
    }
    // Without this, a renamed and then deleted station would still be passed on as a rename at
    // Save.
    storedNameOf.remove(name);
    // Entry and list item go together, both by the old row. The combo boxes are not read back,
    // since the station they show no longer exists.
    streamerSettingsList.removeAt(currentStreamerRow);
    Util::deleteItemQuietly(list->item(currentStreamerRow));
    // The list made the neighbouring item current when the item went.
    selectStreamerRow(std::max(0, list->currentRow()));
}

void StreamerWindow::on_openServerManagerButton_clicked()
{
    // The combo box lists the store's servers in their order, so its index is the store's.
    emit openServerManagerButtonClicked(ui->serverComboBox->currentIndex());
}

void StreamerWindow::on_openEncoderManagerButton_clicked()
{
    // The combo box leaves the WAV encoders out; the Encoder Manager counts them.
    int encoderIndex = -1;
    // With stored encoders MP3, WAV and Opus the combo box shows MP3 and Opus. Opus is entry 1
    // there but index 2 in the store, so the index is found by name; -1 is sent when there is
    // none.
    if (ui->encoderComboBox->count() > 0) {
        const QString name = ui->encoderComboBox->currentText();
        const QList<SettingsManager::EncoderSettings>& encoders = settingsManager->encoders;
        const auto found = std::find_if(encoders.cbegin(), encoders.cend(),
                                        [&name](const SettingsManager::EncoderSettings& e) { return e.name == name; });
        if (found != encoders.cend()) {
            encoderIndex = static_cast<int>(found - encoders.cbegin());
        }
    }
    emit openEncoderManagerButtonClicked(encoderIndex);
}

// Writes stations and schedule to the store, saves them, and closes the dialog if that worked. A
// failed save puts both lists back and leaves the dialog open with its edits.
void StreamerWindow::on_saveButton_clicked()
{
    qDebug() << "Save pressed";
    if (isValidRow(currentStreamerRow)) {
        // The choice shown may differ from the record, for instance where entry 0 stands in for a
        // server that is gone, so it is read once more.
        readStreamerWidgets();
    }
    // Scheduled entries name their stations: a rename they did not follow would leave them
    // starting and stopping nothing, without a word.
    QHash<QString, QString> newNames;
    for (auto it = storedNameOf.cbegin(); it != storedNameOf.cend(); ++it) {
        // Key is the present name and value the stored one; the result runs the other way, from
        // old to new. A station stored as "A" and renamed to "B" and then "C" gives one pair, A to
        // C. Added stations have no entry here and cause no rename.
        if (it.key() != it.value()) {
            newNames.insert(it.value(), it.key());
        }
    }
    // Both lists are kept because the store has to be changed before saveToFile is called.
    const QList<SettingsManager::StationSettings> previous = settingsManager->stations;
    const QList<SettingsManager::SchedulerSettings> previousSchedule = settingsManager->schedulers;
    settingsManager->stations = streamerSettingsList;
    SchedulerWindow::renameStations(settingsManager->schedulers, newNames);
    if (settingsManager->saveToFile() != SettingsManager::Success) {
        // Closing now would announce a list that is gone at the next start; the operator
        // keeps the working copy and can try again.
        settingsManager->schedulers = previousSchedule;
        Util::restoreAfterFailedSave(settingsManager->stations, previous, this,
                                     tr("The station list could not be saved."));
        return;
    }
    // The present names are now the stored ones. Left as they were, the old values would report
    // the same renames again at another Save.
    for (auto it = storedNameOf.begin(); it != storedNameOf.end(); ++it) {
        it.value() = it.key();
    }
    cancelOnClose = false;
    // Renames go out before the list change, so a listener can learn the new names before it takes
    // up the new list.
    if (!newNames.isEmpty()) {
        emit stationsRenamedSignal(newNames);
    }
    emit streamerSettingsChangedSignal();
    close();
}

// Reloads the stored list first, so that nothing of the edits is left in the working copy while
// the dialog is hidden. The close button, the shortcut and Escape end here as well.
void StreamerWindow::on_cancelButton_clicked()
{
    qDebug() << "Cancel pressed";
    loadStoredStations(0);
    cancelOnClose = false;
    close();
}

void StreamerWindow::on_streamerListWidget_itemChanged(QListWidgetItem* item)
{
    qDebug() << "on_streamerListWidget_itemChanged";
    // The edited item, which a click elsewhere during the edit may have made another than
    // the current one.
    const int row = ui->streamerListWidget->row(item);
    if (!isValidRow(row)) {
        setLastError(prefix(Q_FUNC_INFO) + tr("Station row %1 does not exist").arg(row), 1, LogLevel::Critical);
        return;
    }
    // The item already carries the new text, so the old name has to come from the working copy.
    const QString oldName = streamerSettingsList.at(row).name;
    const QString newName = item->text();
    // Any other change of the item's data comes here too; the name is its own, not taken.
    if (newName == oldName) {
        return;
    }
    if (newName.isEmpty()) {
        showBox(QMessageBox::Critical, tr("Station name cannot be empty."));
        Util::setTextQuietly(item, oldName);
        return;
    }
    // The comparison respects case, so "news" can become "News".
    if (streamerNameExists(newName)) {
        showBox(QMessageBox::Critical, tr("Station name %1 already exists.").arg(newName));
        Util::setTextQuietly(item, oldName);
        return;
    }
    streamerSettingsList[row].name = newName;
    // The key follows the rename while the value stays the stored name: A to A becomes B to A,
    // then C to A. A station that was never stored has no entry and gets none here.
    if (storedNameOf.contains(oldName)) {
        storedNameOf.insert(newName, storedNameOf.take(oldName));
    }
    if (row == currentStreamerRow) {
        ui->streamerSettingsGroupBox->setTitle(titleText(newName));
    }
}

void StreamerWindow::on_streamerListWidget_currentRowChanged(int newStreamerRow)
{
    qDebug() << "on_streamerListWidget_currentRowChanged";
    // The row is -1 when the list has no current item; the station shown before then stays the
    // current one.
    if (!isValidRow(newStreamerRow)) {
        return;
    }
    // Stores the station being left: currentStreamerRow still names it.
    if (isValidRow(currentStreamerRow)) {
        readStreamerWidgets();
    }
    selectStreamerRow(newStreamerRow);
}

void StreamerWindow::on_serverComboBox_currentIndexChanged(int /*index*/)
{
    // With an empty station list there is no record that could take the choice.
    if (!isValidRow(currentStreamerRow)) {
        setLastError(prefix(Q_FUNC_INFO) + tr("Station index %1 out of range").arg(currentStreamerRow), -1,
                     LogLevel::Critical);
        return;
    }
    streamerSettingsList[currentStreamerRow].serverName = ui->serverComboBox->currentText();
}

void StreamerWindow::on_encoderComboBox_currentIndexChanged(int /*index*/)
{
    if (!isValidRow(currentStreamerRow)) {
        setLastError(prefix(Q_FUNC_INFO) + tr("Station index %1 out of range").arg(currentStreamerRow), -1,
                     LogLevel::Critical);
        return;
    }
    streamerSettingsList[currentStreamerRow].encoderName = ui->encoderComboBox->currentText();
}

void StreamerWindow::streamerListWidgetRowsMoved(const QModelIndex& /*parent*/, int start, int /*end*/,
                                                 const QModelIndex& /*destination*/, int row)
{
    if (row == start) {
        return;
    }
    if (start < 0 || start >= streamerSettingsList.size()) {
        setLastError(prefix(Q_FUNC_INFO) + tr("oldIndex is larger than the Station list"), 1, LogLevel::Critical);
        return;
    }
    // The model counts the destination among the rows before the move.
    const int newIndex = row > start ? row - 1 : row;
    if (newIndex < 0 || newIndex >= streamerSettingsList.size()) {
        setLastError(prefix(Q_FUNC_INFO) + tr("newIndex is larger than the Station list"), 1, LogLevel::Critical);
        return;
    }
    // The list has already moved its item; this brings the copy into the same order. Just the
    // entry at start is moved.
    streamerSettingsList.move(start, newIndex);
    // currentStreamerRow still holds the row from before the move, so it is taken anew from the
    // list.
    selectStreamerRow(std::max(0, ui->streamerListWidget->currentRow()));
}

// Returns the name itself if it is free, otherwise its base with the lowest free number from 2 up.
QString StreamerWindow::validateStreamerName(const QString& name)
{
    if (!streamerNameExists(name)) {
        return name;
    }
    static const QRegularExpression trailingNumber(QStringLiteral("\\s+(\\d+)$"));
    const QRegularExpressionMatch match = trailingNumber.match(name);
    // A trailing number is cut off so that numbers do not pile up: a taken "News 7" has the base
    // "News" and is tried as "News 2", "News 3" and so on. "News7" has no space before its digit,
    // stays whole and becomes "News7 2".
    const QString base = match.hasMatch() ? name.left(match.capturedStart(0)) : name;
    for (int number = 2; number < std::numeric_limits<int>::max(); ++number) {
        const QString candidate = base + QStringLiteral(" %1").arg(number);
        if (!streamerNameExists(candidate)) {
            return candidate;
        }
    }
    setLastError(prefix(Q_FUNC_INFO) + tr("Could not find a valid Station name"), 0, LogLevel::Critical);
    return QStringLiteral("Error");
}

// Looks in the working copy, so names not yet saved count as taken and those of deleted stations
// are free again. Case counts.
bool StreamerWindow::streamerNameExists(const QString& name) const
{
    return std::any_of(streamerSettingsList.cbegin(), streamerSettingsList.cend(),
                       [&name](const SettingsManager::StationSettings& station) { return station.name == name; });
}

// Stores the shown choice in the current station. Call it while currentStreamerRow still names the
// station on show; after the row has changed it would write the choice into another one.
void StreamerWindow::readStreamerWidgets()
{
    if (!isValidRow(currentStreamerRow)) {
        setLastError(prefix(Q_FUNC_INFO) + tr("Station row %1 does not exist").arg(currentStreamerRow), 1,
                     LogLevel::Critical);
        return;
    }
    SettingsManager::StationSettings& station = streamerSettingsList[currentStreamerRow];
    station.serverName = ui->serverComboBox->currentText();
    station.encoderName = ui->encoderComboBox->currentText();
}

// The way back from readStreamerWidgets. The combo boxes must be filled already, or the stored
// names would not be found in them.
void StreamerWindow::setStreamerWidgets()
{
    if (!isValidRow(currentStreamerRow)) {
        setLastError(prefix(Q_FUNC_INFO) + tr("Station row %1 does not exist").arg(currentStreamerRow), 1,
                     LogLevel::Critical);
        return;
    }
    const SettingsManager::StationSettings& station = streamerSettingsList.at(currentStreamerRow);
    ui->streamerSettingsGroupBox->setTitle(titleText(station.name));
    // A server or encoder gone from the store shows entry 0; the record keeps the old name
    // until the station is left or saved.
    selectTextQuietly(ui->serverComboBox, station.serverName);
    selectTextQuietly(ui->encoderComboBox, station.encoderName);
}

void StreamerWindow::loadStoredStations(int row)
{
    streamerSettingsList = settingsManager->stations;
    storedNameOf.clear();
    for (const SettingsManager::StationSettings& station : std::as_const(streamerSettingsList)) {
        // Each station starts out mapped to its own name; a key that differs from its value later
        // marks a rename.
        storedNameOf.insert(station.name, station.name);
    }
    fillStreamerListWidget();
    if (!streamerSettingsList.isEmpty()) {
        // A row of -1 or one past the end of the reloaded list falls back to the first station.
        selectStreamerRow(isValidRow(row) ? row : 0);
    } else {
        // Nothing shown: the combo boxes keep no choice of a station that is gone.
        currentStreamerRow = 0;
        ui->streamerSettingsGroupBox->setTitle(tr("Station Name"));
        Util::clearQuietly(ui->serverComboBox);
        Util::clearQuietly(ui->encoderComboBox);
    }
}

void StreamerWindow::fillStreamerListWidget()
{
    Util::clearQuietly(ui->streamerListWidget);
    for (const SettingsManager::StationSettings& station : std::as_const(streamerSettingsList)) {
        auto* item = new QListWidgetItem(station.name);
        // The flag lets the operator rename a station in the list, and appendStation needs it as
        // well to open the name editor.
        Util::setFlagsQuietly(item, item->flags() | Qt::ItemIsEditable);
        Util::addItemQuietly(ui->streamerListWidget, item);
    }
}

// Makes a station current in list, row number and widgets. The choice of the station being left is
// not stored here; callers that still need it read the widgets first. The row is set before the
// widgets are filled because setStreamerWidgets works on currentStreamerRow.
void StreamerWindow::selectStreamerRow(int row)
{
    Util::setCurrentRowQuietly(ui->streamerListWidget, row);
    currentStreamerRow = row;
    fillServerAndEncoderComboBoxes();
    setStreamerWidgets();
}

void StreamerWindow::fillServerAndEncoderComboBoxes()
{
    // Filled from the store at each selection, so servers and encoders changed in the meantime
    // appear.
    Util::clearQuietly(ui->serverComboBox);
    for (const SettingsManager::ServerSettings& server : std::as_const(settingsManager->servers)) {
        Util::addItemQuietly(ui->serverComboBox, server.name, QVariant());
    }
    Util::clearQuietly(ui->encoderComboBox);
    for (const SettingsManager::EncoderSettings& encoder : std::as_const(settingsManager->encoders)) {
        if (isStreamable(encoder)) {
            Util::addItemQuietly(ui->encoderComboBox, encoder.name, QVariant());
        }
    }
    Util::setCurrentIndexQuietly(ui->serverComboBox, 0);
    Util::setCurrentIndexQuietly(ui->encoderComboBox, 0);
}

// The tail of Add and Duplicate: the station left is already stored.
void StreamerWindow::appendStation(const SettingsManager::StationSettings& station)
{
    auto* item = new QListWidgetItem(station.name);
    Util::setFlagsQuietly(item, item->flags() | Qt::ItemIsEditable);
    Util::addItemQuietly(ui->streamerListWidget, item);
    streamerSettingsList.append(station);
    // Item and entry both have to exist by now, since the new last row is used for either.
    selectStreamerRow(streamerSettingsList.size() - 1);
    // Opens the name for typing at once. The result arrives in on_streamerListWidget_itemChanged,
    // which puts the old name back if the new one is empty or taken.
    ui->streamerListWidget->editItem(item);
}

void StreamerWindow::sortStations(bool isAscending)
{
    if (!isValidRow(currentStreamerRow)) {
        return;
    }
    // Before the sort, because afterwards currentStreamerRow would name whichever station landed
    // there.
    readStreamerWidgets();
    const QString shownName = streamerSettingsList.at(currentStreamerRow).name;
    std::sort(streamerSettingsList.begin(), streamerSettingsList.end(),
              [isAscending](const SettingsManager::StationSettings& a, const SettingsManager::StationSettings& b) {
                  // Case is ignored, so "alpha" comes before "Beta". Names that differ in case
                  // alone count as equal, and their order among each other is not fixed.
                  const int order = QString::compare(a.name, b.name, Qt::CaseInsensitive);
                  return isAscending ? order < 0 : order > 0;
              });
    fillStreamerListWidget();
    const auto shown = std::find_if(
        streamerSettingsList.cbegin(), streamerSettingsList.cend(),
        [&shownName](const SettingsManager::StationSettings& station) { return station.name == shownName; });
    // The station shown before is found again by name and stays selected at its new row.
    selectStreamerRow(shown == streamerSettingsList.cend() ? 0 : int(shown - streamerSettingsList.cbegin()));
}

// Returns true when the delete may go ahead: no scheduled entry names the station, or the operator
// has agreed.
bool StreamerWindow::confirmDeleteOfScheduledStation(const QString& storedName)
{
    // A station added since the last save is named by no entry yet.
    if (storedName.isEmpty()) {
        return true;
    }
    QStringList entryNames;
    for (const SettingsManager::SchedulerSettings& entry : std::as_const(settingsManager->schedulers)) {
        // An entry for all stations names none of them.
        if (!entry.allStreamers && entry.streamerList.contains(storedName)) {
            entryNames.append(entry.name);
        }
    }
    if (entryNames.isEmpty()) {
        return true;
    }
    QMessageBox box(QMessageBox::Warning, tr("Delete Station"),
                    tr("The station %1 is named by these scheduled entries:\n\n%2\n\nThey will no longer start or "
                       "stop it. Delete the station anyway?")
                        .arg(storedName, entryNames.join(QLatin1Char('\n'))),
                    QMessageBox::Yes | QMessageBox::No, this);
    // Pressing Enter without reading keeps the station.
    box.setDefaultButton(QMessageBox::No);
    // Station and entry names are typed freely; as plain text, "<b>" in a name is shown and not
    // taken for markup.
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

void StreamerWindow::showBox(QMessageBox::Icon icon, const QString& text)
{
    QMessageBox box(icon, tr("Error"), text, QMessageBox::Ok, this);
    // The text may contain a station name, which has to appear as typed here too.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
