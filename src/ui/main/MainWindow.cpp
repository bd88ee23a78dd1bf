#include "MainWindow.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QThread>

#include "audio/devices/AudioDevice.h"
#include "audio/devices/PortAudioWrapper.h"
#include "audio/graph/AudioProcessor.h"
#include "core/FileLogger.h"
#include "core/SettingsManager.h"
#include "core/Util.h"
#include "link/RavixSourceServer.h"
#include "platform/RealtimePriority.h"
#include "platform/StandardFolders.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/widgets/MixerWindow.h"
#include "ui_MainWindow.h"

namespace {

const char kLogFileName[] = "RAVIX.log";
const char kInstanceLogFolderName[] = "logs";

} // namespace

std::atomic<bool> MainWindow::shuttingDown{false};

MainWindow::MainWindow(const CommandLineArgs& args, QWidget* parent)
    : QMainWindow(parent)
    , m_args(args)
    // Value-initialised: the form's pointers are null, not undefined, for the change events
    // that setupUi itself sends before it has made the tool bar.
    , ui(new Ui::MainWindow())
{
    ui->setupUi(this);
    setUpForm();
    startLog();
    qDebug() << "New MainWindow";
    logCleanedArguments();
    initSettings();

    initAudioDevices();
    // Windows of their own: none of them is a child of the main window.
    m_mixerWindow = new MixerWindow(nullptr);
    m_playerWindow = new PlayerWindow(nullptr);
    m_settingsWindow = new SettingsWindow(nullptr);
    m_effectsWindow = new EffectsWindow(nullptr);
    m_ravixSourceServer = new RavixSourceServer(this);

    startAudioProcessorThread();
    setupAudioProcessingChainSlot(SettingsManager::instance()->audioSettings, {});
    connect(m_settingsWindow, &SettingsWindow::audioDeviceSettingsChangedSignal, this,
            &MainWindow::setupAudioProcessingChainSlot);
    connect(m_effectsWindow, &EffectsWindow::audioDeviceSettingsChangedSignal, this,
            &MainWindow::setupAudioProcessingChainSlot);

    setupRavixLink();
    applyFormLooks();
    setupStations();
}

MainWindow::~MainWindow()
{
    shutDownRecording();
    shutDownStations();
    shutDownAudio();
    delete m_effectsWindow;
    delete m_settingsWindow;
    delete m_playerWindow;
    delete m_mixerWindow;
    delete ui;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Before the audio stops: the recording's last file ends with its codec's stream end.
    shutDownRecording();
    // A station left running would go on retrying, and its failure box open after the window.
    endStationsForClose();
    // The device callbacks return at once from now on.
    shuttingDown = true;
    saveAllVst3SlotStates();
    m_mixerWindow->saveWindowGeometry();
    event->accept();
}

void MainWindow::initAudioDevices()
{
    SettingsManager* settings = SettingsManager::instance();
    m_portAudioWrapper =
        new PortAudioWrapper(nullptr, static_cast<float>(settings->audioSettings.globalAudioBufferDuration));
    m_portAudioWrapper->setProbeCacheFilePath(settings->getAudioDevicesCachePath());
    m_portAudioWrapper->init();
    m_portAudioWrapper->evalAvailableDevices(false, false);
    reportMissingDevices();
}

void MainWindow::reportMissingDevices()
{
    SettingsManager::AudioSettings& audio = SettingsManager::instance()->audioSettings;
    struct Selection {
        SettingsManager::AudioDeviceSelection* selection;
        int direction;
        QString text;
    };
    const Selection selections[] = {
        {&audio.input1, 0, tr("Audio device %1 for audio input 1 could not be found.")},
        {&audio.input2, 0, tr("Audio device %1 for audio input 2 could not be found.")},
        {&audio.monitor, 1, tr("Audio device %1 for monitor output could not be found.")},
    };
    for (const Selection& entry : selections) {
        const QString name = entry.selection->deviceName;
        if (name.isEmpty() || m_portAudioWrapper->getDevice(name, entry.direction)) {
            continue;
        }
        qWarning() << "Configured audio device not found:" << name;
        showWarningDeferred(tr("Warning"), entry.text.arg(name));
        entry.selection->deviceName.clear();
    }
}

