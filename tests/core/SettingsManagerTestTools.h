#pragma once

#include <QFile>
#include <QFileInfo>
#include <QString>

#include "TestFiles.h"
#include "core/SettingsManager.h"

// Shared by the tests of the settings store's files. The store is one object per process, so
// every test starts by putting its records back to those of a new store.
namespace SettingsTestTools {

inline SettingsManager* store()
{
    return SettingsManager::instance();
}

inline void resetStore()
{
    SettingsManager* s = store();
    s->setInstanceDirectory(QString());
    s->servers.clear();
    s->encoders.clear();
    s->stations.clear();
    s->schedulers.clear();
    s->equalizerSettings = {};
    s->limiterSettings = {};
    s->compressorSettings = {};
    s->vst3FxSettings = {};
    s->playerSettings = {};
    s->mixerSettings = {};
    s->streamSettings = {};
    s->recordSettings = {};
    s->audioSettings = {};
    s->songUpdateSettings = {};
    s->songProtocolSettings = {};
    s->networkControlSettings = {};
    s->midiControlSettings = {};
    s->setDefaultMIDICommands();
    s->ravixLinkSettings = {};
    s->notificationSettings = {};
    s->securitySettings = {};
    s->miscSettings = {};
    s->protectionFlags.fill(true);
    s->setLastError(QString(), 0, static_cast<LogLevel>(-1));
}

// The permission bits of a file as chmod writes them, e.g. 0600.
inline uint modeOf(const QString& path)
{
    const QFile::Permissions p = QFileInfo(path).permissions();
    uint mode = 0;
    const std::pair<QFile::Permission, uint> bits[] = {
        {QFile::ReadOwner, 0400}, {QFile::WriteOwner, 0200}, {QFile::ExeOwner, 0100},
        {QFile::ReadGroup, 0040}, {QFile::WriteGroup, 0020}, {QFile::ExeGroup, 0010},
        {QFile::ReadOther, 0004}, {QFile::WriteOther, 0002}, {QFile::ExeOther, 0001},
    };
    for (const auto& [permission, bit] : bits) {
        if (p & permission) {
            mode |= bit;
        }
    }
    return mode;
}

// Copies a fixture out of the resources into a writable file.
inline bool copyFixture(const QString& name, const QString& destination)
{
    QFile::remove(destination);
    if (!QFile::copy(QStringLiteral(":/fixtures/settings/") + name, destination)) {
        return false;
    }
    return QFile::setPermissions(destination, QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace SettingsTestTools
