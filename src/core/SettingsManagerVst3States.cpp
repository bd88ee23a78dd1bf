// The plug-in state files in "vst3_states" beside the settings file: one file per rack slot,
// holding the plug-in's opaque state compressed and checksummed. Also the loader's rules for
// rack slots and the plug-in keys that older settings files kept inside the INI file.

#include "core/SettingsManager.h"

#include "core/Util.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QUuid>
#include <QtEndian>

namespace {

const QString kStatesFolderName = QStringLiteral("vst3_states");
const QString kStateFileSuffix = QStringLiteral(".vststate");
const QString kAudioDevicesCacheName = QStringLiteral("audio_devices.cache");

constexpr qint32 kStateFileMagic = 0x56535433;
constexpr qint32 kStateFileVersion = 1;
constexpr int kStateCompressionLevel = 9;
constexpr qsizetype kMaxNameLength = 64; // UTF-16 code units
constexpr qsizetype kMd5Length = 16; // bytes
// qCompress puts the uncompressed length in front of the zlib stream.
constexpr qsizetype kCompressedLengthPrefix = 4; // bytes
// Deflate cannot expand more than this; a declared length beyond it is a lie that would
// only make qUncompress allocate.
constexpr quint64 kMaxInflateRatio = 1032;

// Written with one fixed stream version, so the bytes of the file do not follow the Qt
// version the program was built with.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;

void prepareStream(QDataStream& stream)
{
    stream.setVersion(kStreamVersion);
    stream.setByteOrder(QDataStream::LittleEndian);
}

// qUncompress, but only for a declared length deflate can reach; empty otherwise.
QByteArray uncompressBounded(const QByteArray& compressed)
{
    if (compressed.size() <= kCompressedLengthPrefix) {
        return QByteArray();
    }
    const quint64 declaredLength = qFromBigEndian<quint32>(compressed.constData());
    const quint64 payloadLength = static_cast<quint64>(compressed.size() - kCompressedLengthPrefix);
    if (declaredLength > kMaxInflateRatio * payloadLength) {
        return QByteArray();
    }
    return qUncompress(compressed);
}

// A class UID or slot id goes into a file name; it may come from a hand-edited file or a
// plug-in, so it gets the name's rules and cannot carry a path. An empty one stays empty.
QString sanitizeIdPart(const QString& id)
{
    return id.isEmpty() ? QString() : SettingsManager::sanitizePluginName(id);
}

QStringList stateFileNames(const QString& folder)
{
    return QDir(folder).entryList({QLatin1Char('*') + kStateFileSuffix}, QDir::Files | QDir::NoSymLinks,
                                  QDir::Unsorted);
}

QString keySuffix(const QString& key)
{
    return QLatin1Char('_') + key + kStateFileSuffix;
}

} // namespace

QString SettingsManager::generateSlotId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString SettingsManager::getAudioDevicesCachePath() const
{
    const QString folder = settingsFolder();
    return folder.isEmpty() ? QString() : folder + kAudioDevicesCacheName;
}

QString SettingsManager::getVst3StatesFolder() const
{
    // Every state function goes through here, so an uninitialised store refuses them all
    // with one recorded reason and touches no file.
    const QString folder = settingsFolder();
    if (folder.isEmpty()) {
        // Recording the reason changes no part of the configuration the const promises.
        const_cast<SettingsManager*>(this)->refuseWithoutSettings(folder, Q_FUNC_INFO);
        return QString();
    }
    return folder + kStatesFolderName + QLatin1Char('/');
}

