// Settings applied to the running objects whenever a settings window announces a change: the
// player as a song source, the level meter, the ducker, the station panels, the command server, the
// window flags, the log level and the TLS settings of the HTTP services; and the managers'
// refusals while live. GUI thread.

#include "MainWindow.h"

#include <algorithm>

#include <QDebug>
#include <QMessageBox>
#include <QSslError>

#include "audio/effects/APDuckerNode.h"
#include "core/FileLogger.h"
#include "core/SettingsManager.h"
#include "core/Util.h"
#include "engine/StationEngine.h"
#include "core/WebManager.h"
#include "metadata/SongFromURL.h"
#include "player/PlayerWindow.h"
#include "streaming/Streamer.h"
#include "ui/dialogs/EncoderWindow.h"
#include "ui/dialogs/ServerWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/dialogs/StreamerWindow.h"
#include "ui/main/SongSources.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/StreamerWidget.h"
#include "ui/widgets/VUMeterWidget.h"
#include "ui_MainWindow.h"

namespace {

// The code recorded on the window when the CA file or folder cannot be loaded.
constexpr int kCaNotAccepted = 17;


} // namespace

int MainWindow::songUpdateDelayMs() const
{
    return m_engine->songUpdateDelayMs();
}

int MainWindow::listenerCountIntervalMs() const
{
    return m_engine->listenerCountIntervalMs();
}

void MainWindow::updateSecuritySettings()
{
    const SettingsManager::SecuritySettings& security = m_settings->securitySettings;
    // Exactly the causes the operator allowed, in this order; nothing else is tolerated.
    QList<QSslError::SslError> toleratedErrors;
    if (security.allowSelfSignedCertificates) {
        toleratedErrors.append(QSslError::SelfSignedCertificate);
    }
    if (security.allowExpiredCertificates) {
        toleratedErrors.append(QSslError::CertificateExpired);
    }
    if (security.allowHostnameMismatch) {
        toleratedErrors.append(QSslError::HostNameMismatch);
    }

    if (!m_engine->webManager()->setCaFileAndDirectory(security.caCertFile, security.caCertFolder)) {
        setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": Failed to set CA file and directory"),
                     kCaNotAccepted, LogLevel::Warning);
    }
    m_engine->webManager()->setIgnoreAllSSLErrors(security.ignoreAllSSLErrors);
    m_engine->webManager()->setIgnoredSslErrors(toleratedErrors);

    m_songSources->url()->setCaFileAndDirectory(security.caCertFile, security.caCertFolder);
    m_songSources->url()->setIgnoreAllSSLErrors(security.ignoreAllSSLErrors);
    m_songSources->url()->setIgnoredSslErrors(toleratedErrors);

    m_settingsWindow->updateSecuritySettings(m_engine->webManager());
}

// ---- The managers' refusals while live. The window opens either way; only its Save button
// tells whether changes may be kept.

void MainWindow::openStationManager()
{
    openManagerRefusingWhileLive(m_streamerWindow, !m_isConnectingOrConnected,
                                 tr("Making changes to Station settings is not allowed while streaming."),
                                 [this](bool enabled) { m_streamerWindow->setSaveButtonEnabled(enabled); });
}

void MainWindow::openServerManager()
{
    openManagerRefusingWhileLive(m_serverWindow, !m_isConnectingOrConnected,
                                 tr("Making changes to Server settings is not allowed while streaming."),
                                 [this](bool enabled) { m_serverWindow->setSaveButtonEnabled(enabled); });
}

void MainWindow::openEncoderManager()
{
    const bool isIdle = !m_isConnectingOrConnected && m_engine->recordingStatus() != 1;
    openManagerRefusingWhileLive(m_encoderWindow, isIdle,
                                 tr("Making changes to Encoder settings is not allowed while streaming or recording."),
                                 [this](bool enabled) { m_encoderWindow->setSaveButtonEnabled(enabled); });
}

void MainWindow::openManagerRefusingWhileLive(QWidget* manager, bool maySave, const QString& refusal,
                                              const std::function<void(bool)>& setSaveButtonEnabled)
{
    setSaveButtonEnabled(maySave);
    if (!maySave) {
        QMessageBox::warning(this, tr("Warning"), refusal, QMessageBox::Ok);
    }
    showWindow(manager, true);
}

void MainWindow::onServerSettingsChanged()
{
    // Only the first set-up of a single station is helped; every other case is the
    // operator's to arrange in the station manager.
    if (m_streamerWidgets.size() != 1 || !m_streamerWidgets.first()->serverName().isEmpty()) {
        return;
    }
    StreamerWidget* station = m_streamerWidgets.first();
    const QList<SettingsManager::ServerSettings>& servers = m_settings->servers;
    if (servers.size() == 1) {
        const QString serverName = servers.first().name;
        station->setServerName(serverName);
        m_engine->setStationServerName(0, serverName);
        // In memory only: the next save of the settings writes it.
        if (!m_settings->stations.isEmpty()) {
            m_settings->stations.first().serverName = serverName;
        }
    } else if (servers.size() > 1) {
        Util::singleButtonMessageBox(
            tr("Error"),
            tr("No server selected for station %1.\nPlease select a server before going live.").arg(station->name()),
            tr("Open Station Manager"), [this]() { showWindow(m_streamerWindow, true); });
    }
}

// ---- Level meter and ducker

void MainWindow::applyLoudnessDisplaySettings()
{
    const bool show = m_settings->audioSettings.showShortTermLUFS;
    ui->mainVUMeter->setLUFSEnabled(show);
    ui->mainLUFSLabel->setVisible(show);
    m_mixerWindow->setShowShortTermLUFS(show);
}

void MainWindow::applyDuckingSettings()
{
    // Without a ducker the next graph build hands it the settings.
    StationEngine::applyDuckingValues(m_engine->node<APDuckerNode>(QStringLiteral("ducker")),
                                      m_settings->audioSettings);
}

// ---- Station panels

void MainWindow::applyStationDisplaySettings()
{
    qDebug() << "streamerWidgetRelatedSettingsChangedSignal";
    const SettingsManager::StreamSettings& stream = m_settings->streamSettings;
    m_engine->applyStationStreamSettings();
    for (StreamerWidget* station : std::as_const(m_streamerWidgets)) {
        if (stream.showListenerCount) {
            station->refreshListenerLabel();
        } else {
            station->clearListenerLabel();
        }
    }
}

// ---- The player as a song source

void MainWindow::applySongPlayerSettings()
{
    // Switching the player source off does nothing now: the next track on air is ignored.
    const QString title = m_playerWindow->onAirTitle();
    if (!title.isEmpty()) {
        onPlayerTrackOnAir(title, m_playerWindow->onAirArtist());
    }
}

// ---- Window flags and log

void MainWindow::applyStayOnTop()
{
    setWindowFlag(Qt::WindowStaysOnTopHint, m_settings->miscSettings.stayOnTop);
    // Changing a flag hides the window.
    show();
}

void MainWindow::applyLogLevel()
{
    FileLogger::setLogLevel(static_cast<LogLevel>(m_settings->miscSettings.logLevel));
}
