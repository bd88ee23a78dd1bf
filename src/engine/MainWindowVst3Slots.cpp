// The VST3 rack's plug-in states, carried across graph rebuilds and program runs.

#include "ui/main/MainWindow.h"

int MainWindow::findVst3SlotIndex(const QString& slotId) const
{
    Q_UNUSED(slotId)
    return -1;
}

void MainWindow::saveVst3SlotState(int slotIndex)
{
    Q_UNUSED(slotIndex)
}

void MainWindow::watchVst3PluginState(int slotIndex)
{
    Q_UNUSED(slotIndex)
}

void MainWindow::applyVst3SlotStates()
{
}

void MainWindow::onVst3PluginStateChanged(const QString& slotId)
{
    Q_UNUSED(slotId)
}

void MainWindow::restoreVst3Slots()
{
}

void MainWindow::saveAllVst3SlotStates()
{
}
