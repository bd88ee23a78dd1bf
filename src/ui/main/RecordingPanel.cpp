// The window's side of the recording: the buttons, the read-out of status, time and size, and
// the boxes of a refused start or a failed file. The station engine records and notifies.

#include "ui/main/RecordingPanel.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>
#include <QtDebug>

#include "audio/devices/Recorder.h"
#include "core/SettingsManager.h"
#include "core/Util.h"
#include "encoders/Encoder.h"
#include "engine/StationEngine.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/CloseSequence.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/ClickableLabel.h"
#include "ui_MainWindow.h"

namespace {

constexpr int kRecordingInfoIntervalMs = 100;

// The recording read-out's views, in the order a click goes through them.
enum RecordingInfoView : int {
    StatusView = 0,
    TimeView = 1,
    DataView = 2,
    RecordingInfoViewCount = 3,
};

} // namespace

RecordingPanel::RecordingPanel(MainWindow& window)
    : QObject(&window)
    , m_window(window)
{
    StationEngine* stationEngine = &engine();
    connect(stationEngine, &StationEngine::recordingStatusChangedSignal, this, &RecordingPanel::showRecordingStatus);
    connect(stationEngine, &StationEngine::recordingFileChangedSignal, this,
            &RecordingPanel::updateRecordingPathLabel);
    connect(stationEngine, &StationEngine::recordingStoppedSignal, &m_window, &MainWindow::recordingStoppedSignal);
    connect(stationEngine, &StationEngine::recordingEndedSignal, this, &RecordingPanel::onRecordingStopped);
    connect(stationEngine, &StationEngine::recordingFailedSignal, this, [this](const QString& reason) {
        QMessageBox::critical(&m_window, MainWindow::tr("Error"),
                              MainWindow::tr("Recording stopped\nReason:\n%1").arg(reason));
    });
    connect(&m_recordingStatusTimer, &QTimer::timeout, this, &RecordingPanel::updateRecordingInfo);
    connect(m_window.ui->recordingInfoLabel, &ClickableLabel::clicked, this, &RecordingPanel::cycleRecordingInfoView);
    if (m_window.settingsWindow() != nullptr) {
        connect(m_window.settingsWindow(), &SettingsWindow::recordingFileSplitNowSignal, stationEngine,
                &StationEngine::requestFileSplitNow);
    }
}

StationEngine& RecordingPanel::engine() const
{
    return *m_window.engine();
}

void RecordingPanel::startRecording()
{
    // A closing window is ending its last recording; a new one would never be finished.
    if (m_window.closeSequence()->isClosing() || engine().recordingStatus() == 1 ||
        !m_window.checkAudioProcessingChainReady()) {
        return;
    }
    const SettingsManager::RecordSettings record = SettingsManager::instance()->recordSettings;
    // Joined to the folder, an empty name would make the folder's own path the file: a file
    // beside the folder, named after it.
    if (record.fileName.isEmpty()) {
        qWarning("Recording not started: no record file name is set");
        QMessageBox::critical(&m_window, MainWindow::tr("Error"),
                              MainWindow::tr("Recording could not be started\nReason:\n%1")
                                  .arg(MainWindow::tr("No record file name is set.")));
        return;
    }

    Encoder* encoder = m_window.setupEncoder(record.encoderName, EncoderType::Recording);
    if (encoder == nullptr) {
        if (m_window.getLastErrorCode() != MainWindow::kInvalidStationValue) {
            QMessageBox::critical(&m_window, MainWindow::tr("Error"),
                                  MainWindow::tr("Failed to setup encoder %1 for recording.").arg(record.encoderName));
        }
        return;
    }
    if (encoder->init() != Encoder::ErrorCode::NoError) {
        QMessageBox::critical(&m_window, MainWindow::tr("Error"),
                              MainWindow::tr("Failed to initialize encoder %1 for recording.").arg(record.encoderName));
        delete encoder;
        return;
    }

    QString failure;
    if (!engine().startRecording(encoder, failure)) {
        QMessageBox::critical(&m_window, MainWindow::tr("Error"),
                              MainWindow::tr("Recording could not be started\nReason:\n%1").arg(failure));
        return;
    }
    m_recordingStatusTimer.start(kRecordingInfoIntervalMs);
    updateRecordingPathLabel();

    // Neither the devices nor the effect routing may change under a running recording.
    if (SettingsWindow* settingsWindow = m_window.settingsWindow()) {
        settingsWindow->disableAudioSettings();
        settingsWindow->disableRecordSettings();
    }
    if (EffectsWindow* effectsWindow = m_window.effectsWindow()) {
        effectsWindow->disableRoutingChanges();
    }

    m_window.ui->startRecordingButton->setEnabled(false);
    m_window.ui->stopRecordingButton->setEnabled(true);
    m_window.applyManagerSaveButtons();
}

