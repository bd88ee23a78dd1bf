// The window's side of the recording: the buttons, the read-out of status, time and size, and
// the boxes of a refused start or a failed file. The station engine records and notifies.

#include "MainWindow.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

#include "audio/devices/Recorder.h"
#include "core/Util.h"
#include "encoders/Encoder.h"
#include "engine/StationEngine.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/CloseSequence.h"
#include "ui_MainWindow.h"

namespace {

constexpr int kRecordingInfoIntervalMs = 100;

} // namespace

void MainWindow::on_startRecordingButton_clicked()
{
    // A closing window is ending its last recording; a new one would never be finished.
    if (m_closeSequence->isClosing() || recordingStatus() == 1 || !checkAudioProcessingChainReady()) {
        return;
    }
    const SettingsManager::RecordSettings record = SettingsManager::instance()->recordSettings;
    // Joined to the folder, an empty name would make the folder's own path the file: a file
    // beside the folder, named after it.
    if (record.fileName.isEmpty()) {
        qWarning("Recording not started: no record file name is set");
        QMessageBox::critical(this, tr("Error"),
                              tr("Recording could not be started\nReason:\n%1").arg(tr("No record file name is set.")));
        return;
    }

    Encoder* encoder = setupEncoder(record.encoderName, EncoderType::Recording);
    if (encoder == nullptr) {
        if (getLastErrorCode() != kInvalidStationValue) {
            QMessageBox::critical(this, tr("Error"),
                                  tr("Failed to setup encoder %1 for recording.").arg(record.encoderName));
        }
        return;
    }
    if (encoder->init() != Encoder::ErrorCode::NoError) {
        QMessageBox::critical(this, tr("Error"),
                              tr("Failed to initialize encoder %1 for recording.").arg(record.encoderName));
        delete encoder;
        return;
    }

    QString failure;
    if (!m_engine->startRecording(encoder, failure)) {
        QMessageBox::critical(this, tr("Error"), tr("Recording could not be started\nReason:\n%1").arg(failure));
        return;
    }
    m_recordingStatusTimer.start(kRecordingInfoIntervalMs);
    updateRecordingPathLabel();

    // Neither the devices nor the effect routing may change under a running recording.
    if (m_settingsWindow != nullptr) {
        m_settingsWindow->disableAudioSettings();
        m_settingsWindow->disableRecordSettings();
    }
    if (m_effectsWindow != nullptr) {
        m_effectsWindow->disableRoutingChanges();
    }

    ui->startRecordingButton->setEnabled(false);
    ui->stopRecordingButton->setEnabled(true);
    applyManagerSaveButtons();
}

void MainWindow::on_stopRecordingButton_clicked()
{
    m_engine->requestRecordingStop();
}

void MainWindow::connectRecordingSignals()
{
    connect(m_engine, &StationEngine::recordingStatusChangedSignal, this, &MainWindow::showRecordingStatus);
    connect(m_engine, &StationEngine::recordingFileChangedSignal, this, &MainWindow::updateRecordingPathLabel);
    connect(m_engine, &StationEngine::recordingStoppedSignal, this, &MainWindow::recordingStoppedSignal);
    connect(m_engine, &StationEngine::recordingEndedSignal, this, &MainWindow::onRecordingStopped);
    connect(m_engine, &StationEngine::recordingFailedSignal, this, [this](const QString& reason) {
        QMessageBox::critical(this, tr("Error"), tr("Recording stopped\nReason:\n%1").arg(reason));
    });
    connect(&m_recordingStatusTimer, &QTimer::timeout, this, &MainWindow::updateRecordingInfo);
    if (m_settingsWindow != nullptr) {
        connect(m_settingsWindow, &SettingsWindow::recordingFileSplitNowSignal, m_engine,
                &StationEngine::requestFileSplitNow);
    }
}

void MainWindow::onRecordingStopped()
{
    m_recordingStatusTimer.stop();

    ui->recordingInfoLabel->setStyleSheet(QStringLiteral("color: palette(window-text);"));
    ui->recordingInfoLabel->setText(tr("Not recording"));
    ui->recordingPathLabel->clear();
    ui->recordingPathLabel->setToolTip(QString());

    if (m_settingsWindow != nullptr) {
        m_settingsWindow->enableRecordSettings();
    }
    // A station still on air keeps them locked; the station poll lifts the lock when the
    // last one goes offline.
    if (!m_isConnectingOrConnected) {
        if (m_settingsWindow != nullptr) {
            m_settingsWindow->enableAudioSettings();
        }
        if (m_effectsWindow != nullptr) {
            m_effectsWindow->enableRoutingChanges();
        }
    }

    ui->startRecordingButton->setEnabled(true);
    ui->stopRecordingButton->setEnabled(false);
    showRecordingStatus(0);
    applyManagerSaveButtons();

    if (m_startRecordingAfterStop) {
        m_startRecordingAfterStop = false;
        // Posted: the code that emitted the stop still reads the recorder a start replaces.
        QTimer::singleShot(0, this, [this] {
            if (recordingStatus() != 1) {
                on_startRecordingButton_clicked();
            }
        });
    }
}

