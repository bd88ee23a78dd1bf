// The stations' side of the window: their panels in the station table, which show what the
// station engine reports and pass their clicks to it, the window title, and the boxes the
// engine asks for.

#include "ui/main/MainWindow.h"

#include <algorithm>

#include <QGuiApplication>
#include <QHeaderView>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QtDebug>

#include "core/SettingsManager.h"
#include "core/Util.h"
#include "core/Version.h"
#include "engine/StationEngine.h"
#include "player/PlayerWindow.h"
#include "ui/dialogs/EffectsWindow.h"
#include "remote/ui/SchedulerWindow.h"
#include "ui/dialogs/EncoderWindow.h"
#include "ui/dialogs/PasswordDialog.h"
#include "ui/dialogs/ServerWindow.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/dialogs/StreamerWindow.h"
#include "ui/widgets/StreamerWidget.h"
#include "ui/widgets/WindowFit.h"
#include "ui_MainWindow.h"

namespace {

// Starting a station also runs the poll directly, so this interval does not delay what follows a
// start.
constexpr int kStationPollIntervalMs = 500;
// Kept free below the table so the window never reaches the screen's lower edge.
constexpr int kScreenMarginPx = 24;
// As much as the settings page's line edit holds. A title read from a hand-edited file past
// X11's request limit (some 16 MB) broke the display connection, ending RAVIX at each start.
constexpr qsizetype kMaxWindowTitleLength = 32767;

} // namespace

// Call once, and before connectWindowsAndSources: both connect to streamerSettingsChangedSignal,
// and receivers run in the order they were connected, so the panels are rebuilt before the
// scheduler lists the stations. The engine's signals are connected before the first load, so
// nothing reported while loading is lost for want of a receiver.
void MainWindow::setupStations()
{
    connect(m_streamerWindow, &StreamerWindow::streamerSettingsChangedSignal, this,
            &MainWindow::createStreamerWidgets);
    connect(m_settingsWindow, &SettingsWindow::customWindowTitleSettingsChangedSignal, this,
            &MainWindow::updateWindowTitle);
    updateWindowTitle();
    connectStationSignals();
    createStreamerWidgets();

    connect(&m_stationPollTimer, &QTimer::timeout, this, &MainWindow::pollStations);
    m_stationPollTimer.start(kStationPollIntervalMs);
    setupSongDistribution();
}

void MainWindow::connectStationSignals()
{
    // The index in these signals is the station's position in m_streamerWidgets. value() gives a
    // null pointer for an index outside the list, so a report that arrives while the list is empty
    // is dropped.
    connect(m_engine, &StationEngine::stationStateChangedSignal, this, &MainWindow::onStationStateChanged);
    // The settings lock takes hold now, not at the next poll up to an interval later.
    connect(m_engine, &StationEngine::stationStartedSignal, this, &MainWindow::pollStations);
    connect(m_engine, &StationEngine::listenerCountChangedSignal, this, [this](int index, int listenerCount) {
        if (StreamerWidget* panel = m_streamerWidgets.value(index)) {
            panel->listenerCountAvailableSlot(listenerCount);
        }
    });
    // byteCount must not be negative: the cast to unsigned would turn -1 into 18446744073709551615
    // and add that to the panel's total.
    connect(m_engine, &StationEngine::stationDataSentSignal, this, [this](int index, qint64 byteCount) {
        if (StreamerWidget* panel = m_streamerWidgets.value(index)) {
            panel->addSentBytes(static_cast<quint64>(byteCount));
        }
    });
    connect(m_engine, &StationEngine::connectionFailedBoxSignal, this, [this](bool isCritical, const QString& text) {
        execStationBox(isCritical ? QMessageBox::Critical : QMessageBox::Information, tr("Connection failed"), text);
    });
    connect(m_engine, &StationEngine::stationManagerBoxSignal, this, [this](const QString& text) {
        Util::singleButtonMessageBox(tr("Error"), text, tr("Open Station Manager"), [this]() { openStationManager(); });
    });
    connect(m_engine, &StationEngine::noServersBoxSignal, this, &MainWindow::showNoServersMessageBox);
    connect(m_engine, &StationEngine::noEncodersBoxSignal, this, [this]() {
        Util::singleButtonMessageBox(tr("Error"), tr("No encoders available.\nPlease add an encoder first."),
                                     tr("Open Encoder Manager"), [this]() { openEncoderManager(); });
    });
}

void MainWindow::onStationStateChanged(int index, StationEngine::StationState state)
{
    StreamerWidget* panel = m_streamerWidgets.value(index);
    if (panel == nullptr) {
        return;
    }
    // The cast goes by number, so both enums must give the same value to the same state. A state
    // added to or moved in just one of them would show a wrong status.
    panel->setStatus(static_cast<StreamerWidget::Status>(state));
    // Runs on each report of Connected, not just the first, so a station that comes back gets the
    // song again.
    if (state == StationEngine::StationState::Connected) {
        pushSongToStation(panel);
    }
}

