/*
 * Hands stored settings on to the running program: each method reads its section of the settings
 * record at the moment it is called and passes the values to the parts of the window that use
 * them. No copy is kept here, so a changed setting takes effect only once the matching method
 * runs. The methods do not call one another and need no order among themselves, but the parts a
 * method reaches through the window must exist by then.
 */
#include "SettingsApplier.h"

#include <QDebug>
#include <QSslError>

#include "audio/effects/APDuckerNode.h"
#include "core/FileLogger.h"
#include "core/SettingsManager.h"
#include "core/WebManager.h"
#include "engine/StationEngine.h"
#include "metadata/SongFromURL.h"
#include "player/PlayerWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SongSources.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/StreamerWidget.h"
#include "ui/widgets/VUMeterWidget.h"
#include "ui_MainWindow.h"

SettingsApplier::SettingsApplier(MainWindow& window, SettingsManager& settings)
    : QObject(&window)
    , m_window(window)
    , m_settings(settings)
{
}

bool SettingsApplier::applySecuritySettings()
{
    // With self-signed certificates and host name mismatches allowed, the list below holds those
    // two causes. With all three switches off it stays empty and is still handed on, so a
    // withdrawn permission reaches both services.
    const SettingsManager::SecuritySettings& security = m_settings.securitySettings;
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

    WebManager* webManager = m_window.engine()->webManager();
    // Held until the end instead of returned at once, so a CA file that cannot be loaded does not
    // keep the remaining settings from being applied.
    const bool isCaAccepted = webManager->setCaFileAndDirectory(security.caCertFile, security.caCertFolder);
    webManager->setIgnoreAllSSLErrors(security.ignoreAllSSLErrors);
    webManager->setIgnoredSslErrors(toleratedErrors);

    // The URL source is configured separately from the engine's service, so a TLS setting added
    // above has to be passed on here too.
    m_window.songSources()->url()->setCaFileAndDirectory(security.caCertFile, security.caCertFolder);
    m_window.songSources()->url()->setIgnoreAllSSLErrors(security.ignoreAllSSLErrors);
    m_window.songSources()->url()->setIgnoredSslErrors(toleratedErrors);

    m_window.settingsWindow()->updateSecuritySettings(webManager);
    return isCaAccepted;
}

// ---- Level meter and ducker

void SettingsApplier::applyLoudnessDisplaySettings()
{
    const bool show = m_settings.audioSettings.showShortTermLUFS;
    m_window.ui->mainVUMeter->setLUFSEnabled(show);
    m_window.ui->mainLUFSLabel->setVisible(show);
    m_window.mixerWindow()->setShowShortTermLUFS(show);
}

void SettingsApplier::applyDuckingSettings()
{
    // Without a ducker the next graph build hands it the settings.
    StationEngine::applyDuckingValues(m_window.engine()->node<APDuckerNode>(QStringLiteral("ducker")),
                                      m_settings.audioSettings);
}

// ---- Station panels

void SettingsApplier::applyStationDisplaySettings()
{
    qDebug() << "streamerWidgetRelatedSettingsChangedSignal";
    const SettingsManager::StreamSettings& stream = m_settings.streamSettings;
    m_window.engine()->applyStationStreamSettings();
    for (StreamerWidget* station : std::as_const(m_window.m_streamerWidgets)) {
        // Both cases act on each panel, so switching the count off clears a number already on
        // show.
        if (stream.showListenerCount) {
            station->refreshListenerLabel();
        } else {
            station->clearListenerLabel();
        }
    }
}

// ---- The player as a song source

void SettingsApplier::applySongPlayerSettings()
{
    // Switching the player source off does nothing now: the next track on air is ignored.
    const QString title = m_window.playerWindow()->onAirTitle();
    // With no title on air the handler is not called; otherwise the current track goes through it
    // again, without waiting for the next one.
    if (!title.isEmpty()) {
        m_window.onPlayerTrackOnAir(title, m_window.playerWindow()->onAirArtist());
    }
}

// ---- Window flags and log

void SettingsApplier::applyStayOnTop()
{
    m_window.setWindowFlag(Qt::WindowStaysOnTopHint, m_settings.miscSettings.stayOnTop);
    // Changing a flag hides the window.
    m_window.show();
}

void SettingsApplier::applyLogLevel()
{
    // Converted by number, so renumbering LogLevel would change what existing settings files mean.
    // Start-up opens the log at Debug, and that level holds until this call.
    FileLogger::setLogLevel(static_cast<LogLevel>(m_settings.miscSettings.logLevel));
}
