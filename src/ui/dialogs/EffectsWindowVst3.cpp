// The VST3 page of the effects dialog: the rack's slot list in the settings store, the table
// that shows it with the load state read from the current rack node, and the manager of saved
// plug-in settings. The page only edits the list and announces each change; the main window
// applies it to the rack within the emit and calls refreshVst3Rack back. Each slot's plug-in
// editor opens in a window of its own, kept by slot id across rebuilds of the graph: the views
// belong to the rack's hosts, so a new rack means new views in the same windows. GUI thread.

#include "ui/dialogs/EffectsWindow.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "audio/effects/APVst3FxNode.h"
#include "audio/effects/ui/Vst3EditorWindow.h"
#include "audio/effects/Vst3PluginHost.h"
#include "audio/effects/ui/Vst3PluginTableWidget.h"
#include "core/Util.h"
#include "ui_EffectsWindow.h"

namespace {

constexpr int kOnColumn = 0;
constexpr int kPluginColumn = 1;
constexpr int kManagerMinimumWidth = 550;
constexpr int kManagerMinimumHeight = 300;
const QString kBundleSuffix = QStringLiteral(".vst3");

EffectsWindow::Vst3PluginPrompt& pluginPrompt()
{
    static EffectsWindow::Vst3PluginPrompt prompt;
    return prompt;
}

// A Linux bundle is a folder: QFileDialog::getOpenFileName would step into it instead of
// returning it, so the operator chooses the folder itself.
QString askForBundle(QWidget* parent, const QString& caption, const QString& startFolder)
{
    if (pluginPrompt()) {
        return pluginPrompt()(parent, caption, startFolder);
    }
    QFileDialog dialog(parent, caption, startFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted) {
        return QString();
    }
    return dialog.selectedFiles().value(0);
}

// A path chosen inside a bundle (its binary, its "Contents" folder) stands for the bundle.
QString bundleFolderOf(const QString& path)
{
    QString candidate = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (true) {
        const QFileInfo info(candidate);
        if (info.fileName().endsWith(kBundleSuffix, Qt::CaseInsensitive)) {
            return candidate;
        }
        const QString parent = info.path();
        if (parent == candidate || parent.isEmpty()) {
            return path;
        }
        candidate = parent;
    }
}

// File and plug-in names are outside text: a name with markup must show as written.
void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::NoButton);
    box.exec();
}

// A tool tip takes markup; a path that looks like markup is shown as written.
QString plainToolTip(const QString& text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

// One box for all files that stayed, over the manager's dialog.
void reportKeptStateFiles(QWidget* parent, const QStringList& fileNames)
{
    if (!fileNames.isEmpty()) {
        showBox(parent, QMessageBox::Warning, EffectsWindow::tr("Error"),
                EffectsWindow::tr("These saved plugin settings could not be deleted:\n%1")
                    .arg(fileNames.join(QLatin1Char('\n'))));
    }
}

QString nameWithVendor(const QString& name, const QString& vendor)
{
    return vendor.isEmpty() ? name : name + QStringLiteral(" (%1)").arg(vendor);
}

} // namespace

void EffectsWindow::setVst3PluginPrompt(Vst3PluginPrompt prompt)
{
    pluginPrompt() = std::move(prompt);
}

void EffectsWindow::setupVst3Page()
{
    const SettingsManager::Vst3FxSettings& fx = settingsManager->vst3FxSettings;
    Util::setCheckedQuietly(ui->vstBypassAllCheckBox, fx.bypassAll);
    Util::setCheckedQuietly(ui->vstRememberPluginSettingsCheckBox, fx.rememberPluginSettings);
    ui->vstBypassWarningLabel->setVisible(fx.bypassAll);

    Vst3PluginTableWidget* table = ui->vstPluginTable;
    table->setColumnCount(2);
    table->setHorizontalHeaderLabels({tr("On"), tr("Plugin")});
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSectionResizeMode(kOnColumn, QHeaderView::ResizeToContents);

    connect(table, &Vst3PluginTableWidget::pluginsReordered, this, &EffectsWindow::onVst3PluginsReordered);
    connect(table, &Vst3PluginTableWidget::pluginFilesDropped, this, &EffectsWindow::onVst3PluginFilesDropped);
    connect(table, &QTableWidget::itemSelectionChanged, this, &EffectsWindow::updateVst3Buttons);
    connect(table, &QTableWidget::cellDoubleClicked, this, &EffectsWindow::onVst3CellDoubleClicked);
    connect(table, &QTableWidget::itemChanged, this, &EffectsWindow::onVst3ItemChanged);

    rebuildVst3Table();
    updateVst3Buttons();
}

