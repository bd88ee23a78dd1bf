// The recording's slots the window keeps for its buttons, the MIDI and remote commands, the
// start-up and the tests: each hands over to the recording panel.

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
