// The station, server and encoder managers as the menus and the set-up boxes open them.

#include "MainWindow.h"

#include "ui/dialogs/EncoderWindow.h"
#include "ui/dialogs/ServerWindow.h"
#include "ui/dialogs/StreamerWindow.h"

void MainWindow::openStationManager()
{
    showWindow(m_streamerWindow, true);
}

void MainWindow::openServerManager()
{
    showWindow(m_serverWindow, true);
}

void MainWindow::openEncoderManager()
{
    showWindow(m_encoderWindow, true);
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
