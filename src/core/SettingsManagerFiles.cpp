// Moving the whole configuration between the records and the INI file: the saver, and the
// loader that creates a missing file with defaults and brings an older one up to date.

#include "core/SettingsManager.h"

#include <algorithm>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSettings>
#include <QStringDecoder>
#include <QTemporaryDir>

#include "core/SettingsManagerKeys.h"

namespace {

const QString kPasswordFileName = QStringLiteral("RAVIX.pwd");
const QString kVersionKey = QStringLiteral("settingsVersion");
// A copy made in the same second as an earlier one gets a number; past this many the folder
// is taken to refuse copies.
constexpr int kMaxCopiesPerSecond = 100;
constexpr qint64 kCopyChunkBytes = 64 * 1024;

constexpr QFile::Permissions kOwnerReadWrite = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions kOwnerAll = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions kGroupAndOther = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
    | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

// Removes the array first, so entries of a longer earlier list do not stay behind. An empty
// list is written as its size 0, so every array the store knows stands in the file.
template <typename Record>
void writeArray(const SettingsManager& store, QSettings& file, const QString& name, const QList<Record>& records)
{
    file.remove(name);
    file.beginWriteArray(name, static_cast<int>(records.size()));
    for (qsizetype index = 0; index < records.size(); ++index) {
        file.setArrayIndex(static_cast<int>(index));
        store.writeEntry(file, records.at(index));
    }
    file.endArray();
}

template <typename Record>
QList<Record> readArray(const SettingsManager& store, QSettings& file, const QString& name)
{
    QList<Record> records;
    const int entryCount = SettingsKeys::beginBoundedReadArray(file, name);
    for (int index = 0; index < entryCount; ++index) {
        file.setArrayIndex(index);
        records.append(store.readEntry(file, Record()));
    }
    file.endArray();
    return records;
}

// What a read of the file's text tells of it; keyLineCount is -1 when it cannot be read.
struct FileText {
    // The lines that hold a key ("name=value"), neither a section nor a comment.
    qsizetype keyLineCount = -1;
    bool isEndedByNewline = false;
    bool isUtf8 = true;
};

FileText readFileText(const QString& filePath)
{
    FileText result;
    QFile text(filePath);
    if (!text.open(QIODevice::ReadOnly)) {
        return result;
    }
    const QByteArray content = text.readAll();
    if (text.error() != QFile::NoError) {
        return result;
    }
    result.keyLineCount = 0;
    // One pass over the bytes, without a copy per line: the file may be a large one.
    const QByteArrayView all(content);
    qsizetype lineStart = 0;
    while (lineStart < all.size()) {
        qsizetype lineEnd = all.indexOf('\n', lineStart);
        if (lineEnd < 0) {
            lineEnd = all.size();
        }
        const QByteArrayView line = all.sliced(lineStart, lineEnd - lineStart).trimmed();
        if (!line.startsWith('[') && !line.startsWith(';') && line.contains('=')) {
            ++result.keyLineCount;
        }
        lineStart = lineEnd + 1;
    }
    result.isEndedByNewline = content.isEmpty() || content.endsWith('\n');
    QStringDecoder utf8(QStringDecoder::Utf8);
    // Decoded only to learn whether it can be: the text itself is not needed.
    const QString decoded = utf8(content);
    Q_UNUSED(decoded)
    result.isUtf8 = !utf8.hasError();
    return result;
}

// Qt 6.4's QSaveFile misses a write that fails when its buffer is flushed at commit (a full
// disk, a file-size limit): QSettings then reports success for a file cut short. Every key of
// an INI file is one line, so a short file holds fewer key lines than the object has keys.
bool isWrittenInFull(const QSettings& file)
{
    const FileText text = readFileText(file.fileName());
    return text.keyLineCount == file.allKeys().size() && text.isEndedByNewline;
}

// QSettings reports no error for a hand-written value with a quote left open ("Radio \"Nord"):
// the lines after it become part of that value, and the next save would lose them. Such a
// file holds more key lines than QSettings found keys, as one with a key given twice does.
// Nor for text that is not UTF-8 (a file saved as Latin-1): each such byte reads as U+FFFD
// and the next save would write that in place of the character.
bool isReadInFull(const QSettings& file)
{
    const FileText text = readFileText(file.fileName());
    return text.keyLineCount < 0 || (text.keyLineCount <= file.allKeys().size() && text.isUtf8);
}

// Copies the file byte for byte to "<file>.unreadable-YYYYMMDD-HHMMSS" beside it, created for
// the user alone, since the file may hold passwords. Returns the copy's path, empty on failure.
QString copyUnreadableFile(const QString& filePath)
{
    QFile source(filePath);
    if (!source.open(QIODevice::ReadOnly)) {
        return QString();
    }
    const QString stem = filePath + QStringLiteral(".unreadable-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 0; attempt < kMaxCopiesPerSecond; ++attempt) {
        const QString copyPath = attempt == 0 ? stem : stem + QLatin1Char('-') + QString::number(attempt);
        QFile copy(copyPath);
        if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerReadWrite)) {
            if (copy.exists()) {
                continue;
            }
            return QString();
        }
        bool isCopied = true;
        while (isCopied && !source.atEnd()) {
            const QByteArray chunk = source.read(kCopyChunkBytes);
            isCopied = source.error() == QFile::NoError && copy.write(chunk) == chunk.size();
        }
        isCopied = copy.flush() && isCopied;
        copy.close();
        if (!isCopied || copy.error() != QFile::NoError) {
            copy.remove();
            return QString();
        }
        return copyPath;
    }
    return QString();
}

} // namespace

