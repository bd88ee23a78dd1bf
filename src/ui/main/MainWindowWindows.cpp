// The main window's boxes and windows: warnings queued while nothing may block, the
// start-up's no-servers box and the tray's way back.

#include "MainWindow.h"

#include "ui/main/DeferredWarnings.h"

void MainWindow::showWarningDeferred(const QString& title, const QString& text, std::function<void()> onClosed)
{
    m_deferredWarnings->add(title, text, std::move(onClosed));
}

void MainWindow::showNoServersDeferred()
{
    showNoServersMessageBox();
}

void MainWindow::showFromTray()
{
    showNormal();
    raise();
    activateWindow();
}
