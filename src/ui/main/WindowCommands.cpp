#include "WindowCommands.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QUrl>

#include <unistd.h>

#include "audio/devices/Recorder.h"
#include "core/FileLogger.h"
#include "core/SecretMasking.h"
#include "core/SettingsManager.h"
#include "core/Util.h"
#include "engine/StationEngine.h"
#include "library/LibraryManager.h"
#include "ui/main/CloseSequence.h"
#include "ui/main/MainWindow.h"

namespace {

// A packager sets the product's site through the CMake cache variable of the same name.
const char kManualUrl[] = RAVIX_MANUAL_URL;
const char kExportedLogName[] = "RAVIX.log";
const char kExportedConfigName[] = "RAVIX.ini";
constexpr int kUiScalePromptDelayMs = 1500;
// The settings dialog's smallest age in days.
constexpr int kMinRecordingAgeDays = 1;
// Up to this age the cut-off keeps the clock time across daylight-saving changes; Qt's date
// sum wraps from about 417 million days on, and an hour means nothing at such an age.
constexpr int kMaxCalendarAgeDays = 100000000;
constexpr qint64 kSecsPerDay = 86400;
constexpr QFile::Permissions kTrashFolderMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

WindowCommands::SaveFilePrompt& saveFilePrompt()
{
    static WindowCommands::SaveFilePrompt prompt;
    return prompt;
}

QString promptForSaveFile(QWidget* parent, const QString& caption, const QString& proposedName, const QString& filter)
{
    if (saveFilePrompt()) {
        return saveFilePrompt()(parent, caption, proposedName, filter);
    }
    return QFileDialog::getSaveFileName(parent, caption, proposedName, filter);
}

void showPlainBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // The texts quote paths the operator or the file system chose.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// The home trash the clean-up moves into, its two folders made when missing (as the trash's
// owner alone may enter them); empty when it cannot be set up. Qt 6.4 would otherwise decide
// on its own where a trash that cannot be made goes.
QString prepareHomeTrash()
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome) || !QDir().mkpath(dataHome)) {
        return QString();
    }
    const QString trash = dataHome + QStringLiteral("/Trash");
    for (const QString& folder : {trash, trash + QStringLiteral("/files"), trash + QStringLiteral("/info")}) {
        if (!QFileInfo(folder).isDir() && !QDir().mkdir(folder, kTrashFolderMode)) {
            return QString();
        }
    }
    return trash;
}

// Where a trashed file may end up: the home trash or a trash at the top of its mount.
bool isInTrashFolder(const QString& pathInTrash)
{
    if (pathInTrash.isEmpty() || !QDir::isAbsolutePath(pathInTrash)) {
        return false;
    }
    const QString folder = QFileInfo(pathInTrash).absolutePath();
    const QString userId = QString::number(::getuid());
    return folder.endsWith(QStringLiteral("/Trash/files"))
        || folder.endsWith(QStringLiteral("/.Trash-") + userId + QStringLiteral("/files"))
        || folder.endsWith(QStringLiteral("/.Trash/") + userId + QStringLiteral("/files"));
}

// True when the file went to a trash; a result elsewhere is put back.
bool moveToTrash(const QString& filePath)
{
    QString pathInTrash;
    if (!QFile::moveToTrash(filePath, &pathInTrash)) {
        return false;
    }
    if (isInTrashFolder(pathInTrash)) {
        return true;
    }
    if (!pathInTrash.isEmpty() && !QFile::rename(pathInTrash, filePath)) {
        qWarning().noquote() << "Could not put back" << filePath << "from" << pathInTrash;
    }
    return false;
}

// The recordings folder may hold only recordings: the home folder, anything above it and a
// path that climbs with ".." could hand the whole home to the trash. A folder the program
// keeps its own files in (ownFolders) is no recordings folder either: they had not changed
// for days only because they are read, not written, and some are in use while the close
// cleans up (the instance lock, the library database).
bool isSafeToClean(const QString& expandedSetting, const QString& canonicalFolder, const QStringList& ownFolders)
{
    if (expandedSetting.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
        return false;
    }
    const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    if (canonicalFolder.isEmpty() || canonicalFolder == QStringLiteral("/")) {
        return false;
    }
    for (const QString& ownFolder : ownFolders) {
        if (!ownFolder.isEmpty() && QFileInfo(ownFolder).canonicalFilePath() == canonicalFolder) {
            return false;
        }
    }
    return home.isEmpty() || (canonicalFolder != home && !home.startsWith(canonicalFolder + QLatin1Char('/')));
}

} // namespace

