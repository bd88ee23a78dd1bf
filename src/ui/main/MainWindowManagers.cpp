// The server and encoder managers opened from another window at a given row; the menus' ways
// in, with the refusals while live, are in MainWindowSettingsApply.cpp.

#include "MainWindow.h"

#include "ui/dialogs/EncoderWindow.h"
#include "ui/dialogs/ServerWindow.h"
#include "ui/dialogs/StreamerWindow.h"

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