// The poll stops first, so no tick reaches the engine during or after its shutdown. The panels
// stay in the table, but their clicks no longer lead to the engine. The pointer is cleared after
// the delete because showWindow takes null as "nothing to open".
void MainWindow::shutDownStations()
{
    m_stationPollTimer.stop();
    m_engine->shutDownStations();
    for (StreamerWidget* station : std::as_const(m_streamerWidgets)) {
        station->disconnect(this);
    }
    delete m_streamerWindow;
    m_streamerWindow = nullptr;
}

// Unlike shutDownStations, this leaves the panels connected and the station manager in place. The
// stations are ended before they are released.
void MainWindow::endStationsForClose()
{
    m_stationPollTimer.stop();
    m_engine->endStationsForClose();
    m_engine->releaseStations();
}

// Rebuilds every panel from the settings. A station's position there is also its table row, its
// place in m_streamerWidgets and the index given to the engine: the third record gets row 2, and
// its connect click calls connectStation(2). All of these must change together, hence the full
// rebuild.
void MainWindow::createStreamerWidgets()
{
    // The engine stops and empties the stations of the old list while their panels still
    // show it.
    m_engine->loadStations();
    for (StreamerWidget* station : std::as_const(m_streamerWidgets)) {
        // The old panel lives on until the event loop deletes it. Without the disconnect, a late
        // click would reach the engine with an index of the old list.
        station->disconnect(this);
        station->deleteLater();
    }
    m_streamerWidgets.clear();

    SettingsManager* settings = SettingsManager::instance();

    QTableWidget* table = ui->streamerTable;
    table->setRowCount(static_cast<int>(settings->stations.size()));
    table->setFocusPolicy(Qt::NoFocus);
    for (int i = 0; i < settings->stations.size(); ++i) {
        const SettingsManager::StationSettings& record = settings->stations.at(i);
        // Created without a parent, since setCellWidget below hands the panel to the table, which
        // then owns it.
        auto* station = new StreamerWidget(record.name, i, nullptr);
        station->setServerName(record.serverName);
        station->setEncoderName(record.encoderName);
        station->setAttribute(Qt::WA_StyledBackground);
        m_streamerWidgets.append(station);
        table->setCellWidget(i, 0, station);
        connect(station, &StreamerWidget::connectClicked, this, [this, i]() { m_engine->connectStation(i); });
        connect(station, &StreamerWidget::disconnectClicked, this, [this, i]() { m_engine->stopStation(i); });
    }
    if (m_streamerWidgets.size() == 1) {
        // A single station can never be switched off.
        m_streamerWidgets.first()->setEnableCheckable(false);
        // With its switch locked, a lone station that was left off could not be turned on again
        // from its panel.
        m_streamerWidgets.first()->setStationEnabled(true);
    }

    table->resizeColumnsToContents();
    table->resizeRowsToContents();
    table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    table->resize(table->sizeHint());
    // Deferred to the event loop, so the new panels' pending layout work can be done before their
    // heights are measured.
    QTimer::singleShot(0, this, &MainWindow::fitStationTable);
}

// Gives the table the height of all its rows, then sizes the window around it. If the window would
// not fit the screen, the table alone gives up the difference.
void MainWindow::fitStationTable()
{
    QTableWidget* table = ui->streamerTable;
    int tableHeight = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        tableHeight += table->rowHeight(row);
    }
    if (table->horizontalHeader()->isVisible()) {
        tableHeight += table->horizontalHeader()->height();
    }
    tableHeight += 2 * table->frameWidth();

    table->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // The full height is set first because minimumSizeHint below has to include it.
    setStationTableHeight(tableHeight);

    const int neededHeight = minimumSizeHint().height();
    QScreen* windowScreen = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    const QRect available = windowScreen != nullptr ? windowScreen->availableGeometry() : QRect();
    const int availableHeight = available.bottom() - available.top() - kScreenMarginPx;

    int targetHeight = neededHeight;
    if (availableHeight < neededHeight) {
        // The table keeps what the rest of the window leaves over. With a table of 600, a needed
        // height of 900 and 800 available, the rest takes 300 and the table gets 500. It never
        // goes below its own minimum hint.
        const int shrunk = std::max(table->minimumSizeHint().height(), tableHeight - neededHeight + availableHeight);
        setStationTableHeight(shrunk);
        targetHeight = availableHeight;
    }
    // An explicit minimum left on the window would keep the resize below from going under it.
    setMinimumHeight(0);

    // The flag is cleared before the early return, so only the first fit respects a remembered
    // size. With a target of 700, a remembered height of 900 stays and one of 600 grows to 700.
    // Later fits set the target exactly.
    const bool isFirstFit = m_isFirstStationTableFit;
    m_isFirstStationTableFit = false;
    if (isFirstFit && SettingsManager::instance()->miscSettings.rememberWindowGeometry) {
        if (height() < targetHeight) {
            resize(width(), targetHeight);
        }
        return;
    }
    resize(width(), targetHeight);
}

