// The stations' end with the window.

#include "ui/main/MainWindow.h"

void MainWindow::shutDownStations()
{
}
