// The settings lock "RAVIX.pwd": a salted password hash and the windows it protects. The
// password itself is never stored.

#include "core/SettingsManager.h"

#include <iterator>

#include <QFile>
#include <QFileInfo>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSettings>

namespace {

// By ProtectedWindow.
const char* const kProtectionKeys[SettingsManager::kProtectedWindowCount] = {
    "Protection/settings",  "Protection/stationManager", "Protection/serverManager", "Protection/encoderManager",
    "Protection/scheduler", "Protection/effects",        "Protection/mixer",
};

const QString kHashKey = QStringLiteral("Password/hash");
const QString kSaltKey = QStringLiteral("Password/salt");

constexpr int kKeyDerivationIterations = 150000;
constexpr int kDerivedKeyLength = 32; // bytes
constexpr int kSaltLength = 16; // bytes

QByteArray deriveKey(const QString& password, const QByteArray& salt)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              kKeyDerivationIterations, kDerivedKeyLength);
}

QByteArray makeSalt()
{
    QByteArray salt(kSaltLength, Qt::Uninitialized);
    for (char& byte : salt) {
        byte = static_cast<char>(QRandomGenerator::system()->generate() >> 24);
    }
    return salt;
}

// Strict: QByteArray::fromHex skips characters that are not hex digits, which would let a
// damaged value decode to something shorter instead of being refused.
QByteArray decodeHex(const QString& text)
{
    if (text.size() % 2 != 0) {
        return QByteArray();
    }
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        const bool isHexDigit = (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f')
            || (unit >= u'A' && unit <= u'F');
        if (!isHexDigit) {
            return QByteArray();
        }
    }
    return QByteArray::fromHex(text.toLatin1());
}

// Takes as long for a key that differs in its first byte as for one that differs in its
// last, so the comparison tells nothing about how close a guess came.
bool equalInConstantTime(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (qsizetype index = 0; index < a.size(); ++index) {
        difference |= static_cast<unsigned char>(a.at(index) ^ b.at(index));
    }
    return difference == 0;
}

} // namespace

QString SettingsManager::getPasswordFilePath()
{
    // Without a settings file there is no folder: a bare "RAVIX.pwd" would name a file in
    // whatever folder the program was started from.
    const QString folder = getConfigDirectory();
    return folder.isEmpty() ? QString() : passwordFilePath(folder);
}

bool SettingsManager::refuseWithoutSettings(const QString& path, const std::string& function)
{
    if (!path.isEmpty()) {
        return false;
    }
    setLastError(methodName(function) + QStringLiteral(": Settings are not initialized"), 0, LogLevel::Critical);
    return true;
}

bool SettingsManager::isPasswordSetAt(const QString& passwordFile) const
{
    const QFileInfo fileInfo(passwordFile);
    if (!fileInfo.exists() || fileInfo.size() == 0) {
        return false;
    }
    const QSettings lock(passwordFile, QSettings::IniFormat);
    return !lock.value(kHashKey).toString().isEmpty();
}

bool SettingsManager::isPasswordSet()
{
    const QString passwordFile = getPasswordFilePath();
    if (refuseWithoutSettings(passwordFile, Q_FUNC_INFO)) {
        return false;
    }
    return isPasswordSetAt(passwordFile);
}

bool SettingsManager::isProtected(ProtectedWindow window)
{
    const auto index = static_cast<unsigned int>(window);
    if (index >= static_cast<unsigned int>(kProtectedWindowCount) || !isPasswordSet()) {
        return false;
    }
    return protectionFlags.at(index);
}

bool SettingsManager::checkPassword(const QString& password)
{
    const QString passwordFile = getPasswordFilePath();
    if (refuseWithoutSettings(passwordFile, Q_FUNC_INFO)) {
        return false;
    }
    // An unlocked configuration lets everybody in.
    if (!isPasswordSetAt(passwordFile)) {
        return true;
    }
    const QSettings lock(passwordFile, QSettings::IniFormat);
    const QByteArray hash = decodeHex(lock.value(kHashKey).toString());
    const QByteArray salt = decodeHex(lock.value(kSaltKey).toString());
    if (hash.isEmpty() || salt.isEmpty()) {
        return false;
    }
    return equalInConstantTime(deriveKey(password, salt), hash);
}

bool SettingsManager::setPassword(const QString& password)
{
    const QString passwordFile = getPasswordFilePath();
    if (refuseWithoutSettings(passwordFile, Q_FUNC_INFO)) {
        return false;
    }
    const bool existed = QFileInfo::exists(passwordFile);
    if (!prepareOwnerOnlyFile(passwordFile)) {
        return false;
    }
    const QByteArray salt = makeSalt();
    const QByteArray key = deriveKey(password, salt);
    QSettings::Status status = QSettings::NoError;
    {
        QSettings lock(passwordFile, QSettings::IniFormat);
        lock.setValue(kHashKey, QString::fromLatin1(key.toHex()));
        lock.setValue(kSaltKey, QString::fromLatin1(salt.toHex()));
        for (int window = 0; window < kProtectedWindowCount; ++window) {
            lock.setValue(QLatin1String(kProtectionKeys[window]), protectionFlags.at(window));
        }
        lock.sync();
        status = lock.status();
    }
    if (status != QSettings::NoError) {
        // Leave no empty lock file behind that was not there before.
        if (!existed) {
            QFile::remove(passwordFile);
        }
        return false;
    }
    return true;
}

bool SettingsManager::checkPasswordFileWritable()
{
    const QString passwordFile = getPasswordFilePath();
    if (refuseWithoutSettings(passwordFile, Q_FUNC_INFO)) {
        return false;
    }
    const QFileInfo fileInfo(passwordFile);
    const bool isWritable =
        fileInfo.exists() ? fileInfo.isWritable() : QFileInfo(fileInfo.absolutePath()).isWritable();
    return isWritable;
}

bool SettingsManager::saveProtectionFlags()
{
    if (!isPasswordSet() || !checkPasswordFileWritable()) {
        return false;
    }
    const QString passwordFile = getPasswordFilePath();
    if (!prepareOwnerOnlyFile(passwordFile)) {
        return false;
    }
    QSettings lock(passwordFile, QSettings::IniFormat);
    for (int window = 0; window < kProtectedWindowCount; ++window) {
        lock.setValue(QLatin1String(kProtectionKeys[window]), protectionFlags.at(window));
    }
    lock.sync();
    return lock.status() == QSettings::NoError;
}

bool SettingsManager::removePassword()
{
    const QString passwordFile = getPasswordFilePath();
    if (refuseWithoutSettings(passwordFile, Q_FUNC_INFO)) {
        return false;
    }
    if (!QFileInfo::exists(passwordFile)) {
        return true;
    }
    if (!QFile::remove(passwordFile)) {
        return false;
    }
    protectionFlags.fill(true);
    return true;
}

void SettingsManager::readProtectionFlags(const QString& passwordFile)
{
    const QFileInfo fileInfo(passwordFile);
    // The hash can be attacked offline by whoever reads it: a lock file left readable by
    // others (copied, unpacked, written by an old version) becomes private here at the start,
    // as the settings file does.
    if (fileInfo.isFile()) {
        prepareOwnerOnlyFile(passwordFile);
    }
    if (!fileInfo.exists() || fileInfo.size() == 0) {
        return;
    }
    const QSettings lock(passwordFile, QSettings::IniFormat);
    for (int window = 0; window < kProtectedWindowCount; ++window) {
        protectionFlags.at(window) = lock.value(QLatin1String(kProtectionKeys[window]), true).toBool();
    }
}
