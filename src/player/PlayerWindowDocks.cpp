// The player window's seven docks: their panels, the default arrangement and its sizes, the
// minimum window size, the layout lock, and the arrangement saved in the Player settings.

#include "player/PlayerWindow.h"

#include <algorithm>

#include <QDebug>
#include <QDockWidget>
#include <QHeaderView>
#include <QMenuBar>
#include <QScrollBar>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>

#include "core/SettingsManager.h"
#include "library/ui/AudioLibraryWidget.h"
#include "player/CrossfaderWidget.h"
#include "player/ShowListWidget.h"
#include "player/SoundboardWidget.h"
#include "ui/widgets/StationStatusWidget.h"
#include "ui/widgets/WindowFit.h"
#include "ui_PlayerWindow.h"

namespace {

// Version passed to saveState and restoreState.
constexpr int kDockStateVersion = 0;
constexpr int kWindowMarginPixels = 4;
// Below this in either dimension the default sizes would squeeze docks to nothing; Qt's own
// sizes are kept.
constexpr int kSmallestSizedWindowPixels = 200;
constexpr int kShowListSharePercent = 70;
constexpr int kSoundboardSharePercent = 30;
constexpr int kShowListRestPercent = 45;
// What the library shows of its tracks in the first arrangement, where the screen is tall
// enough: with fewer, finding a track means scrolling at once.
constexpr int kFirstLibraryRows = 8;
constexpr int kFallbackCrossfaderPercent = 6;
constexpr int kFallbackDeckPercent = 22;
constexpr int kSmallestRestPixels = 100;
// Room for a dock's title bar and frame around its panel.
constexpr int kDockTitlePixels = 24;
constexpr int kStationStatusExtraPixels = 48;

const QString kLockedStyleSheet = QStringLiteral(
    "QMainWindow::separator {  width: 0px;  height: 0px;  padding: 2px;  background: transparent;}"
    "QDockWidget { margin: 2px; }");
const QString kUnlockedStyleSheet =
    QStringLiteral("QMainWindow::separator {  width: 4px;  height: 4px;  background: transparent;}");

const QDockWidget::DockWidgetFeatures kUnlockedFeatures =
    QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable;

// The larger of a dock's panel's minimum size hint and minimum size; invalid without a panel.
QSize panelMinimum(const QDockWidget* dock)
{
    if (!dock || !dock->widget()) {
        return {};
    }
    const QWidget* panel = dock->widget();
    return panel->minimumSizeHint().expandedTo(panel->minimumSize());
}

int dockMinimumWidth(const QDockWidget* dock, int extraPixels, int missingPixels)
{
    const QSize size = panelMinimum(dock);
    return size.isValid() ? size.width() + extraPixels : missingPixels;
}

int dockMinimumHeight(const QDockWidget* dock, int extraPixels, int missingPixels)
{
    const QSize size = panelMinimum(dock);
    return size.isValid() ? size.height() + extraPixels : missingPixels;
}

// The panels that grow with the window (the lists, the pads) sit in a scroll area: on a small
// screen the window gets scroll bars there instead of a minimum height beyond the screen. The
// decks, the crossfader and the status bar keep their heights. The lists keep their width,
// since a list scrolled sideways hides its buttons; the pads may scroll either way, so that
// the window fits beside the main window on a common desktop screen.
void makeScrollable(QDockWidget* dock, bool keepsWidth)
{
    QWidget* panel = dock->widget();
    auto* scrollArea = new QScrollArea(dock);
    scrollArea->setObjectName(dock->objectName() + QStringLiteral("ScrollArea"));
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setWidgetResizable(true);
    scrollArea->setWidget(panel);
    if (keepsWidth) {
        scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scrollArea->setMinimumWidth(panel->minimumSizeHint().width() +
                                    scrollArea->verticalScrollBar()->sizeHint().width());
    }
    dock->setWidget(scrollArea);
}

} // namespace

