// Where the effects sit in the graph, what the monitor plays, and the player's Cue taking the
// monitor over.

#include "ui/main/MainWindow.h"

void MainWindow::insertEffectsBetweenNodes(APBaseNode* sourceNode, int sourcePort, APBaseNode* destinationNode,
                                           int destinationPort, const QString& position)
{
    Q_UNUSED(position)
    connectNodes(sourceNode, sourcePort, destinationNode, destinationPort);
}

void MainWindow::selectMonitorInput(const SettingsManager::AudioSettings& audioSettings)
{
    Q_UNUSED(audioSettings)
}

void MainWindow::connectMonitorOutput(APBaseNode* sourceNode, int sourcePort)
{
    Q_UNUSED(sourceNode)
    Q_UNUSED(sourcePort)
}

void MainWindow::applyCueState()
{
}

int MainWindow::monitorSelectionIndex() const
{
    return 0;
}

bool MainWindow::confirmMonitorUnmuted()
{
    return true;
}

void MainWindow::restoreMonitorSelection(int index)
{
    Q_UNUSED(index)
}

void MainWindow::onMonitorSelectionChanged()
{
}

void MainWindow::onDeckCueChanged(int deckIndex, bool on)
{
    Q_UNUSED(deckIndex)
    Q_UNUSED(on)
}

void MainWindow::onSoundboardCueChanged(bool on)
{
    Q_UNUSED(on)
}
