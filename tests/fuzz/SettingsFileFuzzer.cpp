// A RAVIX.ini as the store loads it at start, older versions through their upgrade steps, and
// as "Export without passwords" masks it.

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "FuzzSupport.h"
#include "core/SecretMasking.h"
#include "SettingsManagerTestTools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::setUp();
    maskSecretLines(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    static const QString path = FuzzSupport::scratchPath(QStringLiteral("settings/RAVIX.ini"));
    // The loader moves inline plug-in states into files beside the settings file, and keeps a
    // copy of a file it cannot read there: each input starts without those of the ones
    // before (thousands of kept copies slowed every later input).
    SettingsTestTools::resetStore();
    QDir settingsFolder(QFileInfo(path).path());
    settingsFolder.removeRecursively();
    settingsFolder.mkpath(QStringLiteral("."));
    if (!FuzzSupport::writeFile(path, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)))) {
        return 0;
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    SettingsManager* store = SettingsManager::instance();
    if (store->init(path) == SettingsManager::Success) {
        store->loadFromFile();
    }
    return 0;
}
