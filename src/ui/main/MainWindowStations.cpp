// The stations as a group and one by one: their panels in the station table, going live
// and offline, a station's start and stop.

#include "ui/main/MainWindow.h"

#include <algorithm>
#include <functional>
#include <utility>

#include <QGuiApplication>
#include <QHeaderView>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTableWidget>
#include <QTimer>
#include <QtDebug>

#include "core/SettingsManager.h"
#include "core/Util.h"
#include "core/Version.h"
#include "encoders/Encoder.h"
#include "engine/NotificationType.h"
#include "engine/StationEngine.h"
#include "link/RavixSrtStreamer.h"
#include "player/PlayerWindow.h"
#include "streaming/Streamer.h"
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

constexpr int kStationPollIntervalMs = 500;
constexpr int kConnectTimeoutMs = 5000;
// Kept free below the table so the window never reaches the screen's lower edge.
constexpr int kScreenMarginPx = 24;
// As much as the settings page's line edit holds. A title read from a hand-edited file past
// X11's request limit (some 16 MB) broke the display connection, ending RAVIX at each start.
constexpr qsizetype kMaxWindowTitleLength = 32767;

enum StationError : int {
    ChainNotReady = 2,
    NoStationFound = 5,
};

enum SetupResult : int {
    SetupDone = 0,
    SetupFailed = 12,
    SetupNoServer = 14,
    SetupNoEncoder = 15,
};

const SettingsManager::EncoderSettings* findEncoder(const QString& name)
{
    for (const SettingsManager::EncoderSettings& record : SettingsManager::instance()->encoders) {
        if (record.name == name) {
            return &record;
        }
    }
    return nullptr;
}

} // namespace

void MainWindow::setupStations()
{
    connect(m_streamerWindow, &StreamerWindow::streamerSettingsChangedSignal, this,
            &MainWindow::createStreamerWidgets);
    connect(m_settingsWindow, &SettingsWindow::customWindowTitleSettingsChangedSignal, this,
            &MainWindow::updateWindowTitle);
    updateWindowTitle();
    createStreamerWidgets();

    connect(&m_stationPollTimer, &QTimer::timeout, this, &MainWindow::pollStations);
    m_stationPollTimer.start(kStationPollIntervalMs);
    setupSongDistribution();
}

void MainWindow::shutDownStations()
{
    m_stationPollTimer.stop();
    for (StreamerWidget* station : std::as_const(m_streamerWidgets)) {
        stopStation(station);
        releaseStation(station);
        station->disconnect(this);
    }
    delete m_streamerWindow;
    m_streamerWindow = nullptr;
}

void MainWindow::endStationsForClose()
{
    m_areStationBoxesClosed = true;
    m_stationPollTimer.stop();
    for (StreamerWidget* station : std::as_const(m_streamerWidgets)) {
        stopStation(station);
        // A station already Offline may still hold a streamer with a retry or time-out running.
        if (station->m_streamer != nullptr) {
            station->m_streamer->stopStream();
        }
    }
}

void MainWindow::rejoinStreamingFeeds()
{
    for (StreamerWidget* station : std::as_const(m_streamerWidgets)) {
        // Only a Connected station is fed; one that reconnects is joined when it is online.
        if (station->isConnected()) {
            m_engine->rejoinStreamingFeed(station->m_encoder);
        }
    }
}

