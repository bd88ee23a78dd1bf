#include "ui/dialogs/SettingsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>

#include "core/Util.h"
#include "ui_SettingsWindow.h"

void SettingsWindow::fillStreamPage()
{
    const SettingsManager::StreamSettings& stream = m_settingsManager->streamSettings;
    Util::setCheckedQuietly(ui->autoStartStreamCheckBox, stream.startOnAppLaunch);
    Util::setCheckedQuietly(ui->startStreamingOnSignalCheckBox, stream.startStreamingOnSignalDetection);
    Util::setCheckedQuietly(ui->stopStreamingOnSilenceCheckBox, stream.stopStreamingOnSilenceDetection);
    // A hand-edited value outside a box's range is shown clamped (a mode outside the list as no
    // row) and stays in the record until the operator changes the control.
    Util::setValueQuietly(ui->reconnectDelaySpinBox, stream.reconnectDelay);
    Util::setCurrentIndexQuietly(ui->reconnectModeComboBox, stream.reconnectMode);
    Util::setCheckedQuietly(ui->showListenerCountCheckBox, stream.showListenerCount);
    Util::setValueQuietly(ui->listenerUpdateIntervalSpinBox, stream.updateListenerCountInterval);
    ui->listenerUpdateIntervalSpinBox->setEnabled(stream.showListenerCount);
}

void SettingsWindow::on_autoStartStreamCheckBox_stateChanged(int state)
{
    m_settingsManager->streamSettings.startOnAppLaunch = isCheckedState(state);
    emit settingsChanged();
}

void SettingsWindow::on_startStreamingOnSignalCheckBox_stateChanged(int state)
{
    m_settingsManager->streamSettings.startStreamingOnSignalDetection = isCheckedState(state);
    emit audioSignalDetectionSettingsChangedSignal();
}

void SettingsWindow::on_stopStreamingOnSilenceCheckBox_stateChanged(int state)
{
    m_settingsManager->streamSettings.stopStreamingOnSilenceDetection = isCheckedState(state);
    emit audioSignalDetectionSettingsChangedSignal();
}

// The delay and the mode are read when a station's streaming client is set up, so a live
// station keeps its own until it starts again.
void SettingsWindow::on_reconnectDelaySpinBox_valueChanged(double value)
{
    m_settingsManager->streamSettings.reconnectDelay = value;
    emit settingsChanged();
}

// The row is the Streamer::ReconnectMode value: 0 never, 1 normal, 2 always.
void SettingsWindow::on_reconnectModeComboBox_currentIndexChanged(int index)
{
    m_settingsManager->streamSettings.reconnectMode = index;
    emit settingsChanged();
}

void SettingsWindow::on_showListenerCountCheckBox_stateChanged(int state)
{
    m_settingsManager->streamSettings.showListenerCount = isCheckedState(state);
    ui->listenerUpdateIntervalSpinBox->setEnabled(isCheckedState(state));
    emit streamerWidgetRelatedSettingsChangedSignal();
}

void SettingsWindow::on_listenerUpdateIntervalSpinBox_valueChanged(int value)
{
    m_settingsManager->streamSettings.updateListenerCountInterval = value;
    emit streamerWidgetRelatedSettingsChangedSignal();
}
