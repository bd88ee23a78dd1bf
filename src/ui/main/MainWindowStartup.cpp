// The main window's start: the log, the configuration, the music library's folder (through
// its start-up steps), every long-lived window, source and service, the devices, the
// processing thread with the first graph, and the start-up timers. Problems found on the way
// are queued as warnings and shown one at a time once the event loop runs; only the two
// start-up questions ask on the spot.

#include "MainWindow.h"

#include <memory>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QThread>

#include "audio/graph/AudioProcessor.h"
#include "core/AudioDebugWriter.h"
#include "core/SettingsManager.h"
#include "core/TerminationSignals.h"
#include "core/Util.h"
#include "core/Version.h"
#include "core/WebManager.h"
#include "engine/StationEngine.h"
#include "link/RavixSourceServer.h"
#include "remote/MIDICommandHandler.h"
#include "remote/PortMIDIWrapper.h"
#include "services/NotificationText.h"
#include "services/ui/UpdateManager.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/dialogs/EncoderWindow.h"
#include "remote/ui/SchedulerWindow.h"
#include "ui/dialogs/ServerWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/dialogs/StreamerWindow.h"
#include "ui/main/CloseSequence.h"
#include "ui/main/DeferredWarnings.h"
#include "ui/main/MonitorCue.h"
#include "ui/main/RecordingPanel.h"
#include "ui/main/RemoteCommandDispatcher.h"
#include "ui/main/SchedulerRunner.h"
#include "ui/main/SettingsApplier.h"
#include "ui/main/SongSources.h"
#include "ui/main/StartupSteps.h"
#include "ui/main/WindowCommands.h"
#include "ui/main/WindowForm.h"
#include "ui/widgets/LicensesWindow.h"
#include "ui/widgets/MIDIWidgetControls.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/WindowFit.h"
#include "ui_MainWindow.h"

namespace {

const char kTrayIconPath[] = ":/images/images/ravix_icon.png";
constexpr int kStartOnLaunchDelayMs = 100;
// Later than the start-on-launch shot, so a recording asked for at launch starts first.
constexpr int kNoServersDelayMs = 500;

} // namespace