void PlayerWindow::setupDocks()
{
    ui->centralWidget->hide();
    setDockNestingEnabled(true);
    setContentsMargins(kWindowMarginPixels, kWindowMarginPixels, kWindowMarginPixels, kWindowMarginPixels);

    m_deckA = new DeckWidget(this);
    m_deckB = new DeckWidget(this);
    m_crossfader = new CrossfaderWidget(this);
    m_libraryWidget = new AudioLibraryWidget(this);
    for (QWidget* panel : {static_cast<QWidget*>(m_deckA), static_cast<QWidget*>(m_deckB),
                           static_cast<QWidget*>(m_crossfader)}) {
        panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    m_crossfader->setFixedHeight(m_crossfader->sizeHint().height());

    const auto makeDock = [this](const QString& objectName, const QString& title, QWidget* panel) {
        auto* dock = new QDockWidget(title, this);
        dock->setObjectName(objectName);
        dock->setWidget(panel);
        dock->setFeatures(kUnlockedFeatures);
        // Qt's own place until the saved or the default arrangement is applied.
        addDockWidget(Qt::TopDockWidgetArea, dock);
        return dock;
    };
    m_deckADock = makeDock(QStringLiteral("deckADock"), QString(), m_deckA);
    m_deckBDock = makeDock(QStringLiteral("deckBDock"), QString(), m_deckB);
    m_crossfaderDock = makeDock(QStringLiteral("crossfaderDock"), QString(), m_crossfader);
    m_audioLibraryDock = makeDock(QStringLiteral("audioLibraryDock"), tr("Audio Library"), m_libraryWidget);
    m_showListWidget = new ShowListWidget(this);
    m_showListDock = makeDock(QStringLiteral("showListDock"), tr("Show List"), m_showListWidget);
    m_soundboard = new SoundboardWidget(this);
    m_soundboardDock = makeDock(QStringLiteral("soundboardDock"), tr("Sound Board"), m_soundboard);
    m_stationStatusWidget = new StationStatusWidget(this);
    m_stationStatusDock = makeDock(QStringLiteral("stationStatusDock"), tr("Main Control"), m_stationStatusWidget);

    makeScrollable(m_audioLibraryDock, true);
    makeScrollable(m_showListDock, true);
    makeScrollable(m_soundboardDock, false);

    connect(m_stationStatusWidget, &StationStatusWidget::connectAllRequested, this,
            &PlayerWindow::connectAllRequested);
    connect(m_stationStatusWidget, &StationStatusWidget::disconnectAllRequested, this,
            &PlayerWindow::disconnectAllRequested);
    connect(m_stationStatusWidget, &StationStatusWidget::showMainWindowRequested, this,
            &PlayerWindow::showMainWindowRequested);
    connect(m_stationStatusWidget, &StationStatusWidget::showMixerRequested, this,
            &PlayerWindow::showMixerRequested);
    connect(m_stationStatusWidget, &StationStatusWidget::showSettingsRequested, this,
            &PlayerWindow::openPlayerSettingsRequested);

    const SettingsManager::PlayerSettings& player = m_settings->playerSettings;
    if (player.dockState.isEmpty() || player.windowGeometry.isEmpty()) {
        applyDefaultLayout();
    }
}

void PlayerWindow::setupLayoutActions()
{
    connect(ui->actionPlayerSettings, &QAction::triggered, this, &PlayerWindow::openPlayerSettingsRequested);
    connect(ui->actionQuit, &QAction::triggered, this, &PlayerWindow::quitRequested);

    const bool locked = m_settings->playerSettings.layoutLocked;
    ui->actionLockLayout->setChecked(locked);
    setLayoutLocked(locked);
    connect(ui->actionLockLayout, &QAction::toggled, this, &PlayerWindow::setLayoutLocked);
    connect(ui->actionResetLayout, &QAction::triggered, this, &PlayerWindow::resetLayout);

    {
        const QSignalBlocker blocker(ui->actionShowStationStatus);
        ui->actionShowStationStatus->setChecked(!m_stationStatusDock->isHidden());
    }
    connect(ui->actionShowStationStatus, &QAction::toggled, m_stationStatusDock, &QDockWidget::setVisible);
    // The dock also disappears behind another dock's tab: the entry follows without hiding it
    // a second time.
    // The window's own hiding and its destruction hide the docks too; they leave the entry.
    QAction* showAction = ui->actionShowStationStatus;
    connect(m_stationStatusDock, &QDockWidget::visibilityChanged, this, [this, showAction](bool visible) {
        if (isVisible() && showAction->isChecked() != visible) {
            const QSignalBlocker blocker(showAction);
            showAction->setChecked(visible);
        }
    });
}

QList<QDockWidget*> PlayerWindow::docks() const
{
    return {m_deckADock,    m_deckBDock,      m_crossfaderDock,   m_audioLibraryDock,
            m_showListDock, m_soundboardDock, m_stationStatusDock};
}

void PlayerWindow::setLayoutLocked(bool locked)
{
    for (QDockWidget* dock : docks()) {
        dock->setFeatures(locked ? QDockWidget::NoDockWidgetFeatures : kUnlockedFeatures);
    }
    setStyleSheet(locked ? kLockedStyleSheet : kUnlockedStyleSheet);
}

void PlayerWindow::resetLayout()
{
    if (!ui->actionLockLayout->isChecked()) {
        applyDefaultLayout();
        return;
    }
    // Through the action, so the docks and the menu entry stay in step.
    ui->actionLockLayout->setChecked(false);
    applyDefaultLayout();
    ui->actionLockLayout->setChecked(true);
}

void PlayerWindow::applyDefaultLayout()
{
    for (QDockWidget* dock : {m_stationStatusDock, m_deckADock, m_deckBDock, m_crossfaderDock, m_showListDock,
                              m_audioLibraryDock, m_soundboardDock}) {
        if (dock->isFloating()) {
            dock->setFloating(false);
        }
        removeDockWidget(dock);
    }
    addDockWidget(Qt::TopDockWidgetArea, m_stationStatusDock);
    addDockWidget(Qt::TopDockWidgetArea, m_deckADock);
    splitDockWidget(m_stationStatusDock, m_deckADock, Qt::Vertical);
    addDockWidget(Qt::TopDockWidgetArea, m_deckBDock);
    splitDockWidget(m_deckADock, m_deckBDock, Qt::Horizontal);
    addDockWidget(Qt::BottomDockWidgetArea, m_crossfaderDock);
    splitDockWidget(m_crossfaderDock, m_showListDock, Qt::Vertical);
    splitDockWidget(m_showListDock, m_audioLibraryDock, Qt::Vertical);
    splitDockWidget(m_showListDock, m_soundboardDock, Qt::Horizontal);
    for (QDockWidget* dock : docks()) {
        dock->show();
    }
    // The new arrangement only has its geometry once the layout has run.
    QTimer::singleShot(0, this, &PlayerWindow::applyDefaultDockSizes);
    m_layoutReady = true;
}

void PlayerWindow::applyDefaultDockSizes()
{
    const int w = width();
    const int h = height();
    if (w < kSmallestSizedWindowPixels || h < kSmallestSizedWindowPixels) {
        return;
    }
    resizeDocks({m_deckADock, m_deckBDock}, {w / 2, w / 2}, Qt::Horizontal);
    resizeDocks({m_showListDock, m_soundboardDock},
                {w * kShowListSharePercent / 100, w * kSoundboardSharePercent / 100}, Qt::Horizontal);

    int crossfaderHeight = m_crossfader->sizeHint().height();
    if (crossfaderHeight < 1) {
        crossfaderHeight = h * kFallbackCrossfaderPercent / 100;
    }
    crossfaderHeight = std::clamp(crossfaderHeight, h / 20, h / 10);
    int deckHeight = m_deckA->sizeHint().height();
    if (deckHeight < 1) {
        deckHeight = h * kFallbackDeckPercent / 100;
    }
    const int rest = std::max(kSmallestRestPixels, h - (deckHeight + crossfaderHeight));
    int showListHeight = rest * kShowListRestPercent / 100;
    int libraryHeight = rest - showListHeight;
    // The window's own bars and the status dock take their share of the height too: from
    // what the two lists really share, the library gets the rows it needs where there is
    // enough for both.
    const int listsHeight = m_showListDock->height() + m_audioLibraryDock->height();
    const int libraryNeed = libraryHeightForRows(kFirstLibraryRows);
    if (listsHeight * (100 - kShowListRestPercent) / 100 < libraryNeed &&
        listsHeight - libraryNeed >= kSmallestRestPixels) {
        showListHeight = listsHeight - libraryNeed;
        libraryHeight = libraryNeed;
    }
    resizeDocks({m_crossfaderDock, m_showListDock, m_audioLibraryDock},
                {crossfaderHeight, showListHeight, libraryHeight}, Qt::Vertical);
}

int PlayerWindow::libraryHeightForRows(int rowCount) const
{
    const QTableWidget* table = m_libraryWidget->getLibraryTable();
    // Everything around the rows: the dock's title, the search line and the buttons (what the
    // panel needs beyond its table), the header, the frame, and a scroll bar that appears once
    // the columns are wider than the table. From size hints: before the first show the
    // panel's geometry is not laid out yet.
    const int aroundTable = m_libraryWidget->minimumSizeHint().height() - table->minimumSizeHint().height();
    return kDockTitlePixels + aroundTable + table->horizontalHeader()->sizeHint().height() + 2 * table->frameWidth() +
           table->horizontalScrollBar()->sizeHint().height() + rowCount * table->verticalHeader()->defaultSectionSize();
}

void PlayerWindow::updateMinimumSize()
{
    const int statusWidth = dockMinimumWidth(m_stationStatusDock, 4, 0);
    const int deckAWidth = dockMinimumWidth(m_deckADock, 10, 6);
    const int deckBWidth = dockMinimumWidth(m_deckBDock, 4, 0);
    const int crossfaderWidth = dockMinimumWidth(m_crossfaderDock, 4, 0);
    const int showListWidth = dockMinimumWidth(m_showListDock, 10, 6);
    const int soundboardWidth = dockMinimumWidth(m_soundboardDock, 4, 0);
    const int libraryWidth = dockMinimumWidth(m_audioLibraryDock, 10, 6);

    const int statusHeight = dockMinimumHeight(m_stationStatusDock, kStationStatusExtraPixels, kDockTitlePixels);
    const int deckAHeight = dockMinimumHeight(m_deckADock, kDockTitlePixels, 0);
    const int deckBHeight = dockMinimumHeight(m_deckBDock, kDockTitlePixels, 0);
    const int crossfaderHeight = dockMinimumHeight(m_crossfaderDock, kDockTitlePixels, 0);
    const int showListHeight = dockMinimumHeight(m_showListDock, kDockTitlePixels, 0);
    const int soundboardHeight = dockMinimumHeight(m_soundboardDock, kDockTitlePixels, 0);
    const int libraryHeight = dockMinimumHeight(m_audioLibraryDock, kDockTitlePixels, 0);

    const int widthPixels = std::max({crossfaderWidth, statusWidth, deckAWidth + deckBWidth,
                                      showListWidth + soundboardWidth, libraryWidth + soundboardWidth}) +
                            kWindowMarginPixels;
    int heightPixels = statusHeight + crossfaderHeight + std::max(deckAHeight, deckBHeight) +
                       std::max(showListHeight, soundboardHeight) + libraryHeight + kWindowMarginPixels;
    if (menuBar()->isVisible()) {
        heightPixels += menuBar()->sizeHint().height();
    }
    setMinimumSize(widthPixels, heightPixels);
}

void PlayerWindow::prepareFirstShow(QWidget* neighbour)
{
    const SettingsManager::PlayerSettings& player = m_settings->playerSettings;
    if (m_shownOnce || isVisible() || !player.dockState.isEmpty() || !player.windowGeometry.isEmpty()) {
        return;
    }
    // The form's height suits no screen in particular: the library below the decks and the
    // show list needs all the height there is to show more than a row or two. On the
    // neighbour's screen, where the window goes: not yet shown, it belongs to whichever
    // screen its position lies on.
    setScreen(neighbour->screen());
    resize(width(), std::max(minimumHeight(), WindowFit::roomOnScreen(this).height()));
    WindowFit::placeBeside(this, neighbour);
}

void PlayerWindow::saveLayoutState()
{
    SettingsManager::PlayerSettings& player = m_settings->playerSettings;
    // Before the saved arrangement was restored, Qt's initial one would overwrite it; and a
    // window never shown has only the form's, which would stand for the first arrangement
    // sized to the screen at the next start.
    if (m_layoutReady && m_shownOnce) {
        player.dockState = saveState(kDockStateVersion);
        player.windowGeometry = saveGeometry();
    }
    player.layoutLocked = ui->actionLockLayout->isChecked();
}

void PlayerWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_shownOnce) {
        return;
    }
    m_shownOnce = true;
    const SettingsManager::PlayerSettings& player = m_settings->playerSettings;
    if (player.dockState.isEmpty() || player.windowGeometry.isEmpty()) {
        // The default sizes were set for the form's size; the window may have been sized to
        // its screen since.
        QTimer::singleShot(0, this, &PlayerWindow::applyDefaultDockSizes);
        return;
    }
    const bool isGeometryRestored = restoreGeometry(player.windowGeometry);
    const bool isStateRestored = restoreState(player.dockState, kDockStateVersion);
    if (isGeometryRestored && isStateRestored) {
        m_layoutReady = true;
        return;
    }
    qWarning("Stale or corrupted saved dock state detected. Falling back to default layout.");
    applyDefaultLayout();
}
