/*
 * Takes a request to stop recording and changes no state.
 */
#include "ui/main/MainWindow.h"

void MainWindow::requestRecordingStop()
{
}
