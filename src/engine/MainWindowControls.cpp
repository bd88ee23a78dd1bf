// The controls and meters of the mixer window, the effects dialog, the player and the main
// window, connected to the nodes of each new graph.

#include "ui/main/MainWindow.h"

void MainWindow::onLufsUpdated(float loudness)
{
    Q_UNUSED(loudness)
}

void MainWindow::onCrossFaderChanged(float value)
{
    Q_UNUSED(value)
}

void MainWindow::applyCrossFaderGains(float value)
{
    Q_UNUSED(value)
}

void MainWindow::onInput1ChannelChanged()
{
}

void MainWindow::onInput2ChannelChanged()
{
}

void MainWindow::onMonitorChannelChanged()
{
}

void MainWindow::onDeckAActiveChanged(bool active)
{
    Q_UNUSED(active)
}

void MainWindow::onDeckBActiveChanged(bool active)
{
    Q_UNUSED(active)
}

void MainWindow::onSoundboardActiveChanged(bool active)
{
    Q_UNUSED(active)
}

void MainWindow::updatePlayerInputActive()
{
}

void MainWindow::connectMainMeter(const SettingsManager::AudioSettings& audioSettings)
{
    Q_UNUSED(audioSettings)
}

void MainWindow::connectEffectsControls()
{
}

void MainWindow::connectMixerStrips(bool input1Found, bool input2Found, bool monitorFound)
{
    connectMixerControls(input1Found, input2Found, monitorFound);
}

void MainWindow::connectMixerControls(bool input1Found, bool input2Found, bool monitorFound)
{
    Q_UNUSED(input1Found)
    Q_UNUSED(input2Found)
    Q_UNUSED(monitorFound)
}