void RecordingPanel::requestStop()
{
    engine().requestRecordingStop();
}

void RecordingPanel::onRecordingStopped()
{
    m_recordingStatusTimer.stop();

    QLabel* infoLabel = m_window.ui->recordingInfoLabel;
    infoLabel->setStyleSheet(QStringLiteral("color: palette(window-text);"));
    infoLabel->setText(MainWindow::tr("Not recording"));
    m_window.ui->recordingPathLabel->clear();
    m_window.ui->recordingPathLabel->setToolTip(QString());

    SettingsWindow* settingsWindow = m_window.settingsWindow();
    if (settingsWindow != nullptr) {
        settingsWindow->enableRecordSettings();
    }
    // A station still on air keeps them locked; the station poll lifts the lock when the
    // last one goes offline.
    if (!m_window.isLive()) {
        if (settingsWindow != nullptr) {
            settingsWindow->enableAudioSettings();
        }
        if (EffectsWindow* effectsWindow = m_window.effectsWindow()) {
            effectsWindow->enableRoutingChanges();
        }
    }

    m_window.ui->startRecordingButton->setEnabled(true);
    m_window.ui->stopRecordingButton->setEnabled(false);
    showRecordingStatus(0);
    m_window.applyManagerSaveButtons();

    if (m_isStartAfterStopPending) {
        m_isStartAfterStopPending = false;
        // Posted: the code that emitted the stop still reads the recorder a start replaces.
        QTimer::singleShot(0, this, [this] {
            if (engine().recordingStatus() != 1) {
                startRecording();
            }
        });
    }
}

void RecordingPanel::showRecordingStatus(int status)
{
    QLabel* infoLabel = m_window.ui->recordingInfoLabel;
    switch (status) {
    case 0:
        infoLabel->setStyleSheet(QStringLiteral("color: palette(window-text);"));
        infoLabel->setText(MainWindow::tr("Not recording"));
        m_window.ui->recordingInfoDescriptionLabel->setText(MainWindow::tr("Recording Status"));
        infoLabel->setToolTip(QString());
        break;
    case 1:
        infoLabel->setStyleSheet(QStringLiteral("color: rgb(0, 255, 0);"));
        infoLabel->setText(MainWindow::tr("Recording"));
        infoLabel->setToolTip(QString());
        break;
    case 2:
        infoLabel->setStyleSheet(QStringLiteral("QLabel { color: rgb(0, 0, 255); }"));
        infoLabel->setText(MainWindow::tr("Scheduled"));
        break;
    default:
        break;
    }
}

void RecordingPanel::updateRecordingPathLabel()
{
    const Recorder* recorder = engine().recorder();
    if (recorder == nullptr) {
        return;
    }
    const QString fileName = recorder->getFileName();
    m_window.ui->recordingPathLabel->setText(MainWindow::tr("Recording to:") + QStringLiteral(" ") + fileName);
    m_window.ui->recordingPathLabel->setToolTip(fileName);
}