QString SettingsManager::sanitizePluginName(const QString& name)
{
    QString result;
    result.reserve(name.size());
    for (const QChar c : name) {
        const char16_t unit = c.unicode();
        if (unit < 0x80) {
            if ((unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9')
                || unit == u'-' || unit == u'.' || unit == u'_') {
                result.append(c);
            } else if (unit == u' ') {
                result.append(QLatin1Char('_'));
            }
        } else if (c.isLetterOrNumber()) {
            // Surrogate halves are neither, so characters outside the BMP are dropped.
            result.append(c);
        }
    }
    if (result.isEmpty()) {
        return QStringLiteral("unnamed");
    }
    return result.left(kMaxNameLength);
}

QString SettingsManager::getVst3StateFilePath(const QString& pluginName, const QString& classUid,
                                              const QString& slotId) const
{
    QString name = sanitizePluginName(pluginName) + QLatin1Char('_') + sanitizeIdPart(classUid);
    const QString slotPart = sanitizeIdPart(slotId);
    if (!slotPart.isEmpty()) {
        name += QLatin1Char('_') + slotPart;
    }
    return getVst3StatesFolder() + name + kStateFileSuffix;
}

bool SettingsManager::saveVst3PluginState(const QString& pluginName, const QString& vendor, const QString& classUid,
                                          const QString& pluginPath, const QString& slotId,
                                          const QByteArray& state) const
{
    if (classUid.isEmpty() || state.isEmpty()) {
        return false;
    }
    const QString folder = getVst3StatesFolder();
    if (folder.isEmpty()) {
        return false;
    }
    if (!makeOwnerOnlyFolder(folder)) {
        qWarning() << "VST3: Failed to create state folder:" << folder;
        return false;
    }
    const QString filePath = getVst3StateFilePath(pluginName, classUid, slotId);
    if (QFileInfo(filePath).absolutePath() != QFileInfo(folder).absolutePath()) {
        qWarning() << "VST3: Refused state file outside the state folder:" << filePath;
        return false;
    }

    // Written beside the old file and renamed over it only when every byte got out, so a
    // full disk leaves the previous state in place.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << "VST3: Failed to open state file for writing:" << filePath;
        return false;
    }
    const QByteArray compressed = qCompress(state, kStateCompressionLevel);
    const QByteArray checksum = QCryptographicHash::hash(compressed, QCryptographicHash::Md5);
    QDataStream stream(&file);
    prepareStream(stream);
    stream << kStateFileMagic << kStateFileVersion << pluginName << vendor << classUid << pluginPath << compressed
           << checksum;
    if (stream.status() != QDataStream::Ok || !Util::commitInFull(file)) {
        qWarning() << "VST3: Failed to write state file:" << filePath << file.errorString();
        file.cancelWriting();
        return false;
    }
    qDebug() << "VST3: Saved plugin state to:" << filePath << "(" << QFileInfo(filePath).size() << "bytes)";
    return true;
}

QByteArray SettingsManager::readVst3StateFile(const QString& filePath) const
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "VST3: Failed to open state file for reading:" << filePath;
        return QByteArray();
    }
    QDataStream stream(&file);
    prepareStream(stream);
    qint32 magic = 0;
    qint32 version = 0;
    stream >> magic >> version;
    if (magic != kStateFileMagic || version != kStateFileVersion) {
        qWarning() << "VST3: Invalid state file header in:" << filePath;
        return QByteArray();
    }
    QString pluginName;
    QString vendor;
    QString classUid;
    QString pluginPath;
    QByteArray compressed;
    QByteArray checksum;
    stream >> pluginName >> vendor >> classUid >> pluginPath >> compressed >> checksum;
    if (QCryptographicHash::hash(compressed, QCryptographicHash::Md5) != checksum) {
        qWarning() << "VST3: State file checksum mismatch:" << filePath;
        return QByteArray();
    }
    const QByteArray state = uncompressBounded(compressed);
    if (state.isEmpty() && !compressed.isEmpty()) {
        qWarning() << "VST3: Failed to decompress plugin state from:" << filePath;
        return QByteArray();
    }
    qDebug() << "VST3: Loaded plugin state from:" << filePath << "(" << state.size() << "bytes)";
    return state;
}

