// The encoder manager's list: the working copy and its rows, the naming rules, the refusal
// to rename or delete an encoder in use, moving and sorting, the default encoders, and Save
// and Cancel.

#include "ui/dialogs/EncoderWindow.h"

#include <algorithm>
#include <limits>

#include <QDebug>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include "core/Util.h"
#include "ui_EncoderWindow.h"

namespace {

// The refused row is shown this long before the former one is selected again, so the user
// sees which click was refused.
constexpr int kRowRestoreDelayMs = 10;

// The name is a plain literal pointer, so the table below can be constexpr; it becomes a QString
// only when a record is built from it.
struct DefaultEncoder {
    const char* name;
    EncoderCodec codec;
};

// Restore Defaults puts back these five; a "WAV Encoder (default)" of a new configuration is
// left as it is.
constexpr DefaultEncoder kDefaultEncoders[] = {
    {"MP3 Encoder (default)", EncoderCodec::MP3},   {"AAC Encoder (default)", EncoderCodec::AAC},
    {"Opus Encoder (default)", EncoderCodec::Opus}, {"Vorbis Encoder (default)", EncoderCodec::Vorbis},
    {"FLAC Encoder (default)", EncoderCodec::FLAC},
};

// Fields other than the name and the codec keep the values a new EncoderSettings starts with. The
// codec is stored as an int, hence the cast.
SettingsManager::EncoderSettings defaultRecord(const QString& name, EncoderCodec codec)
{
    SettingsManager::EncoderSettings record;
    record.name = name;
    record.codec = static_cast<int>(codec);
    return record;
}

// Returns the first exact match or -1. The comparison is case-sensitive, so "Jazz" and "jazz"
// count as two different names throughout the naming rules.
int indexOfName(const QList<SettingsManager::EncoderSettings>& encoders, const QString& name)
{
    for (int index = 0; index < encoders.size(); ++index) {
        if (encoders.at(index).name == name) {
            return index;
        }
    }
    return -1;
}

// Names of stations and encoders come from the user or a hand-edited file: shown as typed.
void showPlainError(QWidget* parent, const QString& title, const QString& text)
{
    // By default QMessageBox guesses whether a text is rich text, so a name such as "<b>Jazz</b>"
    // would be rendered as markup instead of being shown literally.
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

// Returns the name unchanged if the working copy has no such encoder, otherwise the first free
// numbered variant. Counting starts at 2 whatever number the name ended in: a taken "Jazz 7" is
// cut to "Jazz" and tried as "Jazz 2", "Jazz 3" and so on.
QString EncoderWindow::validateEncoderName(const QString& name)
{
    if (indexOfName(encoderSettingsList, name) < 0) {
        return name;
    }
    // Whitespace is required before the digits, so "Studio2" is kept whole and becomes "Studio2
    // 2". Being static, the pattern is built once.
    static const QRegularExpression trailingNumber(QStringLiteral("\\s+(\\d+)$"));
    const QRegularExpressionMatch match = trailingNumber.match(name);
    const QString base = match.hasMatch() ? name.left(match.capturedStart(0)) : name;
    for (int number = 2; number < std::numeric_limits<int>::max(); ++number) {
        // The number is filled in before the base is joined on, so a "%1" typed into an encoder
        // name is left alone.
        const QString candidate = base + QStringLiteral(" %1").arg(number);
        if (indexOfName(encoderSettingsList, candidate) < 0) {
            return candidate;
        }
    }
    setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": ") + tr("Could not find a valid encoder name"), 0,
                 LogLevel::Critical);
    return QStringLiteral("Error");
}

