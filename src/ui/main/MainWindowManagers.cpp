// The server and encoder managers opened from another window at a given row (the menus' ways
// in, with the refusals while live, are in MainWindowSettingsApply.cpp), and the remote
// control's calls the window keeps.

#include "MainWindow.h"

#include "ui/dialogs/EncoderWindow.h"
#include "ui/dialogs/ServerWindow.h"
#include "ui/dialogs/StreamerWindow.h"
#include "ui/main/RemoteCommandDispatcher.h"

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

SliderSpinBoxWidget* MainWindow::findGainControl(const QString& channel) const
{
    return m_remoteCommands->findGainControl(channel);
}

QJsonObject MainWindow::buildStatusJson() const
{
    return m_remoteCommands->buildStatusJson();
}

QJsonArray MainWindow::buildStationStatusJson() const
{
    return m_remoteCommands->buildStationStatusJson();
}

void MainWindow::networkCommandReceivedSlot(QString command, QString parameter)
{
    m_remoteCommands->handleCommand(command, parameter);
}