QByteArray SettingsManager::loadVst3PluginStateBySlotId(const QString& slotId, const QString& classUid) const
{
    if (classUid.isEmpty()) {
        return loadVst3PluginStateByKey(slotId);
    }
    if (slotId.isEmpty()) {
        return QByteArray();
    }
    // Only the file this plug-in wrote for the slot: another plug-in's state under the same
    // slot id (an id given twice in a hand-edited file) would be fed to it as its own.
    return loadVst3PluginStateBySuffix(keySuffix(sanitizeIdPart(classUid) + QLatin1Char('_') + sanitizeIdPart(slotId)));
}

QByteArray SettingsManager::loadVst3PluginStateByClassUid(const QString& classUid) const
{
    return loadVst3PluginStateByKey(classUid);
}

QByteArray SettingsManager::loadVst3PluginStateByKey(const QString& key) const
{
    if (key.isEmpty()) {
        return QByteArray();
    }
    return loadVst3PluginStateBySuffix(keySuffix(sanitizeIdPart(key)));
}

QByteArray SettingsManager::loadVst3PluginStateBySuffix(const QString& suffix) const
{
    const QString folder = getVst3StatesFolder();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        return QByteArray();
    }
    // The first match only, in the order the file system lists them.
    for (const QString& name : stateFileNames(folder)) {
        if (name.endsWith(suffix, Qt::CaseInsensitive)) {
            return readVst3StateFile(folder + name);
        }
    }
    return QByteArray();
}

bool SettingsManager::deleteVst3PluginStateBySlotId(const QString& slotId) const
{
    if (slotId.isEmpty()) {
        return false;
    }
    const QString folder = getVst3StatesFolder();
    if (folder.isEmpty()) {
        return false;
    }
    if (!QFileInfo(folder).isDir()) {
        return true;
    }
    const QString suffix = keySuffix(sanitizeIdPart(slotId));
    bool hasRemoved = false;
    for (const QString& name : stateFileNames(folder)) {
        if (name.endsWith(suffix, Qt::CaseInsensitive) && QFile::remove(folder + name)) {
            qDebug() << "VST3: Deleted state file:" << name;
            hasRemoved = true;
        }
    }
    return hasRemoved;
}

bool SettingsManager::deleteVst3PluginStateByFilePath(const QString& filePath) const
{
    if (filePath.isEmpty()) {
        return false;
    }
    const QString folder = getVst3StatesFolder();
    if (folder.isEmpty()) {
        return false;
    }
    // Only a state file of this store: the path comes from the settings window's list, but
    // nothing else may be removed through it.
    const QFileInfo target(filePath);
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (canonicalFolder.isEmpty() || target.isSymLink() || !target.isFile()
        || !target.fileName().endsWith(kStateFileSuffix)
        || QFileInfo(target.canonicalFilePath()).absolutePath() != canonicalFolder) {
        return false;
    }
    if (!QFile::remove(target.canonicalFilePath())) {
        return false;
    }
    qDebug() << "VST3: Deleted state file:" << filePath;
    return true;
}

QList<SettingsManager::Vst3StateFileInfo> SettingsManager::listVst3PluginStates() const
{
    QList<Vst3StateFileInfo> states;
    const QString folder = getVst3StatesFolder();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        return states;
    }
    const QFileInfoList files = QDir(folder).entryInfoList({QLatin1Char('*') + kStateFileSuffix},
                                                           QDir::Files | QDir::NoSymLinks, QDir::Time);
    for (const QFileInfo& fileInfo : files) {
        QFile file(fileInfo.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        QDataStream stream(&file);
        prepareStream(stream);
        qint32 magic = 0;
        qint32 version = 0;
        stream >> magic >> version;
        if (magic != kStateFileMagic || version != kStateFileVersion) {
            continue;
        }
        // The payload is neither read nor checked here: the list also shows damaged files,
        // so the user can delete them.
        Vst3StateFileInfo state;
        stream >> state.pluginName >> state.vendor >> state.classUid >> state.pluginPath;
        state.filePath = fileInfo.absoluteFilePath();
        state.fileSize = fileInfo.size();
        state.lastModified = fileInfo.lastModified();
        states.append(state);
    }
    return states;
}