// ---- Rack node life cycle

void EffectsWindow::setVst3RackNode(APVst3FxNode* node)
{
    QStringList toOpen;
    toOpen.swap(vst3EditorsToReopen);
    for (auto it = vst3EditorWindows.cbegin(); it != vst3EditorWindows.cend(); ++it) {
        if (it.value()->isVisible() && !toOpen.contains(it.key())) {
            toOpen.append(it.key());
        }
    }
    if (!vst3EditorsRestored) {
        vst3EditorsRestored = true;
        for (const SettingsManager::Vst3PluginSlot& slot : std::as_const(settingsManager->vst3FxSettings.plugins)) {
            if (slot.editorVisible && !toOpen.contains(slot.slotId)) {
                toOpen.append(slot.slotId);
            }
        }
    }
    // Every view belongs to a host of the rack going away; the new rack's hosts give new ones.
    for (Vst3EditorWindow* window : std::as_const(vst3EditorWindows)) {
        emptyVst3EditorWindow(window);
    }
    m_vst3RackNode = node;
    const QString pending = std::exchange(pendingVst3EditorSlotId, QString());
    rebuildVst3Table();
    pruneVst3EditorWindows();
    // A slot whose plug-in no longer loads is skipped here without a word.
    for (const QString& slotId : std::as_const(toOpen)) {
        showVst3Editor(slotId, true);
    }
    if (!pending.isEmpty()) {
        showVst3Editor(pending, true);
    }
    updateVst3Buttons();
}

void EffectsWindow::detachVst3RackNode()
{
    // A second detach finds nothing visible, so it does not undo the first one's list.
    vst3EditorsToReopen.clear();
    for (auto it = vst3EditorWindows.cbegin(); it != vst3EditorWindows.cend(); ++it) {
        if (it.value()->isVisible()) {
            vst3EditorsToReopen.append(it.key());
        }
        emptyVst3EditorWindow(it.value());
    }
    m_vst3RackNode = nullptr;
}

void EffectsWindow::refreshVst3Rack()
{
    rebuildVst3Table();
    pruneVst3EditorWindows();
    const QString pending = std::exchange(pendingVst3EditorSlotId, QString());
    if (!pending.isEmpty()) {
        showVst3Editor(pending, true);
    }
    updateVst3Buttons();
}

void EffectsWindow::persistVst3EditorVisibility()
{
    for (SettingsManager::Vst3PluginSlot& slot : settingsManager->vst3FxSettings.plugins) {
        const Vst3EditorWindow* window = vst3EditorWindows.value(slot.slotId);
        slot.editorVisible = window && window->isVisible();
    }
}

// ---- Check boxes

void EffectsWindow::on_vstBypassAllCheckBox_stateChanged(int state)
{
    bool& bypassAll = settingsManager->vst3FxSettings.bypassAll;
    bypassAll = state == Qt::Checked;
    ui->vstBypassWarningLabel->setVisible(bypassAll);
    emit vst3BypassAllChanged(bypassAll);
}

void EffectsWindow::on_vstRememberPluginSettingsCheckBox_stateChanged(int state)
{
    // The station engine reads the flag at every save and restore; no state file goes here.
    settingsManager->vst3FxSettings.rememberPluginSettings = state == Qt::Checked;
}

// ---- Adding

void EffectsWindow::on_vstAddButton_clicked()
{
    QString startFolder = settingsManager->vst3FxSettings.pluginsSearchFolder;
    if (startFolder.isEmpty()) {
        startFolder = QDir::homePath();
        const QStringList folders = Vst3PluginHost::getDefaultPluginFolders();
        for (const QString& folder : folders) {
            // A missing folder counts as empty.
            if (!QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot)) {
                startFolder = folder;
                break;
            }
        }
    }
    const QString chosen = askForBundle(this, tr("Select VST3 Plugin"), startFolder);
    if (chosen.isEmpty()) {
        return;
    }
    loadVst3Plugin(bundleFolderOf(chosen), true);
}