MainWindow::MainWindow(const CommandLineArgs& args, QWidget* parent)
    : QMainWindow(parent)
    , m_commandLineArgs(args)
    , m_settings(SettingsManager::instance())
    , m_audioDebugWriter(AudioDebugWriter::instance())
    // Value-initialised: the form's pointers are null, not undefined, for the change events
    // that setupUi itself sends before it has made the tool bar.
    , ui(new Ui::MainWindow())
    , m_windowForm(new WindowForm(*this, *ui))
{
    // Before anything that may find a problem to show.
    m_deferredWarnings = new DeferredWarnings(this);
    // First, so every part of the window can reach it; a child, so it goes after the window's
    // own teardown has shut its audio down.
    m_engine = new StationEngine(this);
    m_monitorCue = new MonitorCue(*this);
    m_settingsApplier = new SettingsApplier(*this, *m_settings);
    m_windowCommands = new WindowCommands(*this, *m_settings);
    m_closeSequence = new CloseSequence(*this);
    connectEngineSignals();
    ui->setupUi(this);
    m_windowForm->setUp();
    m_settings->setInstanceDirectory(m_commandLineArgs.instanceDirectory);
    StartupSteps steps(*this);
    steps.startLog();
    qDebug() << "New MainWindow";
    steps.logCleanedArguments();
    qInfo().noquote() << QStringLiteral("Starting RAVIX %1 at %2")
                             .arg(QString::fromLatin1(Ravix::kVersion),
                                  QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy hh:mm:ss")));
    steps.initSettings();
    steps.setupLibraryLocation();
    if (m_settings->miscSettings.rememberWindowGeometry) {
        Util::setWindowGeometry(this, m_settings->miscSettings.windowGeometry);
        // Saved on a larger screen, or with one screen more, the window may reach far beyond
        // this one, its menus and buttons out of reach: it comes back whole.
        WindowFit::fitIntoScreen(this);
    }

    createWindows();
    m_recordingPanel = new RecordingPanel(*this);
    m_songSources = new SongSources(*this);
    m_engine->createWebManager();
    m_updateManager = new UpdateManager;
    createTrayIcon();
    if (m_settings->miscSettings.stayOnTop) {
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
        show();
    }
    m_songSources->applySettings();

    m_midiCommandHandler = new MIDICommandHandler(std::make_unique<MIDIWidgetControls>());
    m_remoteCommands = new RemoteCommandDispatcher(*this);
    m_schedulerRunner = new SchedulerRunner(*this);
    connect(m_remoteCommands, &RemoteCommandDispatcher::answerSignal, this, &MainWindow::networkCommandResponseSignal);
    // After the mixer and player windows, whose controls the commands drive.
    m_remoteCommands->registerMIDICommands();
    m_settingsWindow->setMIDICommandHandler(m_midiCommandHandler);
    m_remoteCommands->setupCommandServer();
    // A request that came while the window was being built closes it once the loop runs.
    connect(new TerminationSignals(this), &TerminationSignals::terminationRequestedSignal, m_closeSequence,
            &CloseSequence::quitFromSignal);
    setupRavixLink();
    steps.checkMicrophonePermission();
    steps.initAudioDevices();
    steps.initMidiInput();
    m_settingsWindow->setSettingsWidgets();

    m_windowForm->applyLooks();
    // The panels' rebuild is connected first: the scheduler's refresh of the same signal
    // must find the new panels.
    setupStations();
    connectWindowsAndSources();

    // Before the first block, so the first report already uses the stored values.
    m_engine->applySignalDetectionSettings();
    m_engine->startAudioProcessorThread(m_settings->audioSettings);
    setupAudioProcessingChainSlot(m_settings->audioSettings, {});
    updateSecuritySettings();
    connectAudioAndControls();

    QTimer::singleShot(kStartOnLaunchDelayMs, this, &MainWindow::startOnLaunch);
    if (m_settings->miscSettings.checkForUpdates) {
        m_updateManager->checkForUpdates(false);
    }
    setupSchedulers();
    showNormal();
    raise();
    activateWindow();
    if (m_settings->servers.isEmpty()) {
        m_noServersTimer.setSingleShot(true);
        connect(&m_noServersTimer, &QTimer::timeout, this, &MainWindow::showNoServersDeferred);
        m_noServersTimer.start(kNoServersDelayMs);
    }
    m_isConstructed = true;
}

void MainWindow::createWindows()
{
    m_settingsWindow = new SettingsWindow(this);
    m_schedulerWindow = new SchedulerWindow(this);
    m_streamerWindow = new StreamerWindow(this);
    m_serverWindow = new ServerWindow(this);
    m_encoderWindow = new EncoderWindow(this);
    m_effectsWindow = new EffectsWindow(this);
    // Top-level windows of their own, deleted by the destructor.
    m_playerWindow = new PlayerWindow(nullptr);
    m_mixerWindow = new MixerWindow(nullptr);
    m_licensesWindow = new LicensesWindow(this);
}

void MainWindow::createTrayIcon()
{
    m_trayIcon = new QSystemTrayIcon(QIcon(QString::fromLatin1(kTrayIconPath)), this);
    m_trayMenu = new QMenu;
    connect(m_trayMenu->addAction(tr("Show")), &QAction::triggered, this, &MainWindow::showFromTray);
    // closeEvent decides whether the window really goes.
    connect(m_trayMenu->addAction(tr("Quit")), &QAction::triggered, this, &QWidget::close);
    m_trayIcon->setContextMenu(m_trayMenu);
    // Shown whatever minimizeToTray says: it is also the way back to a hidden window.
    m_trayIcon->show();
}

