/*
 * Lets the operator edit the streaming servers on a working copy, m_tempServerList, which replaces
 * the settings manager's list only through Save. List row, record index and m_currentRow have to
 * agree, because m_currentRow tells which record the form shows. Adding, duplicating, sorting,
 * moving and picking another row first store the form with readServerWidgets, then selectServerRow
 * loads the next record. Rows are filled and selected through Util's quiet helpers, so that the
 * row-change slot answers the operator and not the code. Cancel, Escape and closing the window go
 * back to the saved list.
 */
#include "ui/dialogs/ServerWindow.h"

#include <algorithm>
#include <climits>

#include <QAbstractItemModel>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QIcon>
#include <QKeySequence>
#include <QListWidgetItem>
#include <QRegularExpression>
#include <QSet>
#include <QShortcut>
#include <QTimer>
#include <QtDebug>

#include "core/Util.h"
#include "ui_ServerWindow.h"

namespace {

// Drawn at build time; shown where the icon theme has no copy icon.
const char kServerCopyIconFallback[] = ":/images/images/edit-copy.png";
// Long enough for the list to finish the row change it is in before the old row comes back.
constexpr int kServerRowRestoreDelayMs = 10;

QString serverMethodPrefix(const char* prettyFunction)
{
    // Q_FUNC_INFO has to be expanded by the caller and passed in; used here it would name this
    // helper instead of the method that reports.
    return methodName(prettyFunction) + QStringLiteral(": ");
}

} // namespace

ServerWindow::ServerWindow(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::ServerWindow)
    , m_settingsManager(SettingsManager::instance())
{
    qDebug() << "New ServerWindow";
    // Also connects the on_<object>_<signal> slots by name, so renaming a widget in the form or a
    // slot here silently cuts the connection.
    ui->setupUi(this);
    ui->duplicateServerButton->setIcon(
        QIcon::fromTheme(QStringLiteral("edit-copy"), QIcon(QString::fromLatin1(kServerCopyIconFallback))));

    // Ends in close() and so in closeEvent, which drops unsaved edits just as the window's close
    // button does.
    auto* closeShortcut = new QShortcut(QKeySequence::Close, this, nullptr, nullptr, Qt::WindowShortcut);
    connect(closeShortcut, &QShortcut::activated, this, &QWidget::close);

    // No client is built for WebRTC, so the type cannot be chosen; a stored one is still shown.
    ui->icecastRevokeTrustButton->hide();
    ui->webRTCRadioButton->hide();

    // The form gives the buttons automatic ids; the pages and serverType - 1 are these.
    ui->serverRadioButtonGroup->setId(ui->icecastRadioButton, 0);
    // For example, this id 1 stands for page 1 and for serverType 2.
    ui->serverRadioButtonGroup->setId(ui->shoutcastRadioButton, 1);
    ui->serverRadioButtonGroup->setId(ui->webRTCRadioButton, 2);
    ui->serverRadioButtonGroup->setId(ui->ravixLinkRadioButton, 3);

    // From here on edits touch this copy alone; on_saveButton_clicked writes it back.
    m_tempServerList = m_settingsManager->servers;
    fillServerListWidget();
    if (m_tempServerList.isEmpty()) {
        setEmptyState(true);
    } else {
        selectServerRow(0);
        setEmptyState(false);
    }

    // The list's model is no named object of the form, so the connection by name cannot reach it
    // and a drag has to be connected by hand.
    connect(ui->serverListWidget->model(), &QAbstractItemModel::rowsMoved, this,
            &ServerWindow::serverListWidgetRowsMoved);
    // The manager is made once and only hidden between uses: a password shown last time must
    // not greet whoever opens it next.
    Util::runWhenShown(this, [this] { hidePasswords(); });
}

ServerWindow::~ServerWindow()
{
    discardTestClient();
    // Frees only the struct of widget pointers; the widgets are children of the dialog and go with
    // it.
    delete ui;
}

void ServerWindow::selectServerSettings(int serverIndex)
{
    // A bad index leaves the server shown and its form as they are.
    if (!isValidRow(serverIndex)) {
        setLastError(serverMethodPrefix(Q_FUNC_INFO) + tr("Server index %1 does not exist").arg(serverIndex), 1,
                     LogLevel::Warning);
        return;
    }
    selectServerRow(serverIndex);
}

void ServerWindow::setSaveButtonEnabled(bool enabled)
{
    ui->saveButton->setEnabled(enabled);
}

bool ServerWindow::isSaveButtonEnabled() const
{
    return ui->saveButton->isEnabled();
}

// Escape ends a QDialog through here without a closeEvent, so the working copy has to be dropped
// here as well.
void ServerWindow::reject()
{
    revertToSavedList();
    QDialog::reject();
}