void EffectsWindow::onVst3PluginFilesDropped(const QStringList& filePaths)
{
    // Several bundles at once would open as many editors over each other.
    const bool openEditor = filePaths.size() == 1;
    for (const QString& path : filePaths) {
        loadVst3Plugin(path, openEditor);
    }
}

void EffectsWindow::loadVst3Plugin(const QString& pluginPath, bool openEditor)
{
    SettingsManager::Vst3FxSettings& fx = settingsManager->vst3FxSettings;
    const QFileInfo pluginFile(pluginPath);
    // First, whatever follows: the next file dialog opens where the operator last looked.
    fx.pluginsSearchFolder = pluginFile.absolutePath();

    if (!pluginFile.exists()) {
        showBox(this, QMessageBox::Warning, tr("File Not Found"),
                tr("The file \"%1\" does not exist.").arg(pluginFile.fileName()));
        return;
    }
    // Before any module is loaded: a bundle for another processor never reaches dlopen.
    const Vst3PluginHost::BundleCheckResult check = Vst3PluginHost::checkBundleArchitecture(pluginPath);
    if (!check.valid) {
        showBox(this, QMessageBox::Warning, tr("Invalid VST3 Plugin"), check.errorMessage);
        return;
    }

    // Held until the end, so the rack's load can reuse the module the listing loaded.
    const auto scanner = std::make_unique<Vst3PluginHost>();
    const QList<Vst3PluginHost::SubPluginInfo> classes = scanner->getSubPlugins(pluginPath);
    QString classUid;
    if (classes.size() == 1) {
        classUid = classes.first().uid;
    } else if (classes.size() > 1) {
        QStringList entries;
        for (const Vst3PluginHost::SubPluginInfo& entry : classes) {
            entries.append(nameWithVendor(entry.name, entry.vendor));
        }
        bool isAccepted = false;
        const QString answer = QInputDialog::getItem(
            this, tr("Select Sub-Plugin"),
            tr("This plugin contains multiple effects.\nPlease select the one you want to load:"), entries, 0, false,
            &isAccepted);
        if (!isAccepted || answer.isEmpty()) {
            return;
        }
        // Equal entries resolve to the first.
        const int chosen = int(entries.indexOf(answer));
        if (chosen < 0) {
            return;
        }
        classUid = classes.at(chosen).uid;
    }

    SettingsManager::Vst3PluginSlot slot;
    slot.slotId = SettingsManager::generateSlotId();
    slot.pluginPath = pluginPath;
    slot.pluginClassUid = classUid;
    slot.isEnabled = true;
    slot.editorVisible = false;
    fx.plugins.append(slot);
    if (openEditor) {
        pendingVst3EditorSlotId = slot.slotId;
    }
    emit vst3PluginAdded(slot.slotId, slot.pluginPath, slot.pluginClassUid);

    // The main window has loaded the slot by now; without a rack nothing was tried.
    const int rackIndex = findVst3RackIndex(slot.slotId);
    if (m_vst3RackNode && rackIndex >= 0 && !m_vst3RackNode->isPluginLoaded(rackIndex)) {
        showBox(this, QMessageBox::Warning, tr("Plugin Failed to Load"),
                tr("The plugin \"%1\" could not be loaded and was added in a disabled state. You can remove it "
                   "from the list.")
                    .arg(pluginFile.fileName()));
    }
}

// ---- Remove, move, switch

void EffectsWindow::on_vstRemoveButton_clicked()
{
    QList<SettingsManager::Vst3PluginSlot>& plugins = settingsManager->vst3FxSettings.plugins;
    const int row = selectedVst3Row();
    if (row < 0 || row >= plugins.size()) {
        return;
    }
    const SettingsManager::Vst3PluginSlot slot = plugins.at(row);
    // Whatever rememberPluginSettings says: a later slot never inherits a removed one's state.
    settingsManager->deleteVst3PluginStateBySlotId(slot.slotId);
    plugins.removeAt(row);
    if (Vst3EditorWindow* window = vst3EditorWindows.take(slot.slotId)) {
        discardVst3EditorWindow(window);
    }
    emit vst3PluginRemoved(row, slot.slotId);
}