void MainWindow::createStreamerWidgets()
{
    // A panel whose station still runs, or that still holds the objects of a failed run, is
    // stopped and emptied first, so nothing of it outlives the panel.
    for (StreamerWidget* station : std::as_const(m_streamerWidgets)) {
        stopStation(station);
        releaseStation(station);
        station->disconnect(this);
        station->deleteLater();
    }
    m_streamerWidgets.clear();

    SettingsManager* settings = SettingsManager::instance();
    if (settings->stations.isEmpty()) {
        SettingsManager::StationSettings station;
        station.name = QStringLiteral("Station #1");
        station.isEnabled = true;
        station.infoLabelType = 0;
        settings->stations.append(station);
    }

    QTableWidget* table = ui->streamerTable;
    table->setRowCount(static_cast<int>(settings->stations.size()));
    table->setFocusPolicy(Qt::NoFocus);
    for (int i = 0; i < settings->stations.size(); ++i) {
        const SettingsManager::StationSettings& record = settings->stations.at(i);
        auto* station = new StreamerWidget(record.name, i, nullptr);
        station->setServerName(record.serverName);
        station->setEncoderName(record.encoderName);
        station->setAttribute(Qt::WA_StyledBackground);
        m_streamerWidgets.append(station);
        table->setCellWidget(i, 0, station);
        connect(station, &StreamerWidget::connectClicked, this, [this, station]() { onConnectClicked(station); });
        connect(station, &StreamerWidget::disconnectClicked, this, [this, station]() { onDisconnectClicked(station); });
    }
    if (m_streamerWidgets.size() == 1) {
        // A single station can never be switched off.
        m_streamerWidgets.first()->setEnableCheckable(false);
        m_streamerWidgets.first()->setStationEnabled(true);
    }

    table->resizeColumnsToContents();
    table->resizeRowsToContents();
    table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    table->resize(table->sizeHint());
    QTimer::singleShot(0, this, &MainWindow::fitStationTable);
}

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
    setStationTableHeight(tableHeight);

    const int neededHeight = minimumSizeHint().height();
    QScreen* windowScreen = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    const QRect available = windowScreen != nullptr ? windowScreen->availableGeometry() : QRect();
    const int availableHeight = available.bottom() - available.top() - kScreenMarginPx;

    int targetHeight = neededHeight;
    if (availableHeight < neededHeight) {
        const int shrunk = std::max(table->minimumSizeHint().height(), tableHeight - neededHeight + availableHeight);
        setStationTableHeight(shrunk);
        targetHeight = availableHeight;
    }
    setMinimumHeight(0);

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
    setWindowTitle(customTitle.isEmpty() ? QString::fromLatin1(Ravix::kUserAgent)
                                         : customTitle.left(kMaxWindowTitleLength));
}

void MainWindow::on_goLiveButton_clicked()
{
    // The close releases every station and then the graph; a station set up now would meet
    // neither.
    if (m_isClosing) {
        return;
    }
    if (m_streamerWidgets.isEmpty()) {
        setLastError(QStringLiteral("No Station found"), NoStationFound, LogLevel::Critical);
        showStationBox(QMessageBox::Critical, tr("Error"), tr("No Station found"));
        return;
    }
    if (m_streamerWidgets.size() >= 2) {
        QSet<QString> usedServers;
        for (StreamerWidget* station : std::as_const(m_streamerWidgets)) {
            if (!station->isStationEnabled()) {
                continue;
            }
            if (usedServers.contains(station->serverName())) {
                showStationBox(QMessageBox::Critical, tr("Error"),
                               tr("Server %1 is used by multiple Stations.\nPlease assure that each Station has a "
                                  "different server assigned in the Station Manager.")
                                   .arg(station->serverName()));
                return;
            }
            usedServers.insert(station->serverName());
        }
    }
    if (!checkAudioProcessingChainReady()) {
        return;
    }
    // Guarded copies: a box shown by a set-up (no servers, no encoders) runs the event loop,
    // which may rebuild the list or begin the close.
    QList<QPointer<StreamerWidget>> stations;
    for (StreamerWidget* station : std::as_const(m_streamerWidgets)) {
        stations.append(station);
    }
    holdStationRefusals();
    for (const QPointer<StreamerWidget>& station : std::as_const(stations)) {
        if (m_isClosing) {
            break;
        }
        if (station.isNull() || !station->isOffline()) {
            continue;
        }
        if (setupStreamerWidget(station) == SetupDone && !station.isNull() && station->isStationEnabled()
            && station->isOffline()) {
            startStation(station);
        }
    }
    releaseStationRefusals();
}

void MainWindow::on_goOfflineButton_clicked()
{
    qDebug() << "Go offline button clicked";
    const QList<StreamerWidget*> stations = m_streamerWidgets;
    for (StreamerWidget* station : stations) {
        stopStation(station);
    }
    if (SettingsManager::instance()->recordSettings.stopRecordingOnDisconnect && recordingStatus() == 1) {
        requestRecordingStop();
    }
}

bool MainWindow::checkAudioProcessingChainReady()
{
    if (m_engine->isStationChainReady()) {
        return true;
    }
    setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Audio processing chain is not ready"), ChainNotReady,
                 LogLevel::Critical);
    showStationBox(QMessageBox::Critical, tr("Error"),
                   tr("The audio processing chain is not ready. Please open the Audio Settings and apply a valid "
                      "audio configuration."));
    return false;
}

