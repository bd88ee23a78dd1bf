// The recording's slots the window keeps for its buttons, the MIDI and remote commands and the
// start-up: each hands over to the recording panel.

#include "MainWindow.h"

#include "ui/main/RecordingPanel.h"

void MainWindow::on_startRecordingButton_clicked()
{
    m_recordingPanel->startRecording();
}

void MainWindow::on_stopRecordingButton_clicked()
{
    m_recordingPanel->requestStop();
}

void MainWindow::on_openRecordingFolderButton_clicked()
{
    m_recordingPanel->openRecordingFolder();
}

void MainWindow::onRecordingStopped()
{
    m_recordingPanel->onRecordingStopped();
}

void MainWindow::updateRecordingInfo()
{
    m_recordingPanel->updateRecordingInfo();
}

void MainWindow::toggleRecording()
{
    m_recordingPanel->toggleRecording();
}

void MainWindow::startOnLaunch()
{
    m_recordingPanel->startOnLaunch();
}

void MainWindow::updateRecordingPathLabel()
{
    m_recordingPanel->updateRecordingPathLabel();
}

void MainWindow::cycleRecordingInfoView()
{
    m_recordingPanel->cycleRecordingInfoView();
}
