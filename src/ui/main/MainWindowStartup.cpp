// The main window's start: the log, the configuration, the music library's folder, every
// long-lived window, source and service, the devices, the processing thread with the first
// graph, and the start-up timers. Problems found on the way are queued as warnings and shown
// one at a time once the event loop runs; only the two start-up questions ask on the spot.

#include "MainWindow.h"

#include <cstdlib>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QThread>

#include "audio/devices/PortAudioWrapper.h"
#include "audio/graph/AudioProcessor.h"
#include "core/AudioDebugWriter.h"
#include "core/FileLogger.h"
#include "core/LibraryDatabaseCopy.h"
#include "core/SettingsManager.h"
#include "core/TerminationSignals.h"
#include "core/Util.h"
#include "core/Version.h"
#include "core/WebManager.h"
#include "engine/StationEngine.h"
#include "ui/main/DeferredWarnings.h"
#include "ui/main/MonitorCue.h"
#include "ui/main/RemoteCommandDispatcher.h"
#include "ui/main/SchedulerRunner.h"
#include "ui/main/SongSources.h"
#include "library/LibraryLocation.h"
#include "library/LibraryManager.h"
#include "link/RavixSourceServer.h"
#include "platform/MicrophonePermission.h"
#include "platform/StandardFolders.h"
#include "remote/MIDICommandHandler.h"
#include "remote/PortMIDIWrapper.h"
#include "services/NotificationText.h"
#include "services/UpdateManager.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/dialogs/EncoderWindow.h"
#include "remote/ui/SchedulerWindow.h"
#include "ui/dialogs/ServerWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/dialogs/StreamerWindow.h"
#include "ui/widgets/LicensesWindow.h"
#include "ui/widgets/MIDIWidgetControls.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/WindowFit.h"
#include "ui_MainWindow.h"

namespace {

const char kLogFileName[] = "RAVIX.log";
const char kInstanceLogFolderName[] = "logs";
const char kInstanceSettingsFileName[] = "RAVIX.ini";
const char kTrayIconPath[] = ":/images/images/ravix_icon.png";
constexpr int kStartOnLaunchDelayMs = 100;
// Later than the start-on-launch shot, so a recording asked for at launch starts first.
constexpr int kNoServersDelayMs = 500;

MainWindow::KeyboardModifiersQuery& keyboardModifiersQuery()
{
    static MainWindow::KeyboardModifiersQuery query;
    return query;
}

MainWindow::FolderPrompt& folderPrompt()
{
    static MainWindow::FolderPrompt prompt;
    return prompt;
}

Qt::KeyboardModifiers currentKeyboardModifiers()
{
    // The keyboard as it is now, not as the last event saw it: no event has arrived yet.
    return keyboardModifiersQuery() ? keyboardModifiersQuery()() : QGuiApplication::queryKeyboardModifiers();
}

QString promptForFolder(QWidget* parent, const QString& title, const QString& startFolder)
{
    if (folderPrompt()) {
        return folderPrompt()(parent, title, startFolder);
    }
    return QFileDialog::getExistingDirectory(parent, title, startFolder, QFileDialog::ShowDirsOnly);
}

QString perUserSettingsFilePath()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("RAVIX"), QStringLiteral("RAVIX"))
        .fileName();
}

// "SettingsManager::init: Config directory ... is not writeable" -> the reason alone.
QString withoutMethodName(const QString& message)
{
    const qsizetype separator = message.indexOf(QStringLiteral(": "));
    return separator < 0 ? message : message.mid(separator + 2);
}

// A regular file where the folder should be counts as missing.
bool isExistingFolder(const QString& path)
{
    return QFileInfo(path).isDir();
}

} // namespace

void MainWindow::replaceKeyboardModifiersQuery(KeyboardModifiersQuery query)
{
    keyboardModifiersQuery() = std::move(query);
}

void MainWindow::replaceFolderPrompt(FolderPrompt prompt)
{
    folderPrompt() = std::move(prompt);
}