bool SettingsManager::makeOwnerOnlyFolder(const QString& folderPath)
{
    // Without a trailing "/", which would make the folder its own parent.
    const QString absolute = QDir::cleanPath(QFileInfo(folderPath).absoluteFilePath());
    if (QFileInfo(absolute).isDir()) {
        return true;
    }
    const QString parent = QFileInfo(absolute).absolutePath();
    if (!QDir().mkpath(parent)) {
        return false;
    }
    return QDir().mkdir(absolute, kOwnerAll);
}

bool SettingsManager::prepareOwnerOnlyFile(const QString& filePath)
{
    const QFileInfo fileInfo(filePath);
    if (!makeOwnerOnlyFolder(fileInfo.absolutePath())) {
        return false;
    }
    if (!fileInfo.exists()) {
        // Created empty and private here; QSettings then writes through a temporary file
        // and keeps the permissions of the file it replaces.
        QFile file(filePath);
        return file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerReadWrite);
    }
    const QFile::Permissions permissions = QFile::permissions(filePath);
    if (permissions & kGroupAndOther) {
        return QFile::setPermissions(filePath, permissions & ~kGroupAndOther);
    }
    return true;
}

void SettingsManager::writeRecords(QSettings& file) const
{
    // A file a newer RAVIX wrote keeps its version: stamped down to this one, that program
    // would run its own upgrade steps again over groups it had converted already.
    file.setValue(kVersionKey, std::max(settingsVersion, file.value(kVersionKey).toInt()));
    writeArray(*this, file, QStringLiteral("StreamerServer"), servers);
    writeArray(*this, file, QStringLiteral("Encoder"), encoders);
    writeArray(*this, file, QStringLiteral("StreamerWidget"), stations);
    writeArray(*this, file, QStringLiteral("Scheduler"), schedulers);

    writeGroup(file, equalizerSettings);
    writeGroup(file, compressorSettings);
    writeGroup(file, limiterSettings);
    writeGroup(file, vst3FxSettings);
    writeGroup(file, mixerSettings);
    writeGroup(file, playerSettings);
    writeGroup(file, streamSettings);
    writeGroup(file, recordSettings);
    writeGroup(file, audioSettings);
    writeGroup(file, songUpdateSettings);
    writeGroup(file, songProtocolSettings);
    writeGroup(file, networkControlSettings);
    writeGroup(file, midiControlSettings);
    writeGroup(file, ravixLinkSettings);
    writeGroup(file, notificationSettings);
    writeGroup(file, securitySettings);
    writeGroup(file, miscSettings);
}

bool SettingsManager::holdsKnownSetting(const QSettings& file) const
{
    // The names come from a save of the records into a scratch file, so they cannot drift
    // from what the saver writes.
    const QTemporaryDir scratchFolder;
    if (!scratchFolder.isValid()) {
        return true;
    }
    QSettings scratch(scratchFolder.filePath(QStringLiteral("known.ini")), QSettings::IniFormat);
    writeRecords(scratch);
    const QStringList knownGroups = scratch.childGroups();
    const QStringList knownKeys = scratch.childKeys();
    const QStringList groups = file.childGroups();
    const QStringList keys = file.childKeys();
    return std::any_of(groups.cbegin(), groups.cend(),
                       [&knownGroups](const QString& group) { return knownGroups.contains(group); })
        || std::any_of(keys.cbegin(), keys.cend(), [&knownKeys](const QString& key) { return knownKeys.contains(key); });
}

SettingsManager::ErrorCode SettingsManager::saveToFile()
{
    QMutexLocker locker(&mutex);
    return saveToFileInternal();
}