void WindowCommands::replaceSaveFilePrompt(SaveFilePrompt prompt)
{
    saveFilePrompt() = std::move(prompt);
}

WindowCommands::WindowCommands(MainWindow& window, SettingsManager& settings)
    : QObject(&window)
    , m_window(window)
    , m_settings(settings)
{
    m_uiScaleRestartTimer.setSingleShot(true);
    connect(&m_uiScaleRestartTimer, &QTimer::timeout, this, &WindowCommands::promptUiScaleRestart);
}

void WindowCommands::openManual()
{
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kManualUrl)));
}

void WindowCommands::exportLogFile()
{
    const QString path = promptForSaveFile(&m_window, tr("Export Logfile"), QLatin1String(kExportedLogName),
                                           tr("Logfiles") + QStringLiteral("(*.log)"));
    if (path.isEmpty()) {
        return;
    }
    if (FileLogger::isLogFile(path)) {
        showPlainBox(&m_window, QMessageBox::Warning, tr("Warning"),
                     tr("The log file cannot be exported onto itself. Please choose another file."));
        return;
    }
    if (!FileLogger::copyLogFile(path)) {
        showPlainBox(&m_window, QMessageBox::Warning, tr("Warning"),
                     tr("Failed to export log file. Please check folder permissions."));
    }
}

void WindowCommands::exportConfigFile()
{
    const QString withoutPasswords = tr("Export without passwords");
    const QString withPasswords = tr("Export with passwords");
    QString choice;
    Util::multiButtonMessageBox(tr("Export"),
                                tr("Please select if you want to export the config file with or without passwords."),
                                {withoutPasswords, withPasswords, tr("Cancel")},
                                [&choice](const QString& clicked) { choice = clicked; }, nullptr);
    if (choice != withoutPasswords && choice != withPasswords) {
        return;
    }
    const QString path = promptForSaveFile(&m_window, tr("Export Config"), QLatin1String(kExportedConfigName),
                                           tr("Config files") + QStringLiteral("(*.ini)"));
    if (path.isEmpty()) {
        return;
    }
    m_settings.saveToFile();
    const QString settingsPath = m_settings.getPath();
    // Replacing the settings file with its own copy would lose it, and a masked copy its
    // passwords.
    if (Util::isSameFile(path, settingsPath)) {
        showPlainBox(&m_window, QMessageBox::Critical, tr("Error"),
                     tr("The config file cannot be exported onto itself. Please choose another file."));
        return;
    }
    // Masked before anything reaches the target, so no password is ever written there.
    QFile settingsFile(settingsPath);
    bool isExported = settingsFile.open(QIODevice::ReadOnly);
    if (isExported) {
        const QByteArray contents = settingsFile.readAll();
        isExported = settingsFile.error() == QFile::NoError
            && Util::writePrivateFile(path, choice == withoutPasswords ? maskSecretLines(contents) : contents);
    }
    if (!isExported) {
        showPlainBox(&m_window, QMessageBox::Critical, tr("Error"),
                     tr("Failed to export config file. Please check permissions."));
        return;
    }
    showPlainBox(&m_window, QMessageBox::Information, tr("Success"),
                 tr("Config file exported successfully to %1.").arg(path));
    qDebug() << "Config file exported successfully to" << path;
}

