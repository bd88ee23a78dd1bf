/*
 * Keeps three things in step: the names in the list widget, the working copy of the entries, and
 * one set of editor widgets that shows a single entry at a time. Edits stay in the widgets until
 * readSchedulerWidgets stores them in the entry at currentSchedulerRow, so switching, sorting,
 * duplicating and saving read the widgets first; selectSchedulerRow then loads the row to show.
 * List and working copy are changed by separate calls and must end each operation in the same
 * order. Leaving without a save copies the stored list back, and revertOnClose keeps one way out
 * from doing that twice.
 */
#include "remote/ui/SchedulerWindow.h"

#include <algorithm>

#include <QAbstractItemDelegate>
#include <QCloseEvent>
#include <QDateTime>
#include <QIcon>
#include <QKeySequence>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QLocale>
#include <QMessageBox>
#include <QRegularExpression>
#include <QShortcut>
#include <QTimer>
#include <QtDebug>

#include "core/Util.h"
#include "ui_SchedulerWindow.h"

namespace {

// Drawn at build time; shown where the icon theme has no copy icon.
const char kCopyIconFallback[] = ":/images/images/edit-copy.png";
// Leaves the list widget time to finish its own row change before the old row is put back.
constexpr int kRowRestoreDelayMs = 10;

// Names come from the operator or a hand-edited file, so they must not render as markup.
void showPlainTextBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QTime currentTimeWithoutSeconds()
{
    // Read once, so that hour and minute belong to the same instant: two reads around 14:59:59
    // could give 15:59 or 14:00.
    const QTime now = QTime::currentTime();
    return QTime(now.hour(), now.minute(), 0, 0);
}

} // namespace

SchedulerWindow::SchedulerWindow(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::SchedulerWindow)
    , settingsManager(SettingsManager::instance())
{
    ui->setupUi(this);
    ui->duplicateSchedulerButton->setIcon(
        QIcon::fromTheme(QStringLiteral("edit-copy"), QIcon(QString::fromLatin1(kCopyIconFallback))));

    auto* closeShortcut = new QShortcut(QKeySequence::Close, this, nullptr, nullptr, Qt::WindowShortcut);
    // Goes through close(), so closeEvent drops the edits just as it does for the window's close
    // button.
    connect(closeShortcut, &QShortcut::activated, this, &QWidget::close);

    // Seconds are shown because isSchedulerEntryDue compares them too: an entry set to 08:00:30
    // does not start at 08:00:00.
    ui->timeEdit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    ui->dateEdit->setDisplayFormat(QLocale::system().dateFormat(QLocale::ShortFormat));

    schedulerSettings = settingsManager->schedulers;
    populateSchedulerList();
    // With an empty list currentSchedulerRow stays 0, a row that does not exist; isCurrentRowValid
    // catches that before an entry is read or written.
    if (ui->schedulerListWidget->count() > 0) {
        selectSchedulerRow(0);
    }

    // A station is chosen by its check box, so selection, focus and text editing are all turned
    // off here.
    ui->streamerListWidget->setSelectionMode(QAbstractItemView::NoSelection);
    ui->streamerListWidget->setFocusPolicy(Qt::NoFocus);
    ui->streamerListWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);

    // Dragging a row reorders the list widget alone; this signal from its model is what makes the
    // working copy follow.
    connect(ui->schedulerListWidget->model(), &QAbstractItemModel::rowsMoved, this,
            &SchedulerWindow::schedulerListWidgetRowsMoved);
}

SchedulerWindow::~SchedulerWindow()
{
    delete ui;
}

// QDialog::reject hides the window without a close event, so the revert has to happen here as well
// as in closeEvent. The flag is true again at the end, ready for the next time the same window is
// shown.
void SchedulerWindow::reject()
{
    if (revertOnClose) {
        revertWorkingCopy();
    }
    // Should hiding send a close event after all, it must not revert a second time.
    revertOnClose = false;
    QDialog::reject();
    revertOnClose = true;
}