SettingsManager::ErrorCode SettingsManager::saveToFileInternal()
{
    if (!settings) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Settings are not initialized"), 0,
                     LogLevel::Critical);
        return NotInitialized;
    }
    if (settings->status() == QSettings::AccessError) {
        // QSettings keeps a failed write's status for the life of the object, so every later
        // save would fail too, however writable the file has become since. Every record is
        // written again below, so a fresh object loses nothing; the old one must be gone
        // first, or the new one shares its failed state.
        const QString fileName = settings->fileName();
        settings.reset();
        settings = std::make_unique<QSettings>(fileName, QSettings::IniFormat);
    }
    QSettings& file = *settings;
    const QFileInfo previous(file.fileName());
    const bool isFirstContent = !previous.exists() || previous.size() == 0;
    // A file that cannot be prepared cannot be written either; QSettings reports that below.
    prepareOwnerOnlyFile(file.fileName());

    writeRecords(file);

    file.sync();
    QSettings::Status status = file.status();
    if (status == QSettings::FormatError) {
        // QSettings keeps the parse status of the file it first read for the life of the
        // object, even after it has written a clean file over it. A fresh object tells
        // whether the write went through: it reads the new file, or retries the lost write.
        const QString fileName = file.fileName();
        settings = std::make_unique<QSettings>(fileName, QSettings::IniFormat);
        status = settings->status();
    }
    if (status == QSettings::NoError && !isWrittenInFull(*settings)) {
        status = QSettings::AccessError;
    }
    if (status != QSettings::NoError) {
        // The first save of a new file leaves it empty or cut short when it fails; neither
        // may be taken for a configuration at the next start, which then writes defaults.
        if (isFirstContent) {
            QFile::remove(settings->fileName());
        }
        setLastError(methodName(Q_FUNC_INFO)
                         + QStringLiteral(": Saving settings failed. QSettings::status() returned %1")
                               .arg(static_cast<int>(status)),
                     static_cast<int>(status), LogLevel::Critical);
        return StatusAfterAccess;
    }
    qInfo() << "Settings saved to:" << settings->fileName();
    return Success;
}

SettingsManager::ErrorCode SettingsManager::loadFromFile()
{
    QMutexLocker locker(&mutex);
    if (!settings) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Settings are not initialized"), 0,
                     LogLevel::Critical);
        return NotInitialized;
    }
    unreadableFile = UnreadableFile();
    const QString fileName = settings->fileName();

    const QFileInfo fileInfo(fileName);
    bool isMissing = !fileInfo.exists();
    if (!isMissing && fileInfo.size() == 0) {
        // An empty file is what a first save that could not write leaves behind; read as
        // version 1 it would upgrade nothing into an empty configuration.
        qWarning() << "Settings file" << fileName << "is empty; writing the default configuration";
        isMissing = true;
    }
    if (!isMissing) {
        const ErrorCode keepResult = keepUnreadableFile(isMissing);
        if (keepResult != Success) {
            return keepResult;
        }
    }
    QSettings& file = *settings;
    if (isMissing) {
        setDefaultSettings();
        if (saveToFileInternal() == Success) {
            return Success;
        }
        setLastError(methodName(Q_FUNC_INFO)
                         + QStringLiteral(": Could not create default config file at path %1").arg(fileName),
                     0, LogLevel::Critical);
        return FileUnusable;
    }

    const int fileVersion = file.value(kVersionKey, 1).toInt();
    if (fileVersion > settingsVersion) {
        qWarning().noquote() << QStringLiteral("Settings file version %1 is newer than this RAVIX's %2; what it does "
                                               "not know of the file may be lost at a save")
                                    .arg(fileVersion)
                                    .arg(settingsVersion);
    }
    // Each step stamps its target version into the file, so the next one follows on.
    for (int version = fileVersion; version >= 1 && version <= 5; ++version) {
        qInfo() << "Upgrading settings from version" << version << "to" << version + 1;
        if (upgradeSettings(version, version + 1) != Success) {
            setLastError(methodName(Q_FUNC_INFO)
                             + QStringLiteral(": Failed to upgrade settings from version %1 to %2")
                                   .arg(version)
                                   .arg(version + 1),
                         0, LogLevel::Critical);
            break;
        }
        qInfo() << "Settings successfully upgraded from version" << version << "to" << version + 1;
    }

    servers = readArray<ServerSettings>(*this, file, QStringLiteral("StreamerServer"));
    encoders = readArray<EncoderSettings>(*this, file, QStringLiteral("Encoder"));
    stations = readArray<StationSettings>(*this, file, QStringLiteral("StreamerWidget"));
    schedulers = readArray<SchedulerSettings>(*this, file, QStringLiteral("Scheduler"));
    if (schedulers.isEmpty()) {
        setDefaultSchedulers();
    }

    equalizerSettings = readGroup(file, equalizerSettings);
    compressorSettings = readGroup(file, compressorSettings);
    limiterSettings = readGroup(file, limiterSettings);
    vst3FxSettings = readGroup(file, vst3FxSettings);
    const bool hasSettledSlots = settleVst3Slots(file);
    migrateInlinePluginState(file);
    if (hasSettledSlots) {
        // The legacy keys are gone from the file and a state file may now be named after a
        // new slot id: the rack goes to disk before the load ends, or a start without a save
        // in between would lose the plug-in and find its state under an id nobody knows.
        writeGroup(file, vst3FxSettings);
        file.sync();
    }
    mixerSettings = readGroup(file, mixerSettings);
    playerSettings = readGroup(file, playerSettings);
    streamSettings = readGroup(file, streamSettings);
    recordSettings = readGroup(file, recordSettings);
    audioSettings = readGroup(file, audioSettings);
    songUpdateSettings = readGroup(file, songUpdateSettings);
    songProtocolSettings = readGroup(file, songProtocolSettings);
    networkControlSettings = readGroup(file, networkControlSettings);
    midiControlSettings = readGroup(file, midiControlSettings);
    ravixLinkSettings = readGroup(file, ravixLinkSettings);
    notificationSettings = readGroup(file, notificationSettings);
    securitySettings = readGroup(file, securitySettings);
    miscSettings = readGroup(file, miscSettings);

    // Built from the file name: the path getters take the mutex this function holds. Read
    // even when the file had a broken line: that must not switch the settings lock off.
    readProtectionFlags(passwordFilePath(QFileInfo(file.fileName()).absolutePath() + QLatin1Char('/')));

    const QSettings::Status status = file.status();
    if (status != QSettings::NoError) {
        setLastError(methodName(Q_FUNC_INFO)
                         + QStringLiteral(": Loading settings failed. QSettings::status() returned %1")
                               .arg(static_cast<int>(status)),
                     static_cast<int>(status), LogLevel::Critical);
        return StatusAfterAccess;
    }

    qInfo() << "Settings loaded from:" << file.fileName();
    return Success;
}