// Stations and the recording settings refer to an encoder by its name, so renaming or deleting a
// used one would leave them pointing at nothing. The check shows its own message, and callers
// simply stop on true. It looks at the settings held by settingsManager, not at the working copy.
bool EncoderWindow::isEncoderInUse(const QString& encoderName)
{
    // as_const keeps the range loop from detaching, and thus copying, the shared list.
    for (const SettingsManager::StationSettings& station : std::as_const(settingsManager->stations)) {
        if (station.encoderName == encoderName) {
            showPlainError(this, tr("Error"),
                           tr("Encoder cannot be renamed or deleted because it is used for Station %1.")
                               .arg(station.name));
            return true;
        }
    }
    if (settingsManager->recordSettings.encoderName == encoderName) {
        showPlainError(this, tr("Error"), tr("Encoder cannot be renamed or deleted because it is used for recording."));
        return true;
    }
    return false;
}

// Guards each use of currentEncoderRow as an index. It is false for an empty list and for the -1
// that Cancel sets when there are no rows.
bool EncoderWindow::hasCurrentRecord() const
{
    return currentEncoderRow >= 0 && currentEncoderRow < encoderSettingsList.size();
}

// Adds a row and a record together, so that both lists keep the same length and order, then
// selects the new row. The caller must already have made the name unique.
void EncoderWindow::appendEncoder(const SettingsManager::EncoderSettings& record)
{
    QListWidget* list = ui->encoderListWidget;
    auto* item = new QListWidgetItem(record.name);
    // At this moment the row has no record behind it, and on_encoderListWidget_itemChanged would
    // report such a row as nonexistent.
    Util::addItemQuietly(list, item);
    Util::setFlagsQuietly(item, item->flags() | Qt::ItemIsEditable);
    // Stored before the new record is added: the pages still show the former one. An empty
    // list has no pages to store.
    if (hasCurrentRecord()) {
        readCodecWidgets();
    }
    // The record has to be in place before the selection, because the new row's index is the index
    // of this last record.
    encoderSettingsList.append(record);
    selectEncoderRow(list->count() - 1);
    // Opens the name for editing at once; a changed name then goes through the checks in
    // on_encoderListWidget_itemChanged.
    list->editItem(item);
}

void EncoderWindow::on_addEncoderButton_clicked()
{
    // Adding moves away from the shown encoder, so its page must pass validation first. With no
    // current record there is nothing to check.
    if (hasCurrentRecord() && !validateCodecWidgets()) {
        return;
    }
    appendEncoder(defaultRecord(validateEncoderName(tr("New Encoder")), EncoderCodec::MP3));
}

void EncoderWindow::on_duplicateEncoderButton_clicked()
{
    QListWidget* list = ui->encoderListWidget;
    if (list->count() == 0 || list->currentItem() == nullptr || !hasCurrentRecord()) {
        setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": ") + tr("No encoder to duplicate"), 1,
                     LogLevel::Critical);
        return;
    }
    // The selected name is itself in the list, so the copy gets a number: "Jazz" becomes "Jazz 2",
    // or "Jazz 3" if that is taken too.
    const QString name = validateEncoderName(list->currentItem()->text());
    // The copy carries what the pages show, also values not stored yet.
    readCodecWidgets();
    // Taken by value, so that setting the new name leaves the source record as it is.
    SettingsManager::EncoderSettings copy = encoderSettingsList.at(currentEncoderRow);
    copy.name = name;
    appendEncoder(copy);
}

void EncoderWindow::on_deleteEncoderButton_clicked()
{
    QListWidget* list = ui->encoderListWidget;
    if (list->count() <= 1) {
        qInfo() << "User tried to delete last encoder item.";
        QMessageBox::critical(this, tr("Error"), tr("At least one Encoder is required."));
        return;
    }
    // The range check comes first because at() needs a valid index. The name is taken from the
    // record, the same source the rename check uses.
    if (!hasCurrentRecord() || isEncoderInUse(encoderSettingsList.at(currentEncoderRow).name)) {
        return;
    }
    // Record and row go under the same index, so currentEncoderRow must not change between the two
    // steps. The pages are not stored here: they show the deleted encoder, and its index now
    // belongs to the one that followed it.
    encoderSettingsList.removeAt(currentEncoderRow);
    Util::deleteItemQuietly(list->item(currentEncoderRow));
    // currentRow() is -1 when nothing is selected; row 0 is used then, and it exists because at
    // least one encoder remains.
    selectEncoderRow(std::max(0, list->currentRow()));
}