void RecordingPanel::openRecordingFolder()
{
    const QString folder = SettingsManager::instance()->recordSettings.folder;
    if (folder.isEmpty()) {
        QMessageBox::critical(&m_window, MainWindow::tr("Error"), MainWindow::tr("Recording folder is not set"));
        return;
    }
    const QString expandedFolder = Util::qStrftime(folder);
    qDebug().noquote() << QStringLiteral("Opening recording folder: %1").arg(expandedFolder);
    // A folder whose time codes could not be expanded is not the current folder.
    if (expandedFolder.isEmpty() || !QDir(expandedFolder).exists()) {
        QMessageBox::critical(&m_window, MainWindow::tr("Error"),
                              MainWindow::tr("Recording folder %1 does not exist.")
                                  .arg(expandedFolder.isEmpty() ? folder : expandedFolder));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(expandedFolder));
}

void RecordingPanel::updateRecordingInfo()
{
    const Recorder* recorder = engine().recorder();
    if (recorder == nullptr) {
        return;
    }
    QLabel* infoLabel = m_window.ui->recordingInfoLabel;
    const bool isRecording = engine().recordingStatus() == 1;
    const QString style =
        isRecording ? QStringLiteral("color: rgb(0, 255, 0);") : QStringLiteral("color: palette(window-text);");
    // Any style sheet set, the same one too, restyles the label and lays the window out again,
    // ten times a second for as long as a recording runs.
    if (infoLabel->styleSheet() != style) {
        infoLabel->setStyleSheet(style);
    }
    const int view = recordingInfoView();
    m_window.ui->recordingInfoDescriptionLabel->setText(recordingInfoTitle(view));
    if (view == TimeView) {
        infoLabel->setText(recorder->getRecordingTimeString());
    } else if (view == DataView) {
        infoLabel->setText(recorder->getFileSizeString());
    } else {
        infoLabel->setText(isRecording ? MainWindow::tr("Recording") : MainWindow::tr("Not recording"));
    }
}

void RecordingPanel::toggleRecording()
{
    if (!m_window.ui->stopRecordingButton->isEnabled()) {
        startRecording();
    } else if (engine().recordingStatus() == 1) {
        engine().requestRecordingStop();
    }
}

void RecordingPanel::startOnLaunch()
{
    SettingsManager* settings = SettingsManager::instance();
    // Recording first: a station going live may start a recording of its own on connect. The
    // stations' start is queued, not called after it: a recording that cannot start shows its
    // box, and on a machine nobody watches (a restart after a power cut, the recordings disk
    // not mounted) the stations stayed off air until someone answered it. Queued, they go live
    // in the box's event loop, or in the next turn of the main loop after a start that worked.
    if (settings->streamSettings.startOnAppLaunch) {
        QTimer::singleShot(0, &m_window, &MainWindow::on_goLiveButton_clicked);
    }
    if (settings->recordSettings.startRecordingOnAppLaunch) {
        startRecording();
    }
}

int RecordingPanel::recordingInfoView()
{
    const int stored = SettingsManager::instance()->recordSettings.infoLabelType;
    return stored >= StatusView && stored < RecordingInfoViewCount ? stored : StatusView;
}

QString RecordingPanel::recordingInfoTitle(int view)
{
    switch (view) {
    case TimeView:
        return MainWindow::tr("Recording Time");
    case DataView:
        return MainWindow::tr("Recording Data");
    default:
        return MainWindow::tr("Recording Status");
    }
}

void RecordingPanel::cycleRecordingInfoView()
{
    const int next = (recordingInfoView() + 1) % RecordingInfoViewCount;
    // Saved with the next save of the settings; the read-out itself follows at its next
    // refresh.
    SettingsManager::instance()->recordSettings.infoLabelType = next;
    m_window.ui->recordingInfoDescriptionLabel->setText(recordingInfoTitle(next));
}