// Replaces QDialog's own handler, which would call reject(), so the revert is done here. A caller
// that has saved or already reverted clears revertOnClose first; the flag is set again here so
// that the next close reverts as usual.
void SchedulerWindow::closeEvent(QCloseEvent* event)
{
    if (revertOnClose) {
        revertWorkingCopy();
    }
    revertOnClose = true;
    event->accept();
}

// Rebuilds the list widget from the working copy in the same order, which restores the rule that
// row i shows entry i. It neither picks a row nor loads the editor, so callers follow it with
// selectSchedulerRow when there is a row to show.
void SchedulerWindow::populateSchedulerList()
{
    Util::clearQuietly(ui->schedulerListWidget);
    for (const SettingsManager::SchedulerSettings& scheduler : std::as_const(schedulerSettings)) {
        auto* item = new QListWidgetItem(scheduler.name);
        Util::setFlagsQuietly(item, item->flags() | Qt::ItemIsEditable);
        Util::addItemQuietly(ui->schedulerListWidget, item);
    }
}

// Overwrites the editor widgets without reading them: a caller that wants to keep what is on
// screen must call readSchedulerWidgets first, while currentSchedulerRow still names the old
// entry. The row is stored before the widgets are loaded because setSchedulerWidgets looks the
// entry up through it. For a row without an entry, the defaults from the reset stay on screen and
// an error is recorded.
void SchedulerWindow::selectSchedulerRow(int row)
{
    Util::setCurrentRowQuietly(ui->schedulerListWidget, row);
    currentSchedulerRow = row;
    resetSchedulerWidgets();
    setSchedulerWidgets();
}

// Returns the name itself while it is free, otherwise the same base with the lowest free number
// from 2 up. The comparison is case-sensitive, so "show" is free although "Show" exists.
QString SchedulerWindow::validateSchedulerName(const QString& name)
{
    const auto isTaken = [this](const QString& candidate) {
        return std::any_of(schedulerSettings.cbegin(), schedulerSettings.cend(),
                           [&candidate](const SettingsManager::SchedulerSettings& entry) {
                               return entry.name == candidate;
                           });
    };
    if (!isTaken(name)) {
        return name;
    }
    // Strips a number that follows white space: for a taken "Show 5" the match starts at 4, the
    // base is "Show" and the first candidate is "Show 2", not "Show 6". A taken "7" has no space
    // before the digit, so it stays whole and becomes "7 2".
    static const QRegularExpression numberTail(QStringLiteral("\\s+(\\d+)$"));
    const QRegularExpressionMatch match = numberTail.match(name);
    const QString base = match.hasMatch() ? name.left(match.capturedStart()) : name;
    // Names are unique, so at most one candidate per entry is taken and the loop ends early.
    for (int number = 2; number < 2147483647; ++number) {
        const QString candidate = base + QLatin1Char(' ') + QString::number(number);
        if (!isTaken(candidate)) {
            return candidate;
        }
    }
    setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": ") + tr("Could not find a valid Scheduler name"),
                 0, LogLevel::Critical);
    return QStringLiteral("Error");
}

// Discards the edits in the widgets as well, since loading the first row overwrites them. When the
// stored list is empty there is nothing to load, and only the row index is put back to 0.
void SchedulerWindow::revertWorkingCopy()
{
    schedulerSettings = settingsManager->schedulers;
    populateSchedulerList();
    if (ui->schedulerListWidget->count() > 0) {
        selectSchedulerRow(0);
    } else {
        currentSchedulerRow = 0;
    }
}