// Accepts or refuses an edited name. The record still holds the old name at this point, which is
// what makes it possible to put the text back after each refusal.
void EncoderWindow::on_encoderListWidget_itemChanged(QListWidgetItem* item)
{
    qDebug() << "on_encoderListWidget_itemChanged";
    // The edited item, which a click elsewhere during the edit may have made another than
    // the current one.
    const int row = ui->encoderListWidget->row(item);
    if (row < 0 || row >= encoderSettingsList.size()) {
        setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": ") +
                         tr("Encoder row %1 does not exist").arg(row),
                     1, LogLevel::Critical);
        return;
    }
    const QString oldName = encoderSettingsList.at(row).name;
    const QString newName = item->text();
    if (isEncoderInUse(oldName)) {
        // A plain setText() would emit itemChanged and enter this slot again with the restored
        // name.
        Util::setTextQuietly(item, oldName);
        return;
    }
    if (newName.isEmpty()) {
        QMessageBox::critical(this, tr("Error"), tr("Encoder name cannot be empty."));
        Util::setTextQuietly(item, oldName);
        return;
    }
    if (indexOfName(encoderSettingsList, newName) >= 0) {
        showPlainError(this, tr("Error"), tr("Encoder name %1 already exists.").arg(newName));
        Util::setTextQuietly(item, oldName);
        return;
    }
    // Only the name is written, so codec values on the pages that are not stored yet are
    // unaffected.
    encoderSettingsList[row].name = newName;
    if (row == currentEncoderRow) {
        QString title = newName;
        // A single "&" in a group box title marks a shortcut key, so "R&B" is set as "R&&B" to
        // appear as typed. The replacement works in place, hence the separate copy.
        ui->encoderSettingsGroupBox->setTitle(title.replace(QLatin1Char('&'), QStringLiteral("&&")));
    }
}

// The list has already moved to the new row when this runs, while currentEncoderRow still names
// the former encoder. That difference lets the former page be checked and stored, or the click be
// undone.
void EncoderWindow::on_encoderListWidget_currentRowChanged(int newEncoderRow)
{
    qDebug() << "on_encoderListWidget_currentRowChanged";
    // Qt reports -1 when no row is current, for instance after the list is emptied.
    if (newEncoderRow < 0 || newEncoderRow >= encoderSettingsList.size()) {
        return;
    }
    if (!hasCurrentRecord()) {
        selectEncoderRow(newEncoderRow);
        return;
    }
    if (!validateCodecWidgets()) {
        // With this as the context a dialog destroyed before the timer fires is never touched.
        QTimer::singleShot(kRowRestoreDelayMs, this,
                           [this] { Util::setCurrentRowQuietly(ui->encoderListWidget, currentEncoderRow); });
        return;
    }
    // Must come before the selection: the pages hold the former encoder's values until
    // selectEncoderRow moves on.
    readCodecWidgets();
    selectEncoderRow(newEncoderRow);
}

// Repeats a drag in the list widget on the records, so that row and record indexes keep matching.
// It handles one moved row, the one at start.
void EncoderWindow::encoderListWidgetRowsMoved(const QModelIndex& /*parent*/, int start, int /*end*/,
                                               const QModelIndex& /*destination*/, int row)
{
    if (row == start) {
        return;
    }
    if (start < 0 || start >= encoderSettingsList.size()) {
        setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": ") +
                         tr("oldIndex is larger than the encoder list"),
                     1, LogLevel::Critical);
        return;
    }
    // The model counts the destination among the rows before the move.
    const int newIndex = row > start ? row - 1 : row;
    if (newIndex < 0 || newIndex >= encoderSettingsList.size()) {
        setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": ") +
                         tr("newIndex is larger than the encoder list"),
                     1, LogLevel::Critical);
        return;
    }
    // With rows A, B, C, dragging A to the end gives start 0 and row 3, so newIndex is 2 and the
    // records become B, C, A. Dragging C to the top gives start 2 and row 0, which needs no
    // correction.
    encoderSettingsList.move(start, newIndex);
    selectEncoderRow(std::max(0, ui->encoderListWidget->currentRow()));
}