// Equal minimum and maximum pin the table to this height. The central widget's layout is refreshed
// before the window's, which builds on its result.
void MainWindow::setStationTableHeight(int height)
{
    ui->streamerTable->setMinimumHeight(height);
    ui->streamerTable->setMaximumHeight(height);
    // The window's own minimum follows only once both layouts have taken the new height.
    for (QLayout* layout : {centralWidget() != nullptr ? centralWidget()->layout() : nullptr, this->layout()}) {
        if (layout != nullptr) {
            layout->invalidate();
            layout->activate();
        }
    }
}

void MainWindow::updateWindowTitle()
{
    const QString customTitle = SettingsManager::instance()->miscSettings.customWindowTitle;
    // left() returns a shorter title unchanged; one of 32768 characters loses its last.
    setWindowTitle(customTitle.isEmpty() ? QString::fromLatin1(Ravix::kUserAgent)
                                         : customTitle.left(kMaxWindowTitleLength));
}

// Also the slot for the player's connectAllRequested, so both ways of going live run the same
// code.
void MainWindow::on_goLiveButton_clicked()
{
    runOnEngine([this] { m_engine->goLive(); });
}

void MainWindow::on_goOfflineButton_clicked()
{
    m_engine->goOffline();
}

bool MainWindow::checkAudioProcessingChainReady()
{
    bool isReady = false;
    // isReady is captured by reference and read straight afterwards, so runOnEngine must have
    // finished the call when it returns. If the call does not run, the answer stays false.
    runOnEngine([this, &isReady] { isReady = m_engine->checkStationChainReady(); });
    return isReady;
}

void MainWindow::showNoServersMessageBox()
{
    // The one translated string serves as button label and as the text compared on click, so they
    // match in any language. It hides the method of the same name, hence the this-> in the
    // callback.
    const QString openServerManager = tr("Open Server Manager");
    Util::multiButtonMessageBox(
        tr("No servers configured"), tr("In order to go live you need to add a server in the Server Manager first.\n"),
        {openServerManager, tr("Close")},
        [this, openServerManager](const QString& clicked) {
            if (clicked == openServerManager) {
                this->openServerManager();
            }
        },
        nullptr);
}

// Returns true only if the window was shown. Callers rely on that before they switch pages, so a
// refused password changes nothing in the dialog.
bool MainWindow::showWindow(QWidget* window, bool checkPassword)
{
    if (window == nullptr) {
        return false;
    }
    // The settings lock: a protected window shows only after its password was given.
    if (checkPassword) {
        // Built on each call from the current pointers. A window missing from this table opens
        // without a password even when checkPassword is true, so a new protected window needs its
        // entry here.
        const QHash<const QWidget*, SettingsManager::ProtectedWindow> areas = {
            {m_settingsWindow, SettingsManager::SettingsWindowProtection},
            {m_streamerWindow, SettingsManager::StationManagerProtection},
            {m_serverWindow, SettingsManager::ServerManagerProtection},
            {m_encoderWindow, SettingsManager::EncoderManagerProtection},
            {m_schedulerWindow, SettingsManager::SchedulerProtection},
            {m_effectsWindow, SettingsManager::EffectsProtection},
            {m_mixerWindow, SettingsManager::MixerProtection},
        };
        const auto area = areas.constFind(window);
        // The order matters: the entry is read only if it was found, and the password is asked for
        // only if its area is protected.
        if (area != areas.cend() && SettingsManager::instance()->isProtected(*area)
            && !PasswordDialog::requestUnlock(this)) {
            return false;
        }
    }
    // Only the minimised bit goes: a maximised window comes back maximised.
    if (window->isMinimized()) {
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    }
    // Forms drawn for a large screen open within a laptop's; their scroll areas take the rest.
    if (!window->isVisible()) {
        // Only a hidden window is fitted; one already open keeps the size the user gave it.
        WindowFit::fitIntoScreen(window);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return true;
}

void MainWindow::on_openRecordingSettingsButton_clicked()
{
    if (showWindow(m_settingsWindow, true)) {
        m_settingsWindow->showPage(2);
    }
}

int MainWindow::setupStreamerWidget(StreamerWidget* station)
{
    // Starts as failed, so a setup that does not run is not taken for a success.
    int result = StationEngine::kStationSetupFailed;
    runOnEngine([this, station, &result] { result = m_engine->setupStation(station->stationIndex()); });
    return result;
}

void MainWindow::execStationBox(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, this);
    // Names and replies from configuration files and servers are never markup.
    box.setTextFormat(Qt::PlainText);
    // exec runs its own event loop, so the station list may be rebuilt before it returns. A caller
    // that uses a panel afterwards must hold it in a QPointer, as showConnectionFailedBox does.
    box.exec();
}
