/*
 * Accepts the window's notification calls and ignores their arguments: no mail or request goes
 * out, text given for expansion stays as it was, and callers such as deliverSongToStation simply
 * carry on.
 */
#include "ui/main/MainWindow.h"

#include <QString>

#include "ui/widgets/StreamerWidget.h"

void MainWindow::sendMailNotification(NotificationType type, StreamerWidget* station)
{
    Q_UNUSED(type)
    Q_UNUSED(station)
}

void MainWindow::requestURLNotification(NotificationType type, StreamerWidget* station)
{
    Q_UNUSED(type)
    Q_UNUSED(station)
}

void MainWindow::expandPlaceholders(QString& text, StreamerWidget* station)
{
    Q_UNUSED(text)
    Q_UNUSED(station)
}

void MainWindow::onNotificationMailSent(SendMail* mail, bool success, const QString& errorMessage)
{
    Q_UNUSED(mail)
    Q_UNUSED(success)
    Q_UNUSED(errorMessage)
}
