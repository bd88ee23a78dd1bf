// The server and encoder managers opened from another window at a given row (the menus' ways
// in, with the refusals while live, are in MainWindowSettingsApply.cpp), and the calls the
// window keeps of its remote control and its scheduler runner.

#include "MainWindow.h"

#include "ui/dialogs/EncoderWindow.h"
#include "ui/dialogs/ServerWindow.h"
#include "ui/dialogs/StreamerWindow.h"
#include "ui/main/RemoteCommandDispatcher.h"
#include "ui/main/SchedulerRunner.h"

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
