#include "ui/dialogs/StreamerWindow.h"

#include <QtDebug>

StreamerWindow::StreamerWindow(QWidget* parent)
    : QWidget(parent)
{
    qDebug() << "New StreamerWindow";
    setWindowTitle(tr("Station Manager"));
}

StreamerWindow::~StreamerWindow() = default;