void MainWindow::showRecordingStatus(int status)
{
    switch (status) {
    case 0:
        ui->recordingInfoLabel->setStyleSheet(QStringLiteral("color: palette(window-text);"));
        ui->recordingInfoLabel->setText(tr("Not recording"));
        ui->recordingInfoDescriptionLabel->setText(tr("Recording Status"));
        ui->recordingInfoLabel->setToolTip(QString());
        break;
    case 1:
        ui->recordingInfoLabel->setStyleSheet(QStringLiteral("color: rgb(0, 255, 0);"));
        ui->recordingInfoLabel->setText(tr("Recording"));
        ui->recordingInfoLabel->setToolTip(QString());
        break;
    case 2:
        ui->recordingInfoLabel->setStyleSheet(QStringLiteral("QLabel { color: rgb(0, 0, 255); }"));
        ui->recordingInfoLabel->setText(tr("Scheduled"));
        break;
    default:
        break;
    }
}

void MainWindow::updateRecordingPathLabel()
{
    const Recorder* recorder = m_engine->recorder();
    if (recorder == nullptr) {
        return;
    }
    const QString fileName = recorder->getFileName();
    ui->recordingPathLabel->setText(tr("Recording to:") + QStringLiteral(" ") + fileName);
    ui->recordingPathLabel->setToolTip(fileName);
}

void MainWindow::on_openRecordingFolderButton_clicked()
{
    const QString folder = SettingsManager::instance()->recordSettings.folder;
    if (folder.isEmpty()) {
        QMessageBox::critical(this, tr("Error"), tr("Recording folder is not set"));
        return;
    }
    const QString expandedFolder = Util::qStrftime(folder);
    qDebug().noquote() << QStringLiteral("Opening recording folder: %1").arg(expandedFolder);
    // A folder whose time codes could not be expanded is not the current folder.
    if (expandedFolder.isEmpty() || !QDir(expandedFolder).exists()) {
        QMessageBox::critical(this, tr("Error"),
                              tr("Recording folder %1 does not exist.").arg(expandedFolder.isEmpty() ? folder : expandedFolder));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(expandedFolder));
}

void MainWindow::updateRecordingInfo()
{
    const Recorder* recorder = m_engine->recorder();
    if (recorder == nullptr) {
        return;
    }
    const QString style = recordingStatus() == 1 ? QStringLiteral("color: rgb(0, 255, 0);")
                                                 : QStringLiteral("color: palette(window-text);");
    // Any style sheet set, the same one too, restyles the label and lays the window out again,
    // ten times a second for as long as a recording runs.
    if (ui->recordingInfoLabel->styleSheet() != style) {
        ui->recordingInfoLabel->setStyleSheet(style);
    }
    const int view = recordingInfoView();
    ui->recordingInfoDescriptionLabel->setText(recordingInfoTitle(view));
    if (view == 1) {
        ui->recordingInfoLabel->setText(recorder->getRecordingTimeString());
    } else if (view == 2) {
        ui->recordingInfoLabel->setText(recorder->getFileSizeString());
    } else {
        ui->recordingInfoLabel->setText(recordingStatus() == 1 ? tr("Recording") : tr("Not recording"));
    }
}

void MainWindow::toggleRecording()
{
    if (!ui->stopRecordingButton->isEnabled()) {
        on_startRecordingButton_clicked();
    } else if (recordingStatus() == 1) {
        m_engine->requestRecordingStop();
    }
}

void MainWindow::startOnLaunch()
{
    SettingsManager* settings = SettingsManager::instance();
    // Recording first: a station going live may start a recording of its own on connect. The
    // stations' start is queued, not called after it: a recording that cannot start shows its
    // box, and on a machine nobody watches (a restart after a power cut, the recordings disk
    // not mounted) the stations stayed off air until someone answered it. Queued, they go live
    // in the box's event loop, or in the next turn of the main loop after a start that worked.
    if (settings->streamSettings.startOnAppLaunch) {
        QTimer::singleShot(0, this, &MainWindow::on_goLiveButton_clicked);
    }
    if (settings->recordSettings.startRecordingOnAppLaunch) {
        on_startRecordingButton_clicked();
    }
}

int MainWindow::recordingStatus() const
{
    return m_engine->recordingStatus();
}