// Looks each station name up once, by its old value, and returns how many entries changed, not how
// many names: an entry with two renamed stations adds 1.
int SchedulerWindow::renameStations(QList<SettingsManager::SchedulerSettings>& entries,
                                    const QHash<QString, QString>& newNames)
{
    int changedCount = 0;
    for (SettingsManager::SchedulerSettings& entry : entries) {
        bool isChanged = false;
        // All names of an entry at once, so two stations that swapped names swap here too.
        for (QString& name : entry.streamerList) {
            const auto found = newNames.constFind(name);
            if (found != newNames.cend()) {
                name = found.value();
                isChanged = true;
            }
        }
        changedCount += isChanged ? 1 : 0;
    }
    return changedCount;
}

void SchedulerWindow::renameStationsSlot(const QHash<QString, QString>& newNames)
{
    // The stored list follows the rename already; the working copy must too, or a later Save
    // here would write the old names back.
    renameStations(schedulerSettings, newNames);
}

void SchedulerWindow::finishNameEdit()
{
    // The default delegate's line edit lives in the viewport while an edit is open; committing
    // it through the delegate's own signals runs itemChanged and so the rename checks.
    QAbstractItemDelegate* delegate = ui->schedulerListWidget->itemDelegate();
    // Searches the viewport's direct children only, as that is where the view places its editors.
    const QList<QLineEdit*> editors =
        ui->schedulerListWidget->viewport()->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
    for (QLineEdit* editor : editors) {
        if (editor->isHidden()) {
            continue; // already closed, waiting for its deletion
        }
        // The commit must come before the close: it writes the typed text into the item, while
        // closing only puts the editor away.
        emit delegate->commitData(editor);
        emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void SchedulerWindow::on_sortAZButton_clicked()
{
    sortSchedulers(true);
}

void SchedulerWindow::on_sortZAButton_clicked()
{
    sortSchedulers(false);
}

// Sorts by name without regard to case and keeps the same entry current. Names that differ in case
// alone compare as equal, and std::sort promises no order between those.
void SchedulerWindow::sortSchedulers(bool ascending)
{
    finishNameEdit();
    // Must run before the sort: currentSchedulerRow is an index into the old order, and afterwards
    // the widgets' values would land in whichever entry had moved there.
    readSchedulerWidgets();
    if (currentSchedulerRow < 0 || currentSchedulerRow >= schedulerSettings.size()) {
        return;
    }
    // A copy of the name, not a reference, because the sort moves the entries. Since names are
    // unique, it finds the entry's new row below.
    const QString currentName = schedulerSettings.at(currentSchedulerRow).name;
    std::sort(schedulerSettings.begin(), schedulerSettings.end(),
              [ascending](const SettingsManager::SchedulerSettings& a, const SettingsManager::SchedulerSettings& b) {
                  const int order = QString::compare(a.name, b.name, Qt::CaseInsensitive);
                  // Equal names must give false in both directions; std::sort requires a strict
                  // order, so "not less" would not do for descending.
                  return ascending ? order < 0 : order > 0;
              });
    populateSchedulerList();
    int row = 0;
    for (int index = 0; index < ui->schedulerListWidget->count(); ++index) {
        if (ui->schedulerListWidget->item(index)->text() == currentName) {
            row = index;
            break;
        }
    }
    selectSchedulerRow(row);
}

// Appends a disabled entry with default values and opens its name for editing. The current entry
// has to pass validation first, because its widgets are about to be reused for the new one.
void SchedulerWindow::on_addSchedulerButton_clicked()
{
    finishNameEdit();
    if (!validateSettings()) {
        return;
    }
    SettingsManager::SchedulerSettings entry;
    entry.name = validateSchedulerName(tr("New Scheduler"));
    entry.schedulerAction = SettingsManager::StartStreaming;
    entry.schedulerInterval = SettingsManager::Weekly;
    entry.time = currentTimeWithoutSeconds();
    entry.date = QDate::currentDate();
    // Day 0 is Monday: the due test compares this field with Qt's weekday, which runs from 1 for
    // Monday, less 1.
    entry.dayOfWeek = 0;
    entry.streamerList.clear();
    entry.dayOfMonth = 1;
    entry.allStreamers = true;
    entry.isEnabled = false;
    entry.withStreaming = true;
    entry.useSpecificShowFile = false;
    entry.showFilePath.clear();

    auto* item = new QListWidgetItem(entry.name);
    Util::setFlagsQuietly(item, item->flags() | Qt::ItemIsEditable);
    Util::addItemQuietly(ui->schedulerListWidget, item);
    schedulerSettings.append(entry);
    // Still stores into the previously current entry: appending at the end shifts no index, and
    // currentSchedulerRow changes only in the next call.
    readSchedulerWidgets();
    selectSchedulerRow(ui->schedulerListWidget->count() - 1);
    ui->schedulerListWidget->editItem(item);
}

// Copies the current entry to the end of the list under a free name and opens that name for
// editing. The source's own name is taken, so the copy gets a number: "Morning" becomes "Morning
// 2", and duplicating "Morning 2" gives "Morning 3" if that is free.
void SchedulerWindow::on_duplicateSchedulerButton_clicked()
{
    finishNameEdit();
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return;
    }
    QListWidgetItem* current = ui->schedulerListWidget->currentItem();
    if (ui->schedulerListWidget->count() == 0 || current == nullptr) {
        setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": ") + tr("No Scheduler to duplicate"), 1,
                     LogLevel::Critical);
        return;
    }
    if (!validateSettings()) {
        return;
    }
    const QString name = validateSchedulerName(current->text());
    auto* item = new QListWidgetItem(name);
    Util::setFlagsQuietly(item, item->flags() | Qt::ItemIsEditable);
    Util::addItemQuietly(ui->schedulerListWidget, item);
    // Comes before the copy is made, so that the duplicate carries what is on screen now and not
    // the values last stored.
    readSchedulerWidgets();
    SettingsManager::SchedulerSettings copy = schedulerSettings.at(currentSchedulerRow);
    copy.name = name;
    schedulerSettings.append(copy);
    selectSchedulerRow(ui->schedulerListWidget->count() - 1);
    ui->schedulerListWidget->editItem(item);
}

