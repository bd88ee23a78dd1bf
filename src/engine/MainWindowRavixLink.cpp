// The Link contribution: the Link source server that lets one remote contributor send a
// station into this instance, started from the Link settings, and its reports of the
// contributor coming and going. GUI thread.

#include "ui/main/MainWindow.h"

#include <QDebug>
#include <QMessageBox>
#include <QMetaObject>

#include "audio/graph/APMixerNode.h"
#include "core/SecretMasking.h"
#include "core/SettingsManager.h"
#include "core/Util.h"
#include "link/RavixSourceServer.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/widgets/MixerWindow.h"

namespace {

// The "mixer" input of the Link contribution.
constexpr int kRavixLinkMixerInput = 3;

} // namespace

void MainWindow::setupRavixLink()
{
    // Connected whether or not the server runs: a later settings change may start it.
    connect(m_ravixSourceServer, &RavixSourceServer::clientConnectedSignal, this,
            &MainWindow::onRavixLinkClientConnected);
    connect(m_ravixSourceServer, &RavixSourceServer::clientDisconnectedSignal, this,
            &MainWindow::onRavixLinkClientDisconnected);
    connect(m_ravixSourceServer, &RavixSourceServer::songChangedSignal, this, &MainWindow::onRavixLinkSongChanged);
    connect(m_settingsWindow, &SettingsWindow::ravixLinkSettingsChangedSignal, this,
            &MainWindow::onRavixLinkSettingsChanged);
    if (SettingsManager::instance()->ravixLinkSettings.serverEnabled) {
        startRavixLinkServer();
    }
}

void MainWindow::onRavixLinkSettingsChanged()
{
    const bool isEnabled = SettingsManager::instance()->ravixLinkSettings.serverEnabled;
    m_ravixSourceServer->stop();
    if (isEnabled) {
        startRavixLinkServer();
    } else {
        m_isRavixLinkPasswordWarningShown = false;
    }
    m_mixerWindow->setRavixLinkVisible(isEnabled);
}

void MainWindow::startRavixLinkServer()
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
                showRavixLinkBox(QMessageBox::Warning,
                                 link.serverPassword.isEmpty()
                                     ? tr("RAVIX Link server not started: a password is required")
                                     : tr("RAVIX Link server not started: its password is the mask of a settings "
                                          "export without passwords. Please set a password."));
            }
        } else if (configuredPort < RavixSourceServer::kLowestPort
                   || configuredPort > RavixSourceServer::kHighestPort) {
            showRavixLinkBox(QMessageBox::Warning,
                             tr("RAVIX Link server not started: the listen port %1 is outside %2 to %3.")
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
    m_settingsWindow->refreshRavixLinkPortSlot();
    showRavixLinkBox(QMessageBox::Information,
                     tr("RAVIX Link server bound to port %1 because the port %2 was busy.").arg(boundPort).arg(configuredPort));
}

void MainWindow::showRavixLinkBox(QMessageBox::Icon icon, const QString& text)
{
    // At start-up the box takes its place in the queue of start-up problems.
    if (!m_isConstructed) {
        showWarningDeferred(tr("RAVIX Link"), text);
        return;
    }
    // Queued: a settings change should not wait inside a box.
    QMetaObject::invokeMethod(
        this,
        [this, icon, text] {
            if (icon == QMessageBox::Warning) {
                QMessageBox::warning(this, tr("RAVIX Link"), text);
            } else {
                QMessageBox::information(this, tr("RAVIX Link"), text);
            }
        },
        Qt::QueuedConnection);
}

void MainWindow::onRavixLinkClientConnected(const QString& codec, int bitrate, int sampleRate, int channels)
{
    qInfo().noquote() << QStringLiteral("RAVIX Link: Client connected (%1, %2 kbps, %3 Hz, %4 ch)")
                             .arg(codec)
                             .arg(bitrate)
                             .arg(sampleRate)
                             .arg(channels);
    m_mixerWindow->setRavixLinkStatus(true, codec, bitrate, sampleRate, channels);
    if (auto* mixer = node<APMixerNode>(QStringLiteral("mixer"))) {
        mixer->setInputActive(true, kRavixLinkMixerInput);
    }
}

void MainWindow::onRavixLinkClientDisconnected()
{
    qInfo().noquote() << QStringLiteral("RAVIX Link: Client disconnected");
    m_mixerWindow->setRavixLinkStatus(false, QString(), 0, 0, 0);
    if (auto* mixer = node<APMixerNode>(QStringLiteral("mixer"))) {
        mixer->setInputActive(false, kRavixLinkMixerInput);
    }
}

void MainWindow::onRavixLinkSongChanged(const QString& song)
{
    qInfo().noquote() << QStringLiteral("RAVIX Link: Song title:") << Util::textForLog(song);
    updateSong(song);
}
