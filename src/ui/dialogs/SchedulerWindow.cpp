/*
 * Sets up the scheduler dialog with its translated title; no widgets are added.
 */
#include "ui/dialogs/SchedulerWindow.h"

#include <QtDebug>

SchedulerWindow::SchedulerWindow(QWidget* parent)
    : QDialog(parent)
{
    qDebug() << "New SchedulerWindow";
    setWindowTitle(tr("Scheduler"));
}

SchedulerWindow::~SchedulerWindow() = default;
