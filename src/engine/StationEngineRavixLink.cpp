// The Link contribution: the Link source server that lets one remote contributor send a
// station into this instance, started from the Link settings, and its reports of the
// contributor coming and going. GUI thread.

#include "engine/StationEngine.h"

#include <QDebug>

#include "audio/graph/APMixerNode.h"
#include "core/SecretMasking.h"
#include "core/SettingsManager.h"
#include "core/Util.h"
#include "link/RavixSourceServer.h"

namespace {

// The "mixer" input of the Link contribution.
constexpr int kRavixLinkMixerInput = 3;

} // namespace

void StationEngine::setupRavixLink()
{
    m_ravixSourceServer = new RavixSourceServer(this);
    // Connected whether or not the server runs: a later settings change may start it.
    connect(m_ravixSourceServer, &RavixSourceServer::clientConnectedSignal, this,
            &StationEngine::onRavixLinkClientConnected);
    connect(m_ravixSourceServer, &RavixSourceServer::clientDisconnectedSignal, this,
            &StationEngine::onRavixLinkClientDisconnected);
    connect(m_ravixSourceServer, &RavixSourceServer::songChangedSignal, this, &StationEngine::onRavixLinkSongChanged);
    if (SettingsManager::instance()->ravixLinkSettings.serverEnabled) {
        startRavixLinkServer();
    }
}

void StationEngine::applyRavixLinkSettings()
{
    const bool isEnabled = SettingsManager::instance()->ravixLinkSettings.serverEnabled;
    m_ravixSourceServer->stop();
    if (isEnabled) {
        startRavixLinkServer();
    } else {
        m_isRavixLinkPasswordWarningShown = false;
    }
}

void StationEngine::startRavixLinkServer()
{
    SettingsManager* settings = SettingsManager::instance();
    SettingsManager::RavixLinkSettings& link = settings->ravixLinkSettings;
    const int configuredPort = link.listenPort;
    if (!m_ravixSourceServer->start(configuredPort, link.serverPassword)) {
        // The server has logged why. A missing password (or an export's mask in its place) and
        // a port out of range are the operator's to mend; the dialog announces every
        // keystroke, so the password is asked for once, not once per change. The port comes
        // only from a hand-edited file and is left there as it is.
        if (link.serverPassword.isEmpty() || isMaskedSecret(link.serverPassword)) {
            if (!m_isRavixLinkPasswordWarningShown) {
                m_isRavixLinkPasswordWarningShown = true;
                emit ravixLinkNoticeSignal(
                    true, link.serverPassword.isEmpty()
                              ? tr("RAVIX Link server not started: a password is required")
                              : tr("RAVIX Link server not started: its password is the mask of a settings "
                                   "export without passwords. Please set a password."));
            }
        } else if (configuredPort < RavixSourceServer::kLowestPort
                   || configuredPort > RavixSourceServer::kHighestPort) {
            emit ravixLinkNoticeSignal(true, tr("RAVIX Link server not started: the listen port %1 is outside %2 to %3.")
                                                 .arg(configuredPort)
                                                 .arg(RavixSourceServer::kLowestPort)
                                                 .arg(RavixSourceServer::kHighestPort));
        }
        return;
    }
    m_isRavixLinkPasswordWarningShown = false;
    const int boundPort = m_ravixSourceServer->boundPort();
    if (boundPort == 0 || boundPort == configuredPort) {
        return;
    }
    link.listenPort = boundPort;
    settings->saveToFile();
    emit ravixLinkPortChangedSignal();
    emit ravixLinkNoticeSignal(
        false, tr("RAVIX Link server bound to port %1 because the port %2 was busy.").arg(boundPort).arg(configuredPort));
}

void StationEngine::onRavixLinkClientConnected(const QString& codec, int bitrate, int sampleRate, int channels)
{
    qInfo().noquote() << QStringLiteral("RAVIX Link: Client connected (%1, %2 kbps, %3 Hz, %4 ch)")
                             .arg(codec)
                             .arg(bitrate)
                             .arg(sampleRate)
                             .arg(channels);
    if (auto* mixer = node<APMixerNode>(QStringLiteral("mixer"))) {
        mixer->setInputActive(true, kRavixLinkMixerInput);
    }
    emit ravixLinkClientConnectedSignal(codec, bitrate, sampleRate, channels);
}

void StationEngine::onRavixLinkClientDisconnected()
{
    qInfo().noquote() << QStringLiteral("RAVIX Link: Client disconnected");
    if (auto* mixer = node<APMixerNode>(QStringLiteral("mixer"))) {
        mixer->setInputActive(false, kRavixLinkMixerInput);
    }
    emit ravixLinkClientDisconnectedSignal();
}

void StationEngine::onRavixLinkSongChanged(const QString& song)
{
    qInfo().noquote() << QStringLiteral("RAVIX Link: Song title:") << Util::textForLog(song);
    emit ravixLinkSongSignal(song);
}
