// The station, server and encoder managers: the menus' ways in with the refusals while live,
// the managers opened from another window at a given row, and the help a single station gets
// when the server list changes; and the calls the window keeps of its remote control and its
// scheduler runner.

#include "MainWindow.h"

#include <functional>

#include <QMessageBox>

#include "core/SettingsManager.h"
#include "core/Util.h"
#include "engine/StationEngine.h"
#include "ui/dialogs/EncoderWindow.h"
#include "ui/dialogs/ServerWindow.h"
#include "ui/dialogs/StreamerWindow.h"
#include "ui/main/RemoteCommandDispatcher.h"
#include "ui/main/SchedulerRunner.h"
#include "ui/widgets/StreamerWidget.h"

namespace {

// The Save button set to maySave, the refusal shown and waited for when it is false, then
// the manager through the lock gate.
void openManagerRefusingWhileLive(MainWindow& window, QWidget* manager, bool maySave, const QString& refusal,
                                  const std::function<void(bool)>& setSaveButtonEnabled)
{
    setSaveButtonEnabled(maySave);
    if (!maySave) {
        QMessageBox::warning(&window, MainWindow::tr("Warning"), refusal, QMessageBox::Ok);
    }
    window.showWindow(manager, true);
}

} // namespace

// ---- The managers' refusals while live. The window opens either way; only its Save button
// tells whether changes may be kept.

void MainWindow::openStationManager()
{
    openManagerRefusingWhileLive(*this, m_streamerWindow, !m_isConnectingOrConnected,
                                 tr("Making changes to Station settings is not allowed while streaming."),
                                 [this](bool enabled) { m_streamerWindow->setSaveButtonEnabled(enabled); });
}

void MainWindow::openServerManager()
{
    openManagerRefusingWhileLive(*this, m_serverWindow, !m_isConnectingOrConnected,
                                 tr("Making changes to Server settings is not allowed while streaming."),
                                 [this](bool enabled) { m_serverWindow->setSaveButtonEnabled(enabled); });
}

void MainWindow::openEncoderManager()
{
    openManagerRefusingWhileLive(*this, m_encoderWindow, !m_isConnectingOrConnected && m_engine->recordingStatus() != 1,
                                 tr("Making changes to Encoder settings is not allowed while streaming or recording."),
                                 [this](bool enabled) { m_encoderWindow->setSaveButtonEnabled(enabled); });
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


void MainWindow::showServerInManager(int serverIndex)
{
    if (showWindow(m_serverWindow, true)) {
        m_serverWindow->selectServerSettings(serverIndex);
    }
}

void MainWindow::showEncoderInManager(int encoderIndex)
{
    if (showWindow(m_encoderWindow, true)) {
        m_encoderWindow->selectEncoderSettings(encoderIndex);
    }
}

void MainWindow::networkCommandReceivedSlot(QString command, QString parameter)
{
    m_remoteCommands->handleCommand(command, parameter);
}

QJsonObject MainWindow::buildStatusJson() const
{
    return m_remoteCommands->buildStatusJson();
}

void MainWindow::setupSchedulers()
{
    m_schedulerRunner->setup();
}