void WindowCommands::runRecordingsCleanUp(bool interactive)
{
    const auto report = [this, interactive](const QString& text, bool isFailure) {
        if (isFailure) {
            qWarning().noquote() << text;
        } else {
            qInfo().noquote() << text;
        }
        if (interactive) {
            showPlainBox(&m_window, isFailure ? QMessageBox::Warning : QMessageBox::Information,
                         tr("Recordings Clean Up"), text);
        }
    };
    const SettingsManager::RecordSettings& record = m_settings.recordSettings;
    if (record.folder.isEmpty()) {
        report(tr("Recording folder is not set. Nothing to clean up."), false);
        return;
    }
    const QString expandedSetting = Util::toForwardSlashes(Util::qStrftime(record.folder));
    const QString folder = QDir::cleanPath(expandedSetting);
    if (!QFileInfo(folder).isDir()) {
        report(tr("Recording folder %1 does not exist. Nothing to clean up.").arg(folder), false);
        return;
    }
    if (!record.deleteRecordingsOlderThanDaysEnabled) {
        return;
    }
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    // The settings file and the settings lock's password, the instance locks (the default
    // folder's is taken with "-c" too), the library database and the autosaved show.
    const QStringList ownFolders = {
        m_settings.getConfigDirectory(), m_settings.getDefaultConfigDirectory(),
        m_settings.getInstanceDirectory(), LibraryManager::instance()->getDbFolder(),
        QFileInfo(m_settings.getAutosaveShowPath(SettingsManager::FolderCreation::DontCreate)).absolutePath()};
    if (!isSafeToClean(expandedSetting, canonicalFolder, ownFolders)) {
        report(tr("Recording folder %1 cannot be cleaned up safely. Nothing to clean up.").arg(folder), true);
        return;
    }
    int days = record.deleteRecordingsOlderThanDaysValue;
    if (days < kMinRecordingAgeDays) {
        qWarning().noquote() << QStringLiteral("deleteRecordingsOlderThanDaysValue %1 is below %2; %2 is used")
                                    .arg(days)
                                    .arg(kMinRecordingAgeDays);
        days = kMinRecordingAgeDays;
    }
    // Whole seconds: a file exactly N days old to the second is not older.
    const QDateTime now = m_window.engine()->recordingNow();
    const qint64 cutOffSecs = days <= kMaxCalendarAgeDays
        ? now.addDays(-days).toSecsSinceEpoch()
        : now.toSecsSinceEpoch() - static_cast<qint64>(days) * kSecsPerDay;
    const Recorder* recorder = m_window.engine()->recorder();
    const QString recordedFile = (recorder && m_window.engine()->recordingStatus() == 1)
        ? QFileInfo(recorder->getFileName()).canonicalFilePath()
        : QString();
    const bool hasTrash = !prepareHomeTrash().isEmpty();

    int movedCount = 0;
    int failedCount = 0;
    // Hidden files and everything that is not a regular file (sub-folders, links, FIFOs,
    // devices) are left alone; nothing below the folder is entered.
    const QFileInfoList entries = QDir(canonicalFolder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (!entry.isFile() || entry.isSymLink() || entry.lastModified().toSecsSinceEpoch() >= cutOffSecs) {
            continue;
        }
        const QString filePath = entry.absoluteFilePath();
        if (!recordedFile.isEmpty() && filePath == recordedFile) {
            continue;
        }
        if (hasTrash && moveToTrash(filePath)) {
            ++movedCount;
            qInfo().noquote() << QStringLiteral("Moved %1 to the trash").arg(filePath);
        } else {
            ++failedCount;
            qWarning().noquote() << QStringLiteral("Could not move %1 to the trash").arg(filePath);
        }
    }

    if (movedCount == 0 && failedCount == 0) {
        report(tr("No recordings older than %1 days found.").arg(days), false);
    } else if (failedCount == 0) {
        report(tr("Moved %1 recording(s) to the trash.").arg(movedCount), false);
    } else if (movedCount == 0) {
        report(tr("Failed to move %1 recording(s) to the trash.").arg(failedCount), true);
    } else {
        report(tr("Moved %1 recording(s) to the trash. Failed to move %2 recording(s).")
                   .arg(movedCount)
                   .arg(failedCount),
               true);
    }
}

void WindowCommands::scheduleUiScalePrompt()
{
    m_uiScaleRestartTimer.start(kUiScalePromptDelayMs);
}

void WindowCommands::promptUiScaleRestart()
{
    const int percent = m_settings.miscSettings.uiScalePercent;
    if (percent == m_uiScalePercentAtStart || percent == m_declinedUiScalePercent) {
        return;
    }
    const QString restartNow = tr("Restart now");
    Util::multiButtonMessageBox(
        tr("Restart required"),
        tr("Changing the UI scale to %1% takes effect after restarting RAVIX.\n\nRestart now?").arg(percent),
        {restartNow, tr("Later")},
        [this, percent, &restartNow](const QString& answer) {
            if (answer == restartNow) {
                m_window.closeSequence()->relaunchApplication();
            } else {
                m_declinedUiScalePercent = percent;
            }
        },
        nullptr);
}
