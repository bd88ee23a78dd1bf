// Remote control and the scheduler as the main window drives them: the command server's
// table and the scheduler tick.

#include "MainWindow.h"

void MainWindow::registerNetworkCommands()
{
    // The command server reads no command yet, so its table stays empty.
}

void MainWindow::networkCommandReceivedSlot(QString command, QString parameter)
{
    // Nothing sends commands yet: the command server does not read its socket.
    Q_UNUSED(command)
    Q_UNUSED(parameter)
}

void MainWindow::setupSchedulers()
{
    // No scheduled entry runs yet, so the tick stays stopped.
    m_schedulerTimer.stop();
}