// Refuses to remove the last entry. The widgets are not read here: their values belong to the
// entry being removed, and reading them after the removal would write them over its neighbour.
void SchedulerWindow::on_deleteSchedulerButton_clicked()
{
    finishNameEdit();
    if (ui->schedulerListWidget->count() <= 1) {
        qInfo().noquote() << QStringLiteral("User tried to delete last item.");
        QMessageBox::information(this, tr("Error"), tr("At least one Scheduler is required."), QMessageBox::Ok);
        return;
    }
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return;
    }
    const int row = currentSchedulerRow;
    schedulerSettings.removeAt(row);
    Util::deleteItemQuietly(ui->schedulerListWidget->item(row));
    // The entries below have moved up by one. Deleting row 3 shows row 2; deleting row 0 shows the
    // entry that has just become row 0.
    selectSchedulerRow(row > 0 ? row - 1 : 0);
}

// Failed validation leaves the window open and the stored list untouched. After that the stored
// list is replaced before the file is written, and the change signal goes out even if writing
// fails, because the new list is in force in memory either way.
void SchedulerWindow::on_saveButton_clicked()
{
    finishNameEdit();
    if (!validateSettings()) {
        return;
    }
    readSchedulerWidgets();
    settingsManager->schedulers = schedulerSettings;
    const SettingsManager::ErrorCode result = settingsManager->saveToFile();
    // The working copy has just been stored, so the close must not reload it and jump back to the
    // first row.
    revertOnClose = false;
    close();
    revertOnClose = true;
    emit schedulerSettingsChangedSignal();
    if (result != SettingsManager::Success) {
        // The list in memory is the one the runner follows now, so the operator must learn
        // that it will not survive a restart.
        Util::saveFailedMessageBox(parentWidget(),
                                   tr("The scheduler list is in use, but it could not be written to the settings "
                                      "file, so it will be lost at the next start:"));
    }
}

