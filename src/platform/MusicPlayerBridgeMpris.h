#pragma once

#include <QStringList>

#include "MusicPlayerBridge.h"

class QDBusConnection;
class QVariant;

// Music players on the Linux desktop, asked over the session bus through MPRIS 2. Every call
// waits at most a quarter of a second: a player that hangs must not freeze the window that
// polls it every second.
class MusicPlayerBridgeMpris : public MusicPlayerBridge
{
public:
    MusicPlayerBridgeMpris() = default;

    std::optional<QString> currentTrackField(Application application, Field field) override;

private:
    // The bus names that may stand for the application, in the order they are tried.
    static QStringList candidateNames(const QDBusConnection& bus, Application application);
    static std::optional<QVariant> playerProperty(const QDBusConnection& bus, const QString& busName,
                                                  const QString& property);
};
