// The steps of the main window's start that prepare the program around the window: the log,
// the settings file (with the Shift question), the music library's folder, the microphone
// permission, the audio devices and the MIDI input. Problems found on the way are queued as
// warnings; only the two start-up questions ask on the spot.

#include "ui/main/StartupSteps.h"

#include <cstdlib>

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>

#include "audio/devices/PortAudioWrapper.h"
#include "core/FileLogger.h"
#include "core/LibraryDatabaseCopy.h"
#include "core/SettingsManager.h"
#include "core/Util.h"
#include "engine/StationEngine.h"
#include "library/LibraryLocation.h"
#include "library/LibraryManager.h"
#include "platform/MicrophonePermission.h"
#include "platform/StandardFolders.h"
#include "remote/PortMIDIWrapper.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SettingsApplier.h"
#include "ui/main/WindowCommands.h"

namespace {

const char kLogFileName[] = "RAVIX.log";
const char kInstanceLogFolderName[] = "logs";
const char kInstanceSettingsFileName[] = "RAVIX.ini";

StartupSteps::KeyboardModifiersQuery& keyboardModifiersQuery()
{
    static StartupSteps::KeyboardModifiersQuery query;
    return query;
}

StartupSteps::FolderPrompt& folderPrompt()
{
    static StartupSteps::FolderPrompt prompt;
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

void StartupSteps::replaceKeyboardModifiersQuery(KeyboardModifiersQuery query)
{
    keyboardModifiersQuery() = std::move(query);
}

void StartupSteps::replaceFolderPrompt(FolderPrompt prompt)
{
    folderPrompt() = std::move(prompt);
}

StartupSteps::StartupSteps(MainWindow& window)
    : m_window(window)
{
}

void StartupSteps::startLog()
{
    QString logFolder;
    if (!m_window.m_commandLineArgs.instanceDirectory.isEmpty()) {
        logFolder = QDir(m_window.m_commandLineArgs.instanceDirectory).filePath(QLatin1String(kInstanceLogFolderName));
    } else {
        logFolder = StandardFolders::system().logFolder();
        if (logFolder.isEmpty()) {
            m_window.showWarningDeferred(MainWindow::tr("Warning"),
                                         MainWindow::tr("Cannot resolve directory for storing logs."));
        }
    }
    QString logFilePath;
    // The log names servers, folders and devices; it is the user's alone.
    if (!logFolder.isEmpty() && !SettingsManager::makeOwnerOnlyFolder(logFolder)) {
        m_window.showWarningDeferred(MainWindow::tr("Warning"),
                                     MainWindow::tr("Cannot create directory for storing logs."));
    } else if (!logFolder.isEmpty()) {
        logFilePath = QDir(logFolder).filePath(QLatin1String(kLogFileName));
    }
    // A folder that failed above leaves the path empty, so its warning always brings this one.
    if (logFilePath.isEmpty()) {
        m_window.showWarningDeferred(MainWindow::tr("Warning"),
                                     MainWindow::tr("Log file path is empty. Log will not be saved."));
        return;
    }
    qDebug() << "Initializing log file" << logFilePath;
    // A log of half the rotation size or more is emptied at start; while the program runs, a
    // full one is renamed with ".1" appended and a new one begun.
    const bool append = !FileLogger::isDueForEmptying(logFilePath);
    const int result = FileLogger::init(logFilePath, append, LogLevel::Debug, true);
    if (result != 0) {
        m_window.showWarningDeferred(
            MainWindow::tr("Warning"),
            MainWindow::tr("Cannot initialize log file %1. Log will not be saved (%2).").arg(logFilePath).arg(result));
    }
}

void StartupSteps::logCleanedArguments() const
{
    // Compared with the cleaned text itself, not with the absolute instance directory, so a
    // relative path alone is not reported as cleaned.
    const QString configFilePath = Util::removeInvisibleCharacters(m_window.m_commandLineArgs.rawConfigFilePath);
    if (configFilePath != m_window.m_commandLineArgs.rawConfigFilePath) {
        qWarning() << "Command line config path contained invisible formatting characters and was sanitized from"
                   << m_window.m_commandLineArgs.rawConfigFilePath << "to" << configFilePath;
    }
    const QString instanceDirectory = Util::removeInvisibleCharacters(m_window.m_commandLineArgs.rawInstanceDirectory);
    if (instanceDirectory != m_window.m_commandLineArgs.rawInstanceDirectory) {
        qWarning()
            << "Command line instance directory contained invisible formatting characters and was sanitized from"
            << m_window.m_commandLineArgs.rawInstanceDirectory << "to" << instanceDirectory;
    }
}

void StartupSteps::initSettings()
{
    // An instance directory brings its own file; otherwise the "-c" file, and without that
    // the per-user file (an empty path).
    QString settingsFilePath = m_window.m_commandLineArgs.configFilePath;
    if (!m_window.m_commandLineArgs.instanceDirectory.isEmpty()) {
        settingsFilePath =
            QDir(m_window.m_commandLineArgs.instanceDirectory).filePath(QLatin1String(kInstanceSettingsFileName));
    }
    // A failure is recorded and logged by the store; the load below then reports that the
    // store is not initialised, and the program runs on the record defaults. The operator
    // is told, or they would change settings that are never saved.
    const QString shownPath =
        QDir::toNativeSeparators(settingsFilePath.isEmpty() ? perUserSettingsFilePath() : settingsFilePath);
    const auto warnUnusable = [this, &shownPath] {
        m_window.showWarningDeferred(
            MainWindow::tr("Warning"),
            MainWindow::tr(
                "RAVIX could not use its settings file %1:\n%2\nIt runs without your settings, and changes will not "
                "be saved.")
                .arg(shownPath, withoutMethodName(m_window.m_settings->getLastErrorMessage())));
    };
    if (m_window.m_settings->init(settingsFilePath) == SettingsManager::FileUnusable) {
        warnUnusable();
    }

    if (currentKeyboardModifiers().testFlag(Qt::ShiftModifier)) {
        Util::singleButtonMessageBox(
            MainWindow::tr("Info"),
            MainWindow::tr("The Shift key was pressed during startup.\n\nDo you want to create a new "
                           "config file?\n\nThis will overwrite the existing config file!"),
            MainWindow::tr("Create New Config File"), [this] { m_window.m_commandLineArgs.newConfig = true; });
    }
    if (m_window.m_commandLineArgs.newConfig) {
        qDebug() << "Creating new default config file";
        m_window.m_settings->setDefaultSettings();
        m_window.m_settings->saveToFile();
    } else {
        m_window.m_settings->loadFromFile();
        const SettingsManager::UnreadableFile unreadable = m_window.m_settings->getUnreadableFile();
        if (unreadable.isUnreadable && unreadable.copyPath.isEmpty()) {
            warnUnusable();
        } else if (unreadable.isUnreadable) {
            const QString outcome = unreadable.hasUsableSettings
                                        ? MainWindow::tr("The settings that could be read are used.")
                                        : MainWindow::tr("RAVIX starts with the default settings.");
            m_window.showWarningDeferred(
                MainWindow::tr("Warning"),
                MainWindow::tr("RAVIX could not read its settings file %1.\nA copy of it was kept as:\n%2\n%3")
                    .arg(shownPath, QDir::toNativeSeparators(unreadable.copyPath), outcome));
        }
    }
    m_window.m_settingsApplier->applyLogLevel();
    m_window.m_windowCommands->setUiScalePercentAtStart(m_window.m_settings->miscSettings.uiScalePercent);
}

void StartupSteps::setupLibraryLocation()
{
    QString trackStorePath = m_window.m_settings->playerSettings.trackStorePath;
    if (m_window.m_commandLineArgs.instanceDirectory.isEmpty()) {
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

    LibraryLocation::apply(LibraryManager::instance(), *m_window.m_settings, trackStorePath);
}

void StartupSteps::askForLibraryFolder(QString& trackStorePath)
{
    const QString tryAgain = MainWindow::tr("Try again");
    const QString locate = MainWindow::tr("Locate library...");
    const QString startNew = MainWindow::tr("Start new library");
    const QString closeRavix = MainWindow::tr("Close RAVIX");
    while (!isExistingFolder(trackStorePath)) {
        QString clicked;
        Util::multiButtonMessageBox(
            MainWindow::tr("Audio Player library not found"),
            MainWindow::tr(
                "The Audio Player library could not be found.\n\nThe configured library folder is not available:"
                "\n\n%1\n\nIf your library is on an external drive, connect it and choose \"Try again\" or \"Locate "
                "library\". You can also start a new, empty library in the default location.")
                .arg(QDir::toNativeSeparators(trackStorePath)),
            {tryAgain, locate, startNew, closeRavix}, [&clicked](const QString& text) { clicked = text; }, &m_window);
        if (clicked == tryAgain) {
            continue;
        }
        if (clicked == closeRavix) {
            // At once and without clean-up: nothing of this run is saved.
            std::_Exit(0);
        }
        if (clicked == locate) {
            const QString chosen = promptForFolder(&m_window, MainWindow::tr("Locate library folder"), trackStorePath);
            if (!chosen.isEmpty()) {
                trackStorePath = QFileInfo(chosen).absoluteFilePath();
                m_window.m_settings->playerSettings.trackStorePath = trackStorePath;
                m_window.m_settings->saveToFile();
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
        m_window.m_settings->playerSettings.trackStorePath = trackStorePath;
        m_window.m_settings->saveToFile();
    }
}

void StartupSteps::copyOldLibraryDatabase(const QString& trackStorePath)
{
    const QString oldPath =
        m_window.m_settings->getDefaultConfigDirectory() + QLatin1String(LibraryManager::kDatabaseFileName);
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

void StartupSteps::checkMicrophonePermission()
{
    qInfo().noquote() << "Microphone Permission Status:" << Util::microphonePermissionStatusText();
    switch (Util::checkMicrophonePermission()) {
    case MicrophonePermissionStatus::Undetermined:
        // The answer comes later from the event loop; nothing waits for it.
        Util::requestMicrophonePermission();
        break;
    case MicrophonePermissionStatus::Denied:
        m_window.showWarningDeferred(
            MainWindow::tr("Microphone Permission Required"),
            MainWindow::tr("RAVIX needs microphone permission to use audio devices.\n\nPlease grant microphone "
                           "permission in the system settings to use the application."),
            [] { Util::openMicrophonePrivacySettings(); });
        break;
    case MicrophonePermissionStatus::Granted:
        break;
    }
}

void StartupSteps::reportMissingDevices()
{
    SettingsManager::AudioSettings& audio = m_window.m_settings->audioSettings;
    struct Selection {
        SettingsManager::AudioDeviceSelection* selection;
        int direction;
        QString text;
    };
    const Selection selections[] = {
        {&audio.input1, 0, MainWindow::tr("Audio device %1 for audio input 1 could not be found.")},
        {&audio.input2, 0, MainWindow::tr("Audio device %1 for audio input 2 could not be found.")},
        {&audio.monitor, 1, MainWindow::tr("Audio device %1 for monitor output could not be found.")},
    };
    for (const Selection& entry : selections) {
        const QString name = entry.selection->deviceName;
        if (name.isEmpty() || m_window.m_engine->portAudioWrapper()->getDevice(name, entry.direction)) {
            continue;
        }
        qWarning() << "Configured audio device not found:" << name;
        m_window.showWarningDeferred(MainWindow::tr("Warning"), entry.text.arg(name));
        entry.selection->deviceName.clear();
    }
}

void StartupSteps::initAudioDevices()
{
    m_window.m_engine->openAudioDevices(m_window.m_settings->audioSettings,
                                        m_window.m_settings->getAudioDevicesCachePath());
    m_window.m_settingsWindow->setPortAudioWrapper(m_window.m_engine->portAudioWrapper());
    reportMissingDevices();
}

void StartupSteps::initMidiInput()
{
    m_window.m_portMidiWrapper = new PortMIDIWrapper;
    m_window.m_settingsWindow->setPortMIDIWrapper(m_window.m_portMidiWrapper);
    m_window.m_portMidiWrapper->evalAvailableDevices();
    QString& deviceName = m_window.m_settings->midiControlSettings.deviceName;
    if (deviceName == QLatin1String("None")) {
        return;
    }
    if (m_window.m_portMidiWrapper->getDeviceIdByName(deviceName) == -1) {
        m_window.showWarningDeferred(MainWindow::tr("Warning"),
                                     MainWindow::tr("MIDI device %1 could not be found.").arg(deviceName));
        deviceName = QStringLiteral("None");
        return;
    }
    m_window.m_portMidiWrapper->openDevice(deviceName);
}