// Does not call the base class: QDialog's closeEvent calls reject on a visible dialog, which would
// revert whatever m_revertOnClose says.
void ServerWindow::closeEvent(QCloseEvent* event)
{
    if (m_revertOnClose) {
        revertToSavedList();
    }
    // The flag holds for one close only. The dialog is hidden and used again, so the next close
    // must revert by default.
    m_revertOnClose = true;
    event->accept();
}

// This button shows only while the list is empty, so the add it forwards to finds no form to
// validate or store.
void ServerWindow::on_largeAddServerButton_clicked()
{
    on_addServerButton_clicked();
}

void ServerWindow::on_sortAZButton_clicked()
{
    sortServers(true);
}

void ServerWindow::on_sortZAButton_clicked()
{
    sortServers(false);
}

void ServerWindow::on_addServerButton_clicked()
{
    SettingsManager::ServerSettings server;
    if (!m_tempServerList.isEmpty()) {
        // The new row takes over the form, so input that fails validation stops the add before it
        // could be lost or stored.
        if (!validateTabs()) {
            return;
        }
        readServerWidgets();
    }
    // With an empty list there is no pending form: the new record keeps its own values and
    // m_currentRow moves to it before anything is read or written.
    server.name = validateServerName(tr("New Server"));
    appendServer(server);
}

void ServerWindow::on_duplicateServerButton_clicked()
{
    if (ui->serverListWidget->count() == 0 || !isValidRow(m_currentRow)) {
        setLastError(serverMethodPrefix(Q_FUNC_INFO) + tr("No server to duplicate"), 1, LogLevel::Critical);
        return;
    }
    if (!validateTabs()) {
        return;
    }
    // Stored first, so the copy includes edits just typed into the form.
    readServerWidgets();
    SettingsManager::ServerSettings copy = m_tempServerList.at(m_currentRow);
    // The original's name is in the list and therefore taken, so the copy gets a numbered one.
    copy.name = validateServerName(copy.name);
    appendServer(copy);
}

void ServerWindow::on_deleteServerButton_clicked()
{
    if (!isValidRow(m_currentRow)) {
        setLastError(serverMethodPrefix(Q_FUNC_INFO) + tr("Server row %1 does not exist").arg(m_currentRow), 1,
                     LogLevel::Critical);
        return;
    }
    // Stations refer to a server by name, so deleting one in use would leave a station pointing at
    // nothing. The check shows its own message.
    if (isServerUsedByStation(m_tempServerList.at(m_currentRow).name)) {
        return;
    }
    const int removedRow = m_currentRow;
    m_tempServerList.removeAt(removedRow);
    // Record and row go together. A row-change slot running at this point would store the deleted
    // server's form in the record that moved up to m_currentRow.
    Util::deleteItemQuietly(ui->serverListWidget->item(removedRow));
    if (m_tempServerList.isEmpty()) {
        clearServerWidgets();
        setEmptyState(true);
        return;
    }
    // The one that followed takes the place; after the last row, the new last row.
    selectServerRow(std::min(removedRow, static_cast<int>(m_tempServerList.size()) - 1));
}

void ServerWindow::on_saveButton_clicked()
{
    qDebug() << "Save pressed";
    // An empty list has no form to check, and saving it is allowed: that is how deleting the last
    // server becomes permanent.
    if (!m_tempServerList.isEmpty()) {
        if (!validateTabs()) {
            return;
        }
        readServerWidgets();
    }
    // Kept to put the manager's list back if writing the file fails.
    const QList<SettingsManager::ServerSettings> savedList = m_settingsManager->servers;
    m_settingsManager->servers = m_tempServerList;
    if (m_settingsManager->saveToFile() != SettingsManager::Success) {
        // Announcing a list the file lacks would lose it at the next start; the operator keeps
        // the working copy and can try again.
        Util::restoreAfterFailedSave(m_settingsManager->servers, savedList, this,
                                     tr("The server list could not be saved."));
        return;
    }
    // The working copy is now the saved list, so closeEvent has nothing to revert.
    m_revertOnClose = false;
    close();
    emit serverSettingsChangedSignal();
}

void ServerWindow::on_cancelButton_clicked()
{
    qDebug() << "Cancel pressed";
    revertToSavedList();
    // The revert is already done; without this closeEvent would do it a second time.
    m_revertOnClose = false;
    close();
}