void EffectsWindow::on_vstMoveUpButton_clicked()
{
    const int row = selectedVst3Row();
    if (row >= 1) {
        moveVst3Slot(row, row - 1);
    }
}

void EffectsWindow::on_vstMoveDownButton_clicked()
{
    const int row = selectedVst3Row();
    if (row >= 0) {
        moveVst3Slot(row, row + 1);
    }
}

void EffectsWindow::onVst3PluginsReordered(int fromRow, int toRow)
{
    moveVst3Slot(fromRow, toRow);
}

void EffectsWindow::moveVst3Slot(int fromRow, int toRow)
{
    QList<SettingsManager::Vst3PluginSlot>& plugins = settingsManager->vst3FxSettings.plugins;
    if (fromRow < 0 || toRow < 0 || fromRow >= plugins.size() || toRow >= plugins.size() || fromRow == toRow) {
        return;
    }
    plugins.move(fromRow, toRow);
    emit vst3PluginMoved(fromRow, toRow);
    ui->vstPluginTable->selectRow(toRow);
}

void EffectsWindow::onVst3ItemChanged(QTableWidgetItem* item)
{
    QList<SettingsManager::Vst3PluginSlot>& plugins = settingsManager->vst3FxSettings.plugins;
    if (updatingVst3Table || !item || !item->tableWidget() || item->column() != kOnColumn) {
        return;
    }
    const int row = item->row();
    if (row < 0 || row >= plugins.size()) {
        return;
    }
    const bool isEnabled = item->checkState() == Qt::Checked;
    plugins[row].isEnabled = isEnabled;
    emit vst3SlotEnableChanged(row, isEnabled);
}

// ---- Editor requests

void EffectsWindow::on_vstShowEditorButton_clicked()
{
    const QList<SettingsManager::Vst3PluginSlot>& plugins = settingsManager->vst3FxSettings.plugins;
    const int row = selectedVst3Row();
    if (row >= 0 && row < plugins.size()) {
        const QString slotId = plugins.at(row).slotId;
        Vst3EditorWindow* window = vst3EditorWindows.value(slotId);
        if (window && window->isVisible()) {
            window->hide();
        } else {
            showVst3Editor(slotId, true);
        }
    }
    updateVst3Buttons();
}

void EffectsWindow::onVst3CellDoubleClicked(int row, int column)
{
    Q_UNUSED(column);
    const QList<SettingsManager::Vst3PluginSlot>& plugins = settingsManager->vst3FxSettings.plugins;
    if (row < 0 || row >= plugins.size()) {
        return;
    }
    // It only ever opens: a double click that hid the editor would surprise.
    showVst3Editor(plugins.at(row).slotId, true);
    updateVst3Buttons();
}

Vst3EditorWindow* EffectsWindow::vst3EditorWindowFor(const QString& slotId)
{
    if (Vst3EditorWindow* window = vst3EditorWindows.value(slotId)) {
        return window;
    }
    auto* window = new Vst3EditorWindow(this);
    connect(window, &Vst3EditorWindow::editorWindowClosed, this, &EffectsWindow::updateVst3Buttons);
    vst3EditorWindows.insert(slotId, window);
    return window;
}

void EffectsWindow::showVst3Editor(const QString& slotId, bool interactive)
{
    const int rackIndex = findVst3RackIndex(slotId);
    if (rackIndex < 0 || !m_vst3RackNode->isPluginLoaded(rackIndex)) {
        return;
    }
    Vst3PluginHost* host = m_vst3RackNode->getPluginHost(rackIndex);
    if (!host) {
        return;
    }
    Vst3EditorWindow* window = vst3EditorWindowFor(slotId);
    // A window that already shows this host's view is only shown again: a second request
    // would make the host take its view off the first container.
    if (!window->pluginView() || window->pluginHost() != host) {
        window->setPluginView(nullptr);
        QWidget* view = host->createPluginView(window);
        if (!view) {
            if (interactive) {
                showBox(this, QMessageBox::Information, tr("No Editor"),
                        tr("This plugin does not provide a graphical editor."));
            }
            return;
        }
        window->setPluginHost(host);
        window->setPluginView(view);
        window->setPluginName(m_vst3RackNode->getPluginInfo(rackIndex).name);
    }
    if (interactive) {
        window->show();
        window->raise();
        window->activateWindow();
    }
}