SettingsManager::ErrorCode SettingsManager::keepUnreadableFile(bool& isReplaced)
{
    const QString fileName = settings->fileName();
    // A file without a version is taken for one of the first format, which had none, only
    // when it holds something that format stored.
    const bool hasFormatError = settings->status() == QSettings::FormatError || !isReadInFull(*settings);
    if (!hasFormatError && settings->contains(kVersionKey)) {
        return Success;
    }
    const bool hasKnownSetting = holdsKnownSetting(*settings);
    if (!hasFormatError && hasKnownSetting) {
        return Success;
    }
    // Kept before anything writes the file: an upgrade or a save would overwrite it. The
    // original stays where it was until then, so it can still be opened there.
    unreadableFile.isUnreadable = true;
    unreadableFile.copyPath = copyUnreadableFile(fileName);
    if (unreadableFile.copyPath.isEmpty()) {
        // Nothing may write over a file that exists nowhere else: the store lets go of it.
        settings.reset();
        setLastError(methodName(Q_FUNC_INFO)
                         + QStringLiteral(": Settings file %1 cannot be read, and no copy of it could be kept")
                               .arg(fileName),
                     0, LogLevel::Critical);
        return FileUnusable;
    }
    unreadableFile.hasUsableSettings = hasKnownSetting;
    qWarning() << "Settings file" << fileName << "cannot be read; a copy of it was kept at" << unreadableFile.copyPath;
    if (!hasKnownSetting) {
        // Nothing in it to upgrade or read: it is replaced by the defaults, as a missing file
        // would be. Emptied first, since QSettings merges a save into what it parsed.
        QFile(fileName).resize(0);
        settings = std::make_unique<QSettings>(fileName, QSettings::IniFormat);
        isReplaced = true;
    }
    return Success;
}

SettingsManager::UnreadableFile SettingsManager::getUnreadableFile()
{
    QMutexLocker locker(&mutex);
    return unreadableFile;
}

QString SettingsManager::settingsFolder() const
{
    if (!settings) {
        return QString();
    }
    return QFileInfo(settings->fileName()).absolutePath() + QLatin1Char('/');
}

QString SettingsManager::passwordFilePath(const QString& folder) const
{
    return folder + kPasswordFileName;
}