// Sorts the records, rebuilds the rows from them and selects the encoder that was shown before.
// Its name serves to find it again, since its index may have changed.
void EncoderWindow::sortEncoders(bool isAscending)
{
    if (!hasCurrentRecord()) {
        return;
    }
    // Stored before sorting, while currentEncoderRow still points at the record the pages belong
    // to.
    readCodecWidgets();
    const QString shownName = encoderSettingsList.at(currentEncoderRow).name;
    std::sort(encoderSettingsList.begin(), encoderSettingsList.end(),
              [isAscending](const SettingsManager::EncoderSettings& a, const SettingsManager::EncoderSettings& b) {
                  const int order = QString::compare(a.name, b.name, Qt::CaseInsensitive);
                  // Both directions use a strict comparison, as std::sort requires; negating the
                  // ascending result would make equal names precede each other. Names differing
                  // only in case compare equal, so their relative order is not fixed.
                  return isAscending ? order < 0 : order > 0;
              });
    fillEncoderListWidget();
    const QList<QListWidgetItem*> found = ui->encoderListWidget->findItems(shownName, Qt::MatchExactly);
    selectEncoderRow(found.isEmpty() ? 0 : ui->encoderListWidget->row(found.first()));
}

void EncoderWindow::on_sortAZButton_clicked()
{
    sortEncoders(true);
}

void EncoderWindow::on_sortZAButton_clicked()
{
    sortEncoders(false);
}

void EncoderWindow::on_restoreDefaultEncodersButton_clicked()
{
    Util::singleButtonMessageBox(
        tr("Warning"), tr("This will restore the default encoders. Are you sure you want to continue?"), tr("Yes"),
        [this] {
            for (const DefaultEncoder& entry : kDefaultEncoders) {
                const SettingsManager::EncoderSettings record =
                    defaultRecord(QString::fromLatin1(entry.name), entry.codec);
                // A default found by its exact name is replaced whole and keeps its row, losing
                // the user's changes to it. One that was renamed or deleted is appended at the
                // end. Only the working copy changes here.
                const int index = indexOfName(encoderSettingsList, record.name);
                if (index < 0) {
                    encoderSettingsList.append(record);
                } else {
                    encoderSettingsList[index] = record;
                }
            }
            fillEncoderListWidget();
            selectEncoderRow(0);
        });
}

void EncoderWindow::on_saveButton_clicked()
{
    qDebug() << "Save pressed";
    if (hasCurrentRecord()) {
        if (!validateCodecWidgets()) {
            return;
        }
        readCodecWidgets();
    }
    // Kept for the rollback: the shared settings are overwritten before the outcome of the save is
    // known.
    const QList<SettingsManager::EncoderSettings> previous = settingsManager->encoders;
    settingsManager->encoders = encoderSettingsList;
    if (settingsManager->saveToFile() != SettingsManager::Success) {
        // Closing now would announce a list that is gone at the next start.
        Util::restoreAfterFailedSave(settingsManager->encoders, previous, this,
                                     tr("The encoder list could not be saved."));
        return;
    }
    // Cleared before close(), because Qt delivers the close event during that call.
    cancelOnClose = false;
    close();
    // Reached only after a successful save, so listeners find the new list in settingsManager.
    emit encoderSettingsChangedSignal();
}

void EncoderWindow::on_cancelButton_clicked()
{
    qDebug() << "Cancel pressed";
    // Drops the edits by copying the stored list over the working copy, then rebuilds the rows to
    // match it.
    encoderSettingsList = settingsManager->encoders;
    fillEncoderListWidget();
    if (ui->encoderListWidget->count() > 0) {
        selectEncoderRow(0);
    } else {
        // With no rows left an old index would be stale; -1 makes hasCurrentRecord() false.
        currentEncoderRow = -1;
    }
    cancelOnClose = false;
    close();
}