void SchedulerWindow::on_cancelButton_clicked()
{
    revertWorkingCopy();
    revertOnClose = false;
    close();
    revertOnClose = true;
}

// Takes a renamed item's text into the working copy, or puts the old name back when the new one is
// empty or already used. Names have to stay unique because sorting finds the current entry again
// by name.
void SchedulerWindow::on_schedulerListWidget_itemChanged(QListWidgetItem* item)
{
    // The row is -1 for an item that is not in the list, and past the end for one whose entry has
    // not been appended yet.
    const int row = ui->schedulerListWidget->row(item);
    if (row < 0 || row >= schedulerSettings.size()) {
        recordMissingRow(__PRETTY_FUNCTION__, row);
        return;
    }
    const QString oldName = schedulerSettings.at(row).name;
    const QString newName = item->text();
    if (newName.isEmpty()) {
        showPlainTextBox(this, QMessageBox::Critical, tr("Error"), tr("Scheduler name cannot be empty."));
        Util::setTextQuietly(item, oldName);
        return;
    }
    const bool taken = std::any_of(schedulerSettings.cbegin(), schedulerSettings.cend(),
                                   [&newName](const SettingsManager::SchedulerSettings& entry) {
                                       return entry.name == newName;
                                   });
    if (taken) {
        showPlainTextBox(this, QMessageBox::Critical, tr("Error"),
                         tr("Scheduler name %1 already exists.").arg(newName));
        // An ordinary setText would bring the change signal back to this handler, which would find
        // the old name taken by its own entry and show a second box.
        Util::setTextQuietly(item, oldName);
        return;
    }
    schedulerSettings[row].name = newName;
    if (row == currentSchedulerRow) {
        ui->schedulerSettingsGroupBox->setTitle(newName);
    }
}

// By now the list widget has moved on, while currentSchedulerRow and the widgets still belong to
// the entry being left. That entry is validated and stored before the new one is loaded; if
// validation fails, the editor stays as it is and the list is sent back to the old row.
void SchedulerWindow::on_schedulerListWidget_currentRowChanged(int newSchedulerRow)
{
    if (!validateSettings()) {
        // The row is read when the timer fires, not when it is set. With this window as context,
        // the call is dropped if the window is destroyed first.
        QTimer::singleShot(kRowRestoreDelayMs, this,
                           [this] { Util::setCurrentRowQuietly(ui->schedulerListWidget, currentSchedulerRow); });
        return;
    }
    readSchedulerWidgets();
    selectSchedulerRow(newSchedulerRow);
}

// Repeats a drag in the list widget on the working copy, one row at a time, beginning at start.
void SchedulerWindow::schedulerListWidgetRowsMoved(const QModelIndex& parent, int start, int end,
                                                   const QModelIndex& destination, int row)
{
    Q_UNUSED(parent)
    Q_UNUSED(end)
    Q_UNUSED(destination)
    if (row == start) {
        return;
    }
    if (start < 0 || start >= schedulerSettings.size()) {
        setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": ") +
                         tr("oldIndex is larger than the Scheduler list"),
                     1, LogLevel::Critical);
        return;
    }
    // Qt gives the target as the row to insert before, counted while the moved row is still in
    // place. Dragging row 1 below row 3 reports 4, which is index 3 once row 1 is taken out;
    // dragging row 3 up to row 1 reports 1 and needs no change.
    const int newIndex = row > start ? row - 1 : row;
    if (newIndex < 0 || newIndex >= schedulerSettings.size()) {
        setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": ") +
                         tr("newIndex is larger than the Scheduler list"),
                     1, LogLevel::Critical);
        return;
    }
    schedulerSettings.move(start, newIndex);
    // The move can shift the current entry even when another one was dragged, so the row is taken
    // from the list widget again.
    selectSchedulerRow(ui->schedulerListWidget->currentRow());
}