void MainWindow::showNoServersMessageBox()
{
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

bool MainWindow::showWindow(QWidget* window, bool checkPassword)
{
    if (window == nullptr) {
        return false;
    }
    // The settings lock: a protected window shows only after its password was given.
    if (checkPassword) {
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
        WindowFit::fitIntoScreen(window);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return true;
}

void MainWindow::onConnectClicked(StreamerWidget* station)
{
    // A refusal box runs the event loop, which may rebuild the panels.
    const QPointer<StreamerWidget> guard(station);
    if (m_isClosing || !station->isOffline() || !checkAudioProcessingChainReady() || guard.isNull()) {
        return;
    }
    if (setupStreamerWidget(station) == SetupDone && !guard.isNull() && station->isOffline()) {
        startStation(station);
    }
}

void MainWindow::onDisconnectClicked(StreamerWidget* station)
{
    stopStation(station);
}

void MainWindow::on_openRecordingSettingsButton_clicked()
{
    if (showWindow(m_settingsWindow, true)) {
        m_settingsWindow->showPage(2);
    }
}

int MainWindow::setupStreamerWidget(StreamerWidget* station)
{
    const QString stationName = station->name();
    const QString encoderName = station->encoderName();
    const QString serverName = station->serverName();
    SettingsManager* settings = SettingsManager::instance();

    if (settings->servers.isEmpty()) {
        showNoServersMessageBox();
        return SetupNoServer;
    }
    if (settings->encoders.isEmpty()) {
        Util::singleButtonMessageBox(tr("Error"), tr("No encoders available.\nPlease add an encoder first."),
                                     tr("Open Encoder Manager"), [this]() { openEncoderManager(); });
        return SetupNoEncoder;
    }
    if (serverName.isEmpty()) {
        const QString text =
            tr("No server selected for station %1.\nPlease select a server before going live.").arg(stationName);
        showStationRefusal([this, text]() {
            Util::singleButtonMessageBox(tr("Error"), text, tr("Open Station Manager"),
                                         [this]() { openStationManager(); });
        });
        return SetupNoServer;
    }
    const SettingsManager::EncoderSettings* encoderRecord = findEncoder(encoderName);
    if (encoderRecord != nullptr && encoderRecord->codec == static_cast<int>(EncoderCodec::WAV)) {
        const QString text = tr("The encoder \"%1\" uses the WAV codec which can only be used for recording, "
                                "not for streaming.\nPlease select a different encoder for station %2.")
                                 .arg(encoderName, stationName);
        showStationRefusal([this, text]() {
            Util::singleButtonMessageBox(tr("Error"), text, tr("Open Station Manager"),
                                         [this]() { openStationManager(); });
        });
        return SetupFailed;
    }

    releaseStation(station);

    // What failed is deleted before its box: the box runs the event loop, which may rebuild
    // the panels.
    station->m_encoder = setupEncoder(encoderName, EncoderType::Streaming, stationName);
    if (station->m_encoder == nullptr) {
        if (getLastErrorCode() != kInvalidStationValue) {
            showStationBox(QMessageBox::Critical, tr("Error"),
                           tr("Failed to setup encoder %1 for Station %2.").arg(encoderName, stationName));
        }
        return SetupFailed;
    }
    if (station->m_encoder->init() != Encoder::ErrorCode::NoError) {
        delete station->m_encoder;
        station->m_encoder = nullptr;
        showStationBox(QMessageBox::Critical, tr("Error"),
                       tr("Failed to initialize encoder %1 for Station %2.").arg(encoderName, stationName));
        return SetupFailed;
    }
    station->m_streamer = setupStreamerServer(serverName, station->m_encoder, stationName);
    if (station->m_streamer == nullptr) {
        const bool isRefusalShown = getLastErrorCode() == kInvalidStationValue;
        delete station->m_encoder;
        station->m_encoder = nullptr;
        if (!isRefusalShown) {
            showStationBox(QMessageBox::Critical, tr("Error"),
                           tr("Failed to setup server %1 for Station %2").arg(serverName, stationName));
        }
        return SetupFailed;
    }
    Streamer* streamer = station->m_streamer;
    Encoder* encoder = station->m_encoder;
    streamer->setStationName(stationName);
    streamer->setConnectTimeout(kConnectTimeoutMs);

    station->m_encoderThread = m_engine->startStationEncoderThread(encoder, encoderName);
    if (station->m_encoderThread == nullptr) {
        releaseStation(station);
        showStationBox(QMessageBox::Critical, tr("Error"),
                       tr("Failed to start encoder %1 for Station %2: no thread could be started for it.")
                           .arg(encoderName, stationName));
        return SetupFailed;
    }

    // The panel is the context of every per-station handler, so none outlives it.
    connect(streamer, &Streamer::streamEstablishedSignal, station, [this, station]() { onStreamEstablished(station); });
    auto* linkStreamer = qobject_cast<RavixSrtStreamer*>(streamer);
    if (streamer->getServerType() == RavixSrtStreamer::kServerType && linkStreamer != nullptr) {
        connect(linkStreamer, &RavixSrtStreamer::helloAcceptedSignal, station,
                [this, station]() { onHelloAccepted(station); });
        connect(linkStreamer, &RavixSrtStreamer::helloRejectedSignal, station,
                [this, station](const QString& errorMessage) { onHelloRejected(station, errorMessage); });
    }
    connect(streamer, &Streamer::serverResponseErrorSignal, station,
            [this, station](Streamer::FailedReason failedReason, const QString& failedHTTPCode,
                            const QString& serverResponse) {
                onServerResponseError(station, failedReason, failedHTTPCode, serverResponse);
            });
    connect(streamer, &Streamer::connectionLostSignal, station,
            [this, station](Streamer::State state) { onConnectionLost(station, state); });
    connect(streamer, &Streamer::connectionTimeoutSignal, station, [this, station]() { onConnectionTimeout(station); });
    connect(streamer, &Streamer::listenerCountAvailableSignal, station, &StreamerWidget::listenerCountAvailableSlot);
    connect(streamer, &Streamer::listenerCountAvailableSignal, m_engine, &StationEngine::forwardListenerCountToLink);
    // The encoder lives on its own thread: every block comes through the event queue.
    connect(encoder, &Encoder::encodedDataAvailable, this, &MainWindow::encodedDataForStreamingAvailableSlot);
    return SetupDone;
}

int MainWindow::stopStation(StreamerWidget* station)
{
    if (!station->isConnectingOrConnected()) {
        return 0;
    }
    m_engine->stopStationRun(station->m_encoder, station->m_encoderThread, station->m_streamer);
    station->setStatus(StreamerWidget::Offline);
    notifyStationEvent(NotificationType::StationDisconnected, station);
    return 0;
}

void MainWindow::onStationOnline(StreamerWidget* station)
{
    if (station->m_encoder == nullptr) {
        return;
    }
    m_engine->startStationEncoding(station->m_encoder);
    station->setStatus(StreamerWidget::Connected);
    notifyStationEvent(NotificationType::StationConnected, station);
    pushSongToStation(station);
}

void MainWindow::onStreamEstablished(StreamerWidget* station)
{
    // A Link station goes online when its hello is accepted, not when the socket is up.
    if (station->m_streamer != nullptr && station->m_streamer->getServerType() != RavixSrtStreamer::kServerType) {
        onStationOnline(station);
    }
}

void MainWindow::onHelloAccepted(StreamerWidget* station)
{
    onStationOnline(station);
}

void MainWindow::startStation(StreamerWidget* station)
{
    // The close stops every station; one started while the last recording ends would stay.
    if (m_isClosing) {
        return;
    }
    station->setStatus(StreamerWidget::Connecting);
    station->m_streamer->startStream();
    // The settings lock takes hold now, not at the next poll up to an interval later.
    pollStations();
}

void MainWindow::releaseStation(StreamerWidget* station)
{
    m_engine->releaseStationRun(station->m_encoder, station->m_encoderThread, station->m_streamer);
}

void MainWindow::disconnectStreamingFeed(StreamerWidget* station)
{
    m_engine->leaveStreamingFeed(station->m_encoder);
}

void MainWindow::notifyStationEvent(NotificationType type, StreamerWidget* station)
{
    const StationEngine::NotificationStation named{station->name(), station->serverName()};
    m_engine->notifyEvent(type, &named);
}

void MainWindow::showStationBox(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    showStationRefusal([this, icon, title, text]() { execStationBox(icon, title, text); });
}

void MainWindow::execStationBox(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, this);
    // Names and replies from configuration files and servers are never markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MainWindow::showStationRefusal(const std::function<void()>& showBox)
{
    if (m_stationRefusalHoldCount > 0) {
        m_heldStationRefusals.append(showBox);
        return;
    }
    showBox();
}

void MainWindow::holdStationRefusals()
{
    ++m_stationRefusalHoldCount;
}

void MainWindow::releaseStationRefusals()
{
    if (m_stationRefusalHoldCount <= 0) {
        Q_ASSERT_X(false, "releaseStationRefusals", "every release follows its own hold");
        return;
    }
    if (--m_stationRefusalHoldCount > 0) {
        return;
    }
    // Taken out first: a box's event loop may start another going live, which holds anew.
    const QList<std::function<void()>> refusals = std::exchange(m_heldStationRefusals, {});
    for (const std::function<void()>& showBox : refusals) {
        // A close begun while an earlier box was open takes the rest along, as it takes the
        // queued connection failures.
        if (m_areStationBoxesClosed) {
            return;
        }
        showBox();
    }
}
