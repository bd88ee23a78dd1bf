#include "ui/dialogs/StreamerWindow.h"

#include <QtDebug>

StreamerWindow::StreamerWindow(QWidget* parent)
    : QDialog(parent)
{
    qDebug() << "New StreamerWindow";
    setWindowTitle(tr("Station Manager"));
}

StreamerWindow::~StreamerWindow() = default;