void EffectsWindow::pruneVst3EditorWindows()
{
    for (auto it = vst3EditorWindows.begin(); it != vst3EditorWindows.end();) {
        if (findVst3RackIndex(it.key()) < 0) {
            discardVst3EditorWindow(it.value());
            it = vst3EditorWindows.erase(it);
        } else {
            ++it;
        }
    }
}

void EffectsWindow::emptyVst3EditorWindow(Vst3EditorWindow* window)
{
    window->setPluginView(nullptr);
    window->setPluginHost(nullptr);
    window->hide();
}

void EffectsWindow::discardVst3EditorWindow(Vst3EditorWindow* window)
{
    emptyVst3EditorWindow(window);
    // Later: the host whose view it held may still be on its way to destroying that view.
    window->deleteLater();
}

// ---- Lookups and the table

int EffectsWindow::selectedVst3Row() const
{
    const QItemSelectionModel* selection = ui->vstPluginTable->selectionModel();
    const QModelIndexList rows = selection ? selection->selectedRows(kOnColumn) : QModelIndexList();
    return rows.isEmpty() ? -1 : rows.first().row();
}

int EffectsWindow::findVst3RackIndex(const QString& slotId) const
{
    if (!m_vst3RackNode) {
        return -1;
    }
    for (int index = 0; index < m_vst3RackNode->getPluginCount(); ++index) {
        if (m_vst3RackNode->getSlotId(index) == slotId) {
            return index;
        }
    }
    return -1;
}

void EffectsWindow::rebuildVst3Table()
{
    const QList<SettingsManager::Vst3PluginSlot>& plugins = settingsManager->vst3FxSettings.plugins;
    Vst3PluginTableWidget* table = ui->vstPluginTable;
    updatingVst3Table = true;
    const int selectedRow = selectedVst3Row();
    table->setRowCount(int(plugins.size()));
    for (int row = 0; row < plugins.size(); ++row) {
        const SettingsManager::Vst3PluginSlot& slot = plugins.at(row);
        const QString toolTip = plainToolTip(slot.pluginPath);
        auto* onItem = new QTableWidgetItem;
        onItem->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        onItem->setCheckState(slot.isEnabled ? Qt::Checked : Qt::Unchecked);
        onItem->setToolTip(toolTip);
        table->setItem(row, kOnColumn, onItem);
        auto* labelItem = new QTableWidgetItem(vst3SlotLabel(row));
        labelItem->setToolTip(toolTip);
        table->setItem(row, kPluginColumn, labelItem);
    }
    if (selectedRow >= 0 && selectedRow < table->rowCount()) {
        table->selectRow(selectedRow);
    }
    updatingVst3Table = false;
}

QString EffectsWindow::vst3SlotLabel(int index) const
{
    const QList<SettingsManager::Vst3PluginSlot>& plugins = settingsManager->vst3FxSettings.plugins;
    if (index < 0 || index >= plugins.size()) {
        return QString();
    }
    if (m_vst3RackNode && index < m_vst3RackNode->getPluginCount() && m_vst3RackNode->isPluginLoaded(index)) {
        const Vst3PluginHost::PluginInfo info = m_vst3RackNode->getPluginInfo(index);
        // A loaded plug-in that the chain could not start (a mono one on the stereo chain) looked
        // like one at work while the audio went past it untouched.
        if (!m_vst3RackNode->isPluginRunning(index)) {
            return tr("%1 (not running)").arg(nameWithVendor(info.name, info.vendor));
        }
        return nameWithVendor(info.name, info.vendor);
    }
    const QString path = plugins.at(index).pluginPath;
    const QString fileName = QFileInfo(path).fileName();
    return QFileInfo::exists(path) ? tr("%1 (not loaded)").arg(fileName) : tr("%1 (file not found)").arg(fileName);
}