// Guards access to the current entry. The caller passes its own function name so that the recorded
// error points to it and not to this helper.
bool SchedulerWindow::isCurrentRowValid(const char* prettyFunction)
{
    if (currentSchedulerRow >= 0 && currentSchedulerRow < schedulerSettings.size()) {
        return true;
    }
    recordMissingRow(prettyFunction, currentSchedulerRow);
    return false;
}

void SchedulerWindow::recordMissingRow(const char* prettyFunction, int row)
{
    setLastError(methodName(prettyFunction) + QStringLiteral(": ") + tr("Scheduler row %1 does not exist").arg(row), 1,
                 LogLevel::Critical);
}

void SchedulerWindow::showWarning(const QString& title, const QString& text)
{
    showPlainTextBox(this, QMessageBox::Warning, title, text);
}

// Rebuilds the station list in the order of the settings, with isChecked deciding each tick. The
// item text is the station's name, and it is what entries are matched by later.
void SchedulerWindow::fillStreamerList(
    const std::function<bool(const SettingsManager::StationSettings&)>& isChecked)
{
    Util::clearQuietly(ui->streamerListWidget);
    for (const SettingsManager::StationSettings& station : std::as_const(settingsManager->stations)) {
        Util::addItemQuietly(ui->streamerListWidget, station.name);
        QListWidgetItem* item = ui->streamerListWidget->item(ui->streamerListWidget->count() - 1);
        // Leaving out the selectable and editable flags means an item reacts through its check box
        // alone.
        Util::setFlagsQuietly(item, Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        Util::setCheckStateQuietly(item, isChecked(station) ? Qt::Checked : Qt::Unchecked);
    }
}

// Puts the editor into a known state before an entry is loaded, so nothing of the previous entry
// remains, even when the new row has no entry. It changes widgets only, not the working copy.
void SchedulerWindow::resetSchedulerWidgets()
{
    const QTime time = currentTimeWithoutSeconds();
    const QDate date = QDate::currentDate();
    Util::setCurrentIndexQuietly(ui->intervalComboBox, SettingsManager::Weekly);
    Util::setCurrentIndexQuietly(ui->actionComboBox, 0);
    Util::setCurrentIndexQuietly(ui->dayOfWeekComboBox, 0);
    Util::setValueQuietly(ui->dayOfMonthSpinBox, 1);
    Util::setTimeQuietly(ui->timeEdit, time);
    Util::setDateQuietly(ui->dateEdit, date);
    Util::setCheckedQuietly(ui->schedulerGroupBox, true);
    fillStreamerList([](const SettingsManager::StationSettings& station) { return station.isEnabled; });
    Util::setCurrentRowQuietly(ui->streamerListWidget, 0);
    // The casts give the braced list one common type; the loop could not deduce one from labels,
    // editors and a combo box.
    for (QWidget* widget : {static_cast<QWidget*>(ui->timeLabel), static_cast<QWidget*>(ui->timeEdit),
                            static_cast<QWidget*>(ui->dateLabel), static_cast<QWidget*>(ui->dateEdit),
                            static_cast<QWidget*>(ui->dayOfWeekLabel), static_cast<QWidget*>(ui->dayOfWeekComboBox)}) {
        widget->setEnabled(true);
    }
    ui->dayOfMonthLabel->setEnabled(false);
    ui->dayOfMonthSpinBox->setEnabled(false);
}

void SchedulerWindow::setSchedulerWidgets()
{
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return;
    }
    const SettingsManager::SchedulerSettings& entry = schedulerSettings.at(currentSchedulerRow);
    ui->schedulerSettingsGroupBox->setTitle(entry.name);
    Util::setCurrentIndexQuietly(ui->actionComboBox, entry.schedulerAction);
    // The stored action and interval numbers double as combo box indexes, here and in
    // readSchedulerWidgets, so the items in the form must keep the order of those values.
    Util::setCurrentIndexQuietly(ui->intervalComboBox, entry.schedulerInterval);
    Util::setTimeQuietly(ui->timeEdit, entry.time);
    Util::setDateQuietly(ui->dateEdit, entry.date);
    Util::setCurrentIndexQuietly(ui->dayOfWeekComboBox, entry.dayOfWeek);
    Util::setValueQuietly(ui->dayOfMonthSpinBox, entry.dayOfMonth);
    Util::setCheckedQuietly(ui->schedulerGroupBox, entry.isEnabled);

    // Copied out because the click below may run a handler that changes the list, after which the
    // entry reference may no longer be used.
    const bool allStreamers = entry.allStreamers;
    if (allStreamers) {
        // A real click, so the radio button's own handler sets the station list's enabling.
        ui->allStreamersRadioButton->click();
        Util::setCheckedQuietly(ui->allStreamersRadioButton, true);
    } else {
        Util::setCheckedQuietly(ui->allStreamersRadioButton, false);
    }
    Util::setCheckedQuietly(ui->selectedStreamersRadioButton, !allStreamers);

    // The click above may have run a handler that changed the list; read the entry again.
    const SettingsManager::SchedulerSettings& shown = schedulerSettings.at(currentSchedulerRow);
    Util::setCheckedQuietly(ui->withStreamingCheckBox, shown.withStreaming);
    Util::setCheckedQuietly(ui->useDefaultShowRadioButton, !shown.useSpecificShowFile);
    Util::setCheckedQuietly(ui->useSpecificShowRadioButton, shown.useSpecificShowFile);
    Util::setTextQuietly(ui->showFilePathLineEdit, shown.showFilePath);
    for (int index = 0; index < ui->streamerListWidget->count(); ++index) {
        QListWidgetItem* item = ui->streamerListWidget->item(index);
        // Stations are matched by name. A name in the entry that no station bears gets no item, so
        // the next readSchedulerWidgets drops it from the entry.
        Util::setCheckStateQuietly(item, shown.streamerList.contains(item->text()) ? Qt::Checked : Qt::Unchecked);
    }
    Util::setCurrentRowQuietly(ui->streamerListWidget, 0);
    updateWidgetsEnabledState();
}

