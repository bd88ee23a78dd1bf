#include "ui/main/MainWindow.h"

#include "ui/widgets/StreamerWidget.h"

void MainWindow::setupSongDistribution()
{
}

void MainWindow::pushSongToStation(StreamerWidget* station)
{
    Q_UNUSED(station)
}