bool SettingsManager::settleVst3Slots(QSettings& file)
{
    const bool hadStoredSlots = !vst3FxSettings.plugins.isEmpty();
    bool hasNewIds = false;
    QList<Vst3PluginSlot> settled;
    // As the state files are looked up: by the sanitised id, in any case.
    QSet<QString> settledIdKeys;
    for (Vst3PluginSlot slot : vst3FxSettings.plugins) {
        // A slot without a plug-in cannot be loaded or shown.
        if (slot.pluginPath.isEmpty()) {
            continue;
        }
        // An id given twice (an entry copied in a hand-edited file) would have both slots
        // restored from the first state file found under it, whichever plug-in wrote it.
        if (slot.slotId.isEmpty() || settledIdKeys.contains(sanitizeIdPart(slot.slotId).toLower())) {
            slot.slotId = generateSlotId();
            hasNewIds = true;
        }
        settledIdKeys.insert(sanitizeIdPart(slot.slotId).toLower());
        settled.append(slot);
    }

    file.beginGroup("Vst3Fx");
    if (!hadStoredSlots) {
        const QString pluginPath = file.value("pluginPath").toString();
        if (!pluginPath.isEmpty()) {
            Vst3PluginSlot slot;
            slot.slotId = generateSlotId();
            slot.pluginPath = pluginPath;
            slot.pluginClassUid = file.value("pluginClassUid").toString();
            slot.isEnabled = true;
            slot.editorVisible = false;
            settled.append(slot);
            hasNewIds = true;
            qDebug() << "VST3: Migrated legacy single plugin into the rack:" << pluginPath;
        }
    }
    file.remove("pluginPath");
    file.remove("pluginClassUid");
    file.endGroup();

    vst3FxSettings.plugins = settled;
    return hasNewIds;
}

void SettingsManager::migrateInlinePluginState(QSettings& file)
{
    file.beginGroup("Vst3Fx");
    const QString encodedState = file.value("pluginState").toString();
    const QString pluginIdentifier = file.value("pluginIdentifier").toString();
    if (encodedState.isEmpty() || vst3FxSettings.plugins.isEmpty()) {
        file.endGroup();
        return;
    }

    // Base64 of the qCompress output followed by the MD5 of that output.
    const Vst3PluginSlot& slot = vst3FxSettings.plugins.first();
    const QByteArray decoded = QByteArray::fromBase64(encodedState.toLatin1());
    bool isCorrupt = false;
    bool isMigrated = false;
    if (decoded.size() < kMd5Length + 1) {
        isCorrupt = true;
    } else if (!slot.pluginClassUid.isEmpty()) {
        const QByteArray compressed = decoded.left(decoded.size() - kMd5Length);
        const QByteArray checksum = decoded.right(kMd5Length);
        if (QCryptographicHash::hash(compressed, QCryptographicHash::Md5) != checksum) {
            isCorrupt = true;
        } else {
            const QByteArray state = uncompressBounded(compressed);
            const QString pluginName = pluginIdentifier.isEmpty() ? QStringLiteral("migrated") : pluginIdentifier;
            if (!state.isEmpty()
                && saveVst3PluginState(pluginName, QString(), slot.pluginClassUid, slot.pluginPath, slot.slotId,
                                       state)) {
                isMigrated = true;
                qDebug() << "VST3: Migrated inline plugin state to per-plugin file for:" << pluginName;
            }
        }
    }
    // A state that could not be written yet stays in the file for the next load; only a
    // moved or provably broken one goes.
    if (isMigrated || isCorrupt) {
        file.remove("pluginState");
        file.remove("pluginIdentifier");
    }
    file.endGroup();
}
