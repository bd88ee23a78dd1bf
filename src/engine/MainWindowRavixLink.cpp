// The Link contribution: the Link source server and its handlers.

#include "ui/main/MainWindow.h"

void MainWindow::setupRavixLink()
{
}