void MainWindow::startAudioProcessorThread()
{
    const SettingsManager::AudioSettings& audio = SettingsManager::instance()->audioSettings;
    m_audioProcessorThread = new QThread;
    m_audioProcessorThread->setObjectName(QStringLiteral("Audio Processor Thread"));
    m_audioProcessor = new AudioProcessor(static_cast<float>(audio.globalAudioBufferDuration));
    m_audioProcessor->moveToThread(m_audioProcessorThread);
    m_audioProcessorThread->start(QThread::TimeCriticalPriority);
    // Time-critical means something on Linux only through a real-time policy, which the
    // thread has to ask for itself.
    QMetaObject::invokeMethod(
        m_audioProcessor, [] { RealtimePriority::applyToCurrentThread(); }, Qt::BlockingQueuedConnection);
}

void MainWindow::stopAllDeviceStreams()
{
    if (!m_portAudioWrapper) {
        return;
    }
    for (AudioDevice* device : std::as_const(m_portAudioWrapper->devices)) {
        // PortAudio returns from a stop only after a running callback has returned.
        device->stopInputStream();
        device->stopOutputStream();
        device->clearInputCallbacks();
        device->clearOutputCallbacks();
    }
}

void MainWindow::shutDownAudio()
{
    if (m_audioIsShutDown) {
        return;
    }
    m_audioIsShutDown = true;
    shuttingDown = true;
    stopAllDeviceStreams();
    input1CallbackNode = nullptr;
    input2CallbackNode = nullptr;
    monitorCallbackNode = nullptr;
    if (m_ravixSourceServer) {
        m_ravixSourceServer->setSourceNode(nullptr);
    }
    emptyVst3Rack();
    if (m_audioProcessor) {
        // Destroys the nodes on the running thread, then the thread ends.
        m_audioProcessor->reset();
    }
    m_nodes.clear();
    if (m_audioProcessorThread) {
        m_audioProcessorThread->quit();
        m_audioProcessorThread->wait();
    }
    delete m_audioProcessor;
    m_audioProcessor = nullptr;
    delete m_audioProcessorThread;
    m_audioProcessorThread = nullptr;
    delete m_portAudioWrapper;
    m_portAudioWrapper = nullptr;
}

void MainWindow::startLog()
{
    const QString logFolder = m_args.instanceDirectory.isEmpty()
                                  ? StandardFolders::system().logFolder()
                                  : QDir(m_args.instanceDirectory).filePath(QLatin1String(kInstanceLogFolderName));
    if (logFolder.isEmpty()) {
        showWarningDeferred(tr("Warning"), tr("Cannot resolve directory for storing logs."));
        return;
    }
    // The log names servers, folders and devices; it is the user's alone.
    if (!SettingsManager::makeOwnerOnlyFolder(logFolder)) {
        showWarningDeferred(tr("Warning"), tr("Cannot create directory for storing logs."));
        return;
    }
    const QString logFilePath = QDir(logFolder).filePath(QLatin1String(kLogFileName));
    if (logFilePath.isEmpty()) {
        showWarningDeferred(tr("Warning"), tr("Log file path is empty. Log will not be saved."));
        return;
    }
    // The log is not rotated while the program runs; a full one is emptied at start.
    const bool append = !FileLogger::isDueForEmptying(logFilePath);
    const int result = FileLogger::init(logFilePath, append, LogLevel::Debug, true);
    if (result != 0) {
        showWarningDeferred(tr("Warning"), tr("Cannot initialize log file %1. Log will not be saved (%2).")
                                               .arg(logFilePath)
                                               .arg(result));
    }
}

void MainWindow::logCleanedArguments() const
{
    // Compared with the cleaned text itself, not with the absolute instance directory, so a
    // relative path alone is not reported as cleaned.
    const QString configFilePath = Util::removeInvisibleCharacters(m_args.rawConfigFilePath);
    if (configFilePath != m_args.rawConfigFilePath) {
        qWarning() << "Command line config path contained invisible formatting characters and was sanitized from"
                   << m_args.rawConfigFilePath << "to" << configFilePath;
    }
    const QString instanceDirectory = Util::removeInvisibleCharacters(m_args.rawInstanceDirectory);
    if (instanceDirectory != m_args.rawInstanceDirectory) {
        qWarning()
            << "Command line instance directory contained invisible formatting characters and was sanitized from"
            << m_args.rawInstanceDirectory << "to" << instanceDirectory;
    }
}