// The reverse of setSchedulerWidgets: overwrites the entry at currentSchedulerRow with what the
// widgets show, without checking the values. The name is left alone, as
// on_schedulerListWidget_itemChanged keeps it up to date.
void SchedulerWindow::readSchedulerWidgets()
{
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return;
    }
    SettingsManager::SchedulerSettings& entry = schedulerSettings[currentSchedulerRow];
    entry.isEnabled = ui->schedulerGroupBox->isChecked();
    entry.schedulerInterval = ui->intervalComboBox->currentIndex();
    entry.schedulerAction = ui->actionComboBox->currentIndex();
    // A combo box with nothing selected gives -1; hasUsableFields rejects that as a weekday, so
    // such a weekly entry never comes due.
    entry.dayOfWeek = ui->dayOfWeekComboBox->currentIndex();
    entry.dayOfMonth = ui->dayOfMonthSpinBox->value();
    entry.time = ui->timeEdit->time();
    entry.date = ui->dateEdit->date();
    entry.allStreamers = ui->allStreamersRadioButton->isChecked();
    entry.withStreaming = ui->withStreamingCheckBox->isChecked();
    entry.useSpecificShowFile = ui->useSpecificShowRadioButton->isChecked();
    entry.showFilePath = ui->showFilePathLineEdit->text();
    // Rebuilt from the ticks in list order, even when all stations are chosen, so the selection is
    // still there if the operator switches back to selected stations.
    entry.streamerList.clear();
    for (int index = 0; index < ui->streamerListWidget->count(); ++index) {
        const QListWidgetItem* item = ui->streamerListWidget->item(index);
        if (item->checkState() == Qt::Checked) {
            entry.streamerList.append(item->text());
        }
    }
}

