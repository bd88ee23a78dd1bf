#include "core/SettingsManager.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>

#include "core/LibraryFiles.h"
#include "core/Util.h"

namespace {

// Organisation and application of the per-user settings file.
const QString kOrganization = QStringLiteral("RAVIX");
const QString kApplication = QStringLiteral("RAVIX");

QString platformMusicLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
}

} // namespace

SettingsManager::SettingsManager()
    : equalizerFrequencies{32.0f, 64.0f, 125.0f, 250.0f, 500.0f, 1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f}
    , musicLocationLookup(platformMusicLocation)
{
    protectionFlags.fill(true);
    // The mail sender queues these to its worker thread.
    qRegisterMetaType<EmailSettings>();
    setDefaultMIDICommands();
}

SettingsManager::~SettingsManager() = default;

SettingsManager* SettingsManager::instance()
{
    static SettingsManager store;
    return &store;
}

SettingsManager::ErrorCode SettingsManager::init(const QString& configFilePath)
{
    QMutexLocker locker(&mutex);

    // From here the store counts as not initialised until a new file is open, so a failed
    // check never leaves the previous file in use.
    settings.reset();

    if (configFilePath.isEmpty()) {
        settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, kOrganization,
                                               kApplication);
    } else {
        const QFileInfo fileInfo(configFilePath);
        const QString folderPath = fileInfo.absolutePath();
        const QFileInfo folderInfo(folderPath);
        QString failure;
        if (!folderInfo.isReadable()) {
            failure = QStringLiteral("Config directory %1 is not readable").arg(folderPath);
        } else if (!folderInfo.isWritable()) {
            failure = QStringLiteral("Config directory %1 is not writeable").arg(folderPath);
        } else if (!folderInfo.isExecutable()) {
            failure = QStringLiteral("Config directory %1 is not executeable").arg(folderPath);
        } else if (fileInfo.exists() && !fileInfo.isReadable()) {
            failure = QStringLiteral("Config file at path %1 is not readable").arg(configFilePath);
        } else if (fileInfo.exists() && !fileInfo.isWritable()) {
            failure = QStringLiteral("Config file at path %1 is not writeable").arg(configFilePath);
        } else if (fileInfo.isDir()) {
            failure = QStringLiteral("Supplied config file path %1 is a directory").arg(configFilePath);
        } else if (fileInfo.exists() && !fileInfo.isFile()) {
            // A FIFO would hold the start in the read until a writer came; a device is no
            // settings file either. A link to a regular file is followed.
            failure = QStringLiteral("Config file at path %1 is not a regular file").arg(configFilePath);
        }
        if (!failure.isEmpty()) {
            setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": ") + failure, 0, LogLevel::Critical);
            return FileUnusable;
        }
        // The file need not exist; the first save creates it.
        settings = std::make_unique<QSettings>(configFilePath, QSettings::IniFormat);
    }

    const QSettings::Status status = settings->status();
    if (status != QSettings::NoError) {
        setLastError(methodName(Q_FUNC_INFO)
                         + QStringLiteral(": Failed to initialize settings. QSettings::status() returned %1")
                               .arg(static_cast<int>(status)),
                     static_cast<int>(status), LogLevel::Critical);
        return StatusAfterOpen;
    }
    return Success;
}

QString SettingsManager::getPath()
{
    QMutexLocker locker(&mutex);
    if (!settings) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Settings are not initialized"), 0,
                     LogLevel::Critical);
        return QString();
    }
    return settings->fileName();
}

QString SettingsManager::getConfigDirectory()
{
    QMutexLocker locker(&mutex);
    if (!settings) {
        return QString();
    }
    return QFileInfo(settings->fileName()).absolutePath() + QLatin1Char('/');
}

QString SettingsManager::getDefaultConfigDirectory()
{
    QMutexLocker locker(&mutex);
    // Only asks QSettings for the location; nothing is written since nothing is set.
    const QSettings defaultFile(QSettings::IniFormat, QSettings::UserScope, kOrganization, kApplication);
    return QFileInfo(defaultFile.fileName()).absolutePath() + QLatin1Char('/');
}

void SettingsManager::setInstanceDirectory(const QString& dir)
{
    QMutexLocker locker(&mutex);
    instanceDirectory = dir.isEmpty() ? QString() : QFileInfo(dir).absoluteFilePath();
}

QString SettingsManager::getInstanceDirectory() const
{
    return instanceDirectory;
}

QString SettingsManager::getDocumentsFolder() const
{
    if (!instanceDirectory.isEmpty()) {
        return Util::escapeStrftime(instanceDirectory) + QLatin1Char('/');
    }
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty()) {
        documents = QDir::homePath();
    }
    return Util::escapeStrftime(documents) + QLatin1Char('/');
}

QString SettingsManager::getLibraryFolder() const
{
    if (!instanceDirectory.isEmpty()) {
        return instanceDirectory + QLatin1Char('/');
    }
    // The slash goes on even after one the user typed; the main window trims the folder
    // before it hands it to the library.
    const QString trackStore = playerSettings.trackStorePath.isEmpty() ? LibraryFiles::getDefaultTrackStorePath()
                                                                       : playerSettings.trackStorePath;
    return trackStore + QLatin1Char('/');
}

QString SettingsManager::getAutosaveShowPath(FolderCreation folderCreation) const
{
    const QString folder = !instanceDirectory.isEmpty()
                               ? instanceDirectory
                               : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folderCreation == FolderCreation::Create) {
        QDir().mkpath(folder);
    }
    return folder + QStringLiteral("/autosave.ravixshow");
}