MainWindow::MainWindow(const CommandLineArgs& args, QWidget* parent)
    : QMainWindow(parent)
    , m_commandLineArgs(args)
    , m_settings(SettingsManager::instance())
    , m_audioDebugWriter(AudioDebugWriter::instance())
    // Value-initialised: the form's pointers are null, not undefined, for the change events
    // that setupUi itself sends before it has made the tool bar.
    , ui(new Ui::MainWindow())
{
    // Before anything that may find a problem to show.
    m_deferredWarnings = new DeferredWarnings(this);
    // First, so every part of the window can reach it; a child, so it goes after the window's
    // own teardown has shut its audio down.
    m_engine = new StationEngine(this);
    m_monitorCue = new MonitorCue(*this);
    connectEngineSignals();
    ui->setupUi(this);
    setUpForm();
    m_settings->setInstanceDirectory(m_commandLineArgs.instanceDirectory);
    startLog();
    qDebug() << "New MainWindow";
    logCleanedArguments();
    qInfo().noquote() << QStringLiteral("Starting RAVIX %1 at %2")
                             .arg(QString::fromLatin1(Ravix::kVersion),
                                  QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy hh:mm:ss")));
    initSettings();
    setupLibraryLocation();
    if (m_settings->miscSettings.rememberWindowGeometry) {
        Util::setWindowGeometry(this, m_settings->miscSettings.windowGeometry);
        // Saved on a larger screen, or with one screen more, the window may reach far beyond
        // this one, its menus and buttons out of reach: it comes back whole.
        WindowFit::fitIntoScreen(this);
    }

    createWindows();
    connectRecordingSignals();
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
    connect(new TerminationSignals(this), &TerminationSignals::terminationRequestedSignal, this,
            &MainWindow::quitFromSignal);
    setupRavixLink();
    checkMicrophonePermission();
    initAudioDevices();
    initMidiInput();
    m_settingsWindow->setSettingsWidgets();

    applyFormLooks();
    // The panels' rebuild is connected first: the scheduler's refresh of the same signal
    // must find the new panels.
    setupStations();
    connectWindowsAndSources();

    // Before the first block, so the first report already uses the stored values.
    m_engine->applySignalDetectionSettings();
    m_engine->startAudioProcessorThread(m_settings->audioSettings);
    setupAudioProcessingChainSlot(m_settings->audioSettings, {});
    m_uiScaleRestartTimer.setSingleShot(true);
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

void MainWindow::startLog()
{
    QString logFolder;
    if (!m_commandLineArgs.instanceDirectory.isEmpty()) {
        logFolder = QDir(m_commandLineArgs.instanceDirectory).filePath(QLatin1String(kInstanceLogFolderName));
    } else {
        logFolder = StandardFolders::system().logFolder();
        if (logFolder.isEmpty()) {
            showWarningDeferred(tr("Warning"), tr("Cannot resolve directory for storing logs."));
        }
    }
    QString logFilePath;
    // The log names servers, folders and devices; it is the user's alone.
    if (!logFolder.isEmpty() && !SettingsManager::makeOwnerOnlyFolder(logFolder)) {
        showWarningDeferred(tr("Warning"), tr("Cannot create directory for storing logs."));
    } else if (!logFolder.isEmpty()) {
        logFilePath = QDir(logFolder).filePath(QLatin1String(kLogFileName));
    }
    // A folder that failed above leaves the path empty, so its warning always brings this one.
    if (logFilePath.isEmpty()) {
        showWarningDeferred(tr("Warning"), tr("Log file path is empty. Log will not be saved."));
        return;
    }
    qDebug() << "Initializing log file" << logFilePath;
    // A log of half the rotation size or more is emptied at start; while the program runs, a
    // full one is renamed with ".1" appended and a new one begun.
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
    const QString configFilePath = Util::removeInvisibleCharacters(m_commandLineArgs.rawConfigFilePath);
    if (configFilePath != m_commandLineArgs.rawConfigFilePath) {
        qWarning() << "Command line config path contained invisible formatting characters and was sanitized from"
                   << m_commandLineArgs.rawConfigFilePath << "to" << configFilePath;
    }
    const QString instanceDirectory = Util::removeInvisibleCharacters(m_commandLineArgs.rawInstanceDirectory);
    if (instanceDirectory != m_commandLineArgs.rawInstanceDirectory) {
        qWarning()
            << "Command line instance directory contained invisible formatting characters and was sanitized from"
            << m_commandLineArgs.rawInstanceDirectory << "to" << instanceDirectory;
    }
}

void MainWindow::initSettings()
{
    // An instance directory brings its own file; otherwise the "-c" file, and without that
    // the per-user file (an empty path).
    QString settingsFilePath = m_commandLineArgs.configFilePath;
    if (!m_commandLineArgs.instanceDirectory.isEmpty()) {
        settingsFilePath = QDir(m_commandLineArgs.instanceDirectory).filePath(QLatin1String(kInstanceSettingsFileName));
    }
    // A failure is recorded and logged by the store; the load below then reports that the
    // store is not initialised, and the program runs on the record defaults. The operator
    // is told, or they would change settings that are never saved.
    const QString shownPath =
        QDir::toNativeSeparators(settingsFilePath.isEmpty() ? perUserSettingsFilePath() : settingsFilePath);
    const auto warnUnusable = [this, &shownPath] {
        showWarningDeferred(
            tr("Warning"),
            tr("RAVIX could not use its settings file %1:\n%2\nIt runs without your settings, and changes will not "
               "be saved.")
                .arg(shownPath, withoutMethodName(m_settings->getLastErrorMessage())));
    };
    if (m_settings->init(settingsFilePath) == SettingsManager::FileUnusable) {
        warnUnusable();
    }

    if (currentKeyboardModifiers().testFlag(Qt::ShiftModifier)) {
        Util::singleButtonMessageBox(tr("Info"),
                                     tr("The Shift key was pressed during startup.\n\nDo you want to create a new "
                                        "config file?\n\nThis will overwrite the existing config file!"),
                                     tr("Create New Config File"), [this] { m_commandLineArgs.newConfig = true; });
    }
    if (m_commandLineArgs.newConfig) {
        qDebug() << "Creating new default config file";
        m_settings->setDefaultSettings();
        m_settings->saveToFile();
    } else {
        m_settings->loadFromFile();
        const SettingsManager::UnreadableFile unreadable = m_settings->getUnreadableFile();
        if (unreadable.isUnreadable && unreadable.copyPath.isEmpty()) {
            warnUnusable();
        } else if (unreadable.isUnreadable) {
            const QString outcome = unreadable.hasUsableSettings
                                        ? tr("The settings that could be read are used.")
                                        : tr("RAVIX starts with the default settings.");
            showWarningDeferred(tr("Warning"),
                                tr("RAVIX could not read its settings file %1.\nA copy of it was kept as:\n%2\n%3")
                                    .arg(shownPath, QDir::toNativeSeparators(unreadable.copyPath), outcome));
        }
    }
    applyLogLevel();
    m_uiScalePercentAtStart = m_settings->miscSettings.uiScalePercent;
}

void MainWindow::setupLibraryLocation()
{
    QString trackStorePath = m_settings->playerSettings.trackStorePath;
    if (m_commandLineArgs.instanceDirectory.isEmpty()) {
        // A library that is simply not there yet is started where it belongs, without asking;
        // only a configured folder that has gone (an external drive) is asked about.
        if (trackStorePath.isEmpty()) {
            trackStorePath = LibraryManager::getDefaultTrackStorePath();
            QDir().mkpath(trackStorePath);
        }
        askForLibraryFolder(trackStorePath);
        copyOldLibraryDatabase(trackStorePath);
    } else if (trackStorePath.isEmpty()) {
        trackStorePath = LibraryManager::getDefaultTrackStorePath();
    }

    LibraryLocation::apply(LibraryManager::instance(), *m_settings, trackStorePath);
}

void MainWindow::askForLibraryFolder(QString& trackStorePath)
{
    const QString tryAgain = tr("Try again");
    const QString locate = tr("Locate library...");
    const QString startNew = tr("Start new library");
    const QString closeRavix = tr("Close RAVIX");
    while (!isExistingFolder(trackStorePath)) {
        QString clicked;
        Util::multiButtonMessageBox(
            tr("Audio Player library not found"),
            tr("The Audio Player library could not be found.\n\nThe configured library folder is not available:"
               "\n\n%1\n\nIf your library is on an external drive, connect it and choose \"Try again\" or \"Locate "
               "library\". You can also start a new, empty library in the default location.")
                .arg(QDir::toNativeSeparators(trackStorePath)),
            {tryAgain, locate, startNew, closeRavix}, [&clicked](const QString& text) { clicked = text; }, this);
        if (clicked == tryAgain) {
            continue;
        }
        if (clicked == closeRavix) {
            // At once and without clean-up: nothing of this run is saved.
            std::_Exit(0);
        }
        if (clicked == locate) {
            const QString chosen = promptForFolder(this, tr("Locate library folder"), trackStorePath);
            if (!chosen.isEmpty()) {
                trackStorePath = QFileInfo(chosen).absoluteFilePath();
                m_settings->playerSettings.trackStorePath = trackStorePath;
                m_settings->saveToFile();
            }
            continue;
        }
        // "Start new library". The folder is made before it is stored, so a library that
        // cannot be created brings the question back instead of a library nobody can open.
        const QString defaultFolder = LibraryManager::getDefaultTrackStorePath();
        if (!QDir().mkpath(defaultFolder) || !isExistingFolder(defaultFolder)) {
            qWarning() << "Cannot create the library folder" << defaultFolder;
            continue;
        }
        trackStorePath = defaultFolder;
        m_settings->playerSettings.trackStorePath = trackStorePath;
        m_settings->saveToFile();
    }
}

void MainWindow::copyOldLibraryDatabase(const QString& trackStorePath)
{
    const QString oldPath = m_settings->getDefaultConfigDirectory() + QLatin1String(LibraryManager::kDatabaseFileName);
    const QString newPath = QDir(trackStorePath).filePath(QLatin1String(LibraryManager::kDatabaseFileName));
    if (!QFileInfo::exists(oldPath) || QFileInfo::exists(newPath) ||
        QFileInfo(oldPath).absoluteFilePath() == QFileInfo(newPath).absoluteFilePath()) {
        return;
    }
    QDir().mkpath(trackStorePath);
    // Through SQLite, not as a file: rows still in "-wal" would be missed and a page being
    // written could be caught half-way. The old file stays.
    if (!copyLibraryDatabase(oldPath, newPath)) {
        qWarning() << "Failed to copy library database from" << oldPath << "to" << newPath;
    }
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

void MainWindow::checkMicrophonePermission()
{
    qInfo().noquote() << "Microphone Permission Status:" << Util::microphonePermissionStatusText();
    switch (Util::checkMicrophonePermission()) {
    case MicrophonePermissionStatus::Undetermined:
        // The answer comes later from the event loop; nothing waits for it.
        Util::requestMicrophonePermission();
        break;
    case MicrophonePermissionStatus::Denied:
        showWarningDeferred(tr("Microphone Permission Required"),
                            tr("RAVIX needs microphone permission to use audio devices.\n\nPlease grant microphone "
                               "permission in the system settings to use the application."),
                            [] { Util::openMicrophonePrivacySettings(); });
        break;
    case MicrophonePermissionStatus::Granted:
        break;
    }
}

void MainWindow::initAudioDevices()
{
    m_engine->openAudioDevices(m_settings->audioSettings, m_settings->getAudioDevicesCachePath());
    m_settingsWindow->setPortAudioWrapper(m_engine->portAudioWrapper());
    reportMissingDevices();
}

void MainWindow::reportMissingDevices()
{
    SettingsManager::AudioSettings& audio = m_settings->audioSettings;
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
        if (name.isEmpty() || m_engine->portAudioWrapper()->getDevice(name, entry.direction)) {
            continue;
        }
        qWarning() << "Configured audio device not found:" << name;
        showWarningDeferred(tr("Warning"), entry.text.arg(name));
        entry.selection->deviceName.clear();
    }
}

void MainWindow::initMidiInput()
{
    m_portMidiWrapper = new PortMIDIWrapper;
    m_settingsWindow->setPortMIDIWrapper(m_portMidiWrapper);
    m_portMidiWrapper->evalAvailableDevices();
    QString& deviceName = m_settings->midiControlSettings.deviceName;
    if (deviceName == QLatin1String("None")) {
        return;
    }
    if (m_portMidiWrapper->getDeviceIdByName(deviceName) == -1) {
        showWarningDeferred(tr("Warning"), tr("MIDI device %1 could not be found.").arg(deviceName));
        deviceName = QStringLiteral("None");
        return;
    }
    m_portMidiWrapper->openDevice(deviceName);
}

