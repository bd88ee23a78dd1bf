// The stations: their panels, the station poll and going live and offline.

#include "ui/main/MainWindow.h"

void MainWindow::setupStations()
{
}