// Runs when the inline editor finishes, and also for other changes of an item, which the
// comparison of names filters out. A refused name is replaced by the old one in the row, while the
// record is not touched until every check has passed.
void ServerWindow::on_serverListWidget_itemChanged(QListWidgetItem* item)
{
    qDebug() << "on_serverListWidget_itemChanged";
    const int row = ui->serverListWidget->row(item);
    if (!isValidRow(row)) {
        setLastError(serverMethodPrefix(Q_FUNC_INFO) + tr("Server row %1 does not exist").arg(row), 1,
                     LogLevel::Critical);
        return;
    }
    const QString oldName = m_tempServerList.at(row).name;
    const QString newName = item->text();
    if (newName == oldName) {
        return;
    }
    // Comes before the other checks, so a server in use reports its station whatever the new text
    // is.
    if (isServerUsedByStation(oldName)) {
        Util::setTextQuietly(item, oldName);
        return;
    }
    if (newName.isEmpty()) {
        showError(tr("Server name cannot be empty."));
        Util::setTextQuietly(item, oldName);
        return;
    }
    // The record being renamed cannot match itself, as it still holds oldName. The comparison is
    // case-sensitive: "Radio" and "radio" may stand side by side.
    const bool isTaken = std::any_of(m_tempServerList.cbegin(), m_tempServerList.cend(),
                                     [&newName](const SettingsManager::ServerSettings& s) { return s.name == newName; });
    if (isTaken) {
        showError(tr("Server name %1 already exists.").arg(newName));
        Util::setTextQuietly(item, oldName);
        return;
    }
    m_tempServerList[row].name = newName;
    if (row == m_currentRow) {
        ui->serverSettingsGroupBox->setTitle(newName);
    }
}

// The list has already moved its highlight when this runs, but m_currentRow still names the row
// being left. That is why validation and storing act on the old record, and why a failed
// validation can find the way back.
void ServerWindow::on_serverListWidget_currentRowChanged(int newServerRow)
{
    if (!validateTabs()) {
        // The dialog is the context, so a restore never runs on a destroyed dialog.
        QTimer::singleShot(kServerRowRestoreDelayMs, Qt::PreciseTimer, this,
                           [this]() { Util::setCurrentRowQuietly(ui->serverListWidget, m_currentRow); });
        return;
    }
    // Must precede selectServerRow, which changes m_currentRow and overwrites the form.
    readServerWidgets();
    selectServerRow(newServerRow);
}

// Repeats in the working copy a move the list widget has already made. Only the row at start is
// moved.
void ServerWindow::serverListWidgetRowsMoved(const QModelIndex& parent, int start, int end,
                                             const QModelIndex& destination, int row)
{
    Q_UNUSED(parent)
    Q_UNUSED(end)
    Q_UNUSED(destination)
    if (row == start) {
        return;
    }
    if (start < 0 || start >= m_tempServerList.size()) {
        setLastError(serverMethodPrefix(Q_FUNC_INFO) + tr("oldIndex is larger than the server list"), 1,
                     LogLevel::Critical);
        return;
    }
    // Qt gives the destination as counted before the row is taken out, while QList::move wants the
    // final index. Row 0 dragged to the end of three arrives as row 3 and becomes 2; row 2 dragged
    // to the top arrives as 0 and stays 0.
    const int to = row > start ? row - 1 : row;
    if (to < 0 || to >= m_tempServerList.size()) {
        setLastError(serverMethodPrefix(Q_FUNC_INFO) + tr("newIndex is larger than the server list"), 1,
                     LogLevel::Critical);
        return;
    }
    // The form's edits belong to the record shown; keep them through the move, unchecked, as
    // sorting does.
    readServerWidgets();
    // After readServerWidgets, because m_currentRow still refers to the order before the move.
    m_tempServerList.move(start, to);
    selectServerRow(ui->serverListWidget->currentRow());
}

// Leaves no row selected on purpose: the caller follows with selectServerRow or, for an empty
// list, with setEmptyState.
void ServerWindow::fillServerListWidget()
{
    Util::clearQuietly(ui->serverListWidget);
    for (const SettingsManager::ServerSettings& server : std::as_const(m_tempServerList)) {
        auto* item = new QListWidgetItem(server.name);
        Util::setFlagsQuietly(item, item->flags() | Qt::ItemIsEditable);
        Util::addItemQuietly(ui->serverListWidget, item);
    }
}

// Loads a record without validating or storing the form it replaces; a caller that wants to keep
// those edits calls readServerWidgets first.
void ServerWindow::selectServerRow(int row)
{
    if (!isValidRow(row)) {
        setLastError(serverMethodPrefix(Q_FUNC_INFO) + tr("Server row %1 does not exist").arg(row), 1,
                     LogLevel::Critical);
        return;
    }
    Util::setCurrentRowQuietly(ui->serverListWidget, row);
    // Set before the form is filled, since setServerWidgets takes no row of its own.
    m_currentRow = row;
    clearServerWidgets();
    setServerWidgets();
}