void EffectsWindow::updateVst3Buttons()
{
    const int slotCount = int(settingsManager->vst3FxSettings.plugins.size());
    const int row = selectedVst3Row();
    const bool isValid = row >= 0 && row < slotCount;
    ui->vstRemoveButton->setEnabled(isValid);
    ui->vstMoveUpButton->setEnabled(isValid && row >= 1);
    ui->vstMoveDownButton->setEnabled(isValid && row < slotCount - 1);
    ui->vstShowEditorButton->setEnabled(isValid && m_vst3RackNode && row < m_vst3RackNode->getPluginCount()
                                        && m_vst3RackNode->isPluginLoaded(row));
    const Vst3EditorWindow* window =
        isValid ? vst3EditorWindows.value(settingsManager->vst3FxSettings.plugins.at(row).slotId) : nullptr;
    ui->vstShowEditorButton->setText(window && window->isVisible() ? tr("Hide") : tr("Show"));
}

// ---- Saved plug-in settings

void EffectsWindow::on_vstManageSettingsButton_clicked()
{
    QList<SettingsManager::Vst3StateFileInfo> states = settingsManager->listVst3PluginStates();

    QDialog dialog(this);
    dialog.setWindowTitle(tr("Manage Saved Plugin Settings"));
    dialog.setMinimumSize(kManagerMinimumWidth, kManagerMinimumHeight);
    auto* layout = new QVBoxLayout(&dialog);

    auto* table = new QTableWidget(&dialog);
    table->setColumnCount(2);
    table->setHorizontalHeaderLabels({tr("Plugin"), tr("Vendor")});
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    table->setRowCount(int(states.size()));
    for (int row = 0; row < states.size(); ++row) {
        table->setItem(row, 0, new QTableWidgetItem(states.at(row).pluginName));
        table->setItem(row, 1, new QTableWidgetItem(states.at(row).vendor));
    }
    table->resizeColumnsToContents();
    layout->addWidget(table);

    auto* buttons = new QHBoxLayout;
    auto* deleteSelectedButton = new QPushButton(tr("Delete Selected"), &dialog);
    auto* deleteAllButton = new QPushButton(tr("Delete All"), &dialog);
    auto* closeButton = new QPushButton(tr("Close"), &dialog);
    buttons->addWidget(deleteSelectedButton);
    buttons->addWidget(deleteAllButton);
    buttons->addStretch();
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);

    connect(deleteSelectedButton, &QPushButton::clicked, &dialog,
            [this, &states, table] { deleteSelectedVst3States(states, table); });
    connect(deleteAllButton, &QPushButton::clicked, &dialog, [this, &states, table] {
        if (QMessageBox::question(this, tr("Delete All"), tr("Are you sure you want to delete all saved plugin settings?"),
                                  QMessageBox::Yes | QMessageBox::No)
            == QMessageBox::Yes) {
            deleteAllVst3States(states, table);
        }
    });
    connect(closeButton, &QPushButton::clicked, &dialog, &QDialog::accept);

    dialog.exec();
}

void EffectsWindow::deleteSelectedVst3States(QList<SettingsManager::Vst3StateFileInfo>& states, QTableWidget* table)
{
    QList<int> rows;
    const QModelIndexList selected = table->selectionModel()->selectedRows(0);
    for (const QModelIndex& index : selected) {
        rows.append(index.row());
    }
    // From the bottom up, so a removed row shifts none of those still to go.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    QStringList kept;
    for (int row : std::as_const(rows)) {
        if (row < 0 || row >= states.size()) {
            continue;
        }
        if (!settingsManager->deleteVst3PluginStateByFilePath(states.at(row).filePath)) {
            kept.prepend(QFileInfo(states.at(row).filePath).fileName());
            continue;
        }
        states.removeAt(row);
        table->removeRow(row);
    }
    reportKeptStateFiles(table->window(), kept);
}

void EffectsWindow::deleteAllVst3States(QList<SettingsManager::Vst3StateFileInfo>& states, QTableWidget* table)
{
    QStringList kept;
    for (int row = 0; row < states.size();) {
        if (settingsManager->deleteVst3PluginStateByFilePath(states.at(row).filePath)) {
            states.removeAt(row);
            table->removeRow(row);
        } else {
            kept.append(QFileInfo(states.at(row).filePath).fileName());
            ++row;
        }
    }
    reportKeptStateFiles(table->window(), kept);
}