// The tail of Add and Duplicate: the form of the server left is already stored.
void ServerWindow::appendServer(const SettingsManager::ServerSettings& server)
{
    auto* item = new QListWidgetItem(server.name);
    Util::setFlagsQuietly(item, item->flags() | Qt::ItemIsEditable);
    Util::addItemQuietly(ui->serverListWidget, item);
    // Row and record are both added at the end, which keeps their indexes equal.
    m_tempServerList.append(server);
    // Enabled first: a disabled type box would not take the new record's type.
    setEmptyState(false);
    selectServerRow(m_tempServerList.size() - 1);
    // Opens the name for typing at once; the result comes back through
    // on_serverListWidget_itemChanged.
    ui->serverListWidget->editItem(item);
}

void ServerWindow::sortServers(bool isAscending)
{
    if (m_tempServerList.isEmpty()) {
        qDebug() << "m_tempServerList is empty";
        return;
    }
    // Has to run before the sort, while m_currentRow still points at the record the form belongs
    // to.
    readServerWidgets();
    // The row number means nothing after sorting, so the selected server is found again by its
    // name.
    const QString selectedName = isValidRow(m_currentRow) ? m_tempServerList.at(m_currentRow).name : QString();
    std::sort(m_tempServerList.begin(), m_tempServerList.end(),
              [isAscending](const SettingsManager::ServerSettings& a, const SettingsManager::ServerSettings& b) {
                  // Both directions use a strict comparison, as std::sort requires; equal names
                  // must give false. Names that differ only in case count as equal and may end up
                  // in either order.
                  const int order = a.name.compare(b.name, Qt::CaseInsensitive);
                  return isAscending ? order < 0 : order > 0;
              });
    fillServerListWidget();
    const auto selected =
        std::find_if(m_tempServerList.cbegin(), m_tempServerList.cend(),
                     [&selectedName](const SettingsManager::ServerSettings& s) { return s.name == selectedName; });
    // Falls back to the first row when the name is not found; the list cannot be empty here.
    selectServerRow(selected == m_tempServerList.cend() ? 0 : int(selected - m_tempServerList.cbegin()));
}

// Also refills the form, so the hidden dialog shows the saved first server when it is opened
// again.
void ServerWindow::revertToSavedList()
{
    m_tempServerList = m_settingsManager->servers;
    fillServerListWidget();
    if (m_tempServerList.isEmpty()) {
        clearServerWidgets();
        setEmptyState(true);
        return;
    }
    // Before the selection, as in appendServer, so the type box is enabled when it gets its value.
    setEmptyState(false);
    selectServerRow(0);
}

// Leaves the Save button alone, so that a list emptied by deleting can still be saved.
void ServerWindow::setEmptyState(bool isEmpty)
{
    ui->serverTypeGroupBox->setEnabled(!isEmpty);
    ui->serverTypeStackedWidget->setEnabled(!isEmpty);
    ui->testConnectionButton->setEnabled(!isEmpty);
    ui->duplicateServerButton->setEnabled(!isEmpty);
    ui->deleteServerButton->setEnabled(!isEmpty);
    ui->largeAddServerButton->setVisible(isEmpty);
}

// Searches the settings manager's stations and tells the operator about the first match itself, so
// callers just return on true.
bool ServerWindow::isServerUsedByStation(const QString& serverName)
{
    for (const SettingsManager::StationSettings& station : std::as_const(m_settingsManager->stations)) {
        if (station.serverName == serverName) {
            showError(tr("Server cannot be renamed or deleted because it is used for Station %1.").arg(station.name));
            return true;
        }
    }
    return false;
}

// Gives back a name no server in the working copy has; a free name is returned unchanged, number
// included.
QString ServerWindow::validateServerName(const QString& name)
{
    QSet<QString> taken;
    for (const SettingsManager::ServerSettings& server : std::as_const(m_tempServerList)) {
        taken.insert(server.name);
    }
    if (!taken.contains(name)) {
        return name;
    }
    // Needs whitespace before the digits: "Studio 5" is cut to "Studio", while "Studio5" stays
    // whole and becomes "Studio5 2".
    static const QRegularExpression numberedEnding(QStringLiteral("\\s+(\\d+)$"));
    QString base = name;
    const QRegularExpressionMatch match = numberedEnding.match(name);
    if (match.hasMatch()) {
        base.truncate(match.capturedStart());
    }
    // Takes the lowest free number from 2 up, not the next after the old one. With "Radio" and
    // "Radio 7" in the list, a copy of "Radio 7" becomes "Radio 2". Each taken name can rule out
    // one candidate at most, so the search is short.
    for (int number = 2; number < INT_MAX; ++number) {
        const QString candidate = base + QStringLiteral(" %1").arg(number);
        if (!taken.contains(candidate)) {
            return candidate;
        }
    }
    setLastError(serverMethodPrefix(Q_FUNC_INFO) + tr("Could not find a valid server name"), 0, LogLevel::Critical);
    return tr("Error");
}
