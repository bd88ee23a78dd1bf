#include "MusicPlayerBridgeMpris.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QVariantMap>

namespace {

// QtDBus waits 25 s by default; a hung player would turn that into a frozen window.
const int kCallTimeoutMs = 250;

const QString kNamePrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kSpotifyName = QStringLiteral("org.mpris.MediaPlayer2.spotify");
const QString kVoxName = QStringLiteral("org.mpris.MediaPlayer2.vox");
// playerctld re-publishes whichever player was active last: it would make Spotify look like
// the general music player.
const QString kProxyName = QStringLiteral("org.mpris.MediaPlayer2.playerctld");

// The name itself or the name with an instance suffix ("org.mpris.MediaPlayer2.vlc.instance42").
bool isNameOrInstance(const QString& busName, const QString& name)
{
    return busName == name || busName.startsWith(name + QLatin1Char('.'));
}

std::optional<QDBusMessage> callWithTimeout(const QDBusConnection& bus, const QDBusMessage& message)
{
    // Block, not BlockWithGui: no nested event loop runs while the GUI thread waits.
    const QDBusMessage reply = bus.call(message, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    return reply;
}

QString artistText(const QVariant& value)
{
    // MPRIS gives a list of artists; some players send a single string.
    if (value.metaType() == QMetaType::fromType<QStringList>()) {
        return value.toStringList().join(QStringLiteral(", "));
    }
    if (value.metaType() == QMetaType::fromType<QString>()) {
        return value.toString();
    }
    return QString();
}

QString titleText(const QVariant& value)
{
    return value.metaType() == QMetaType::fromType<QString>() ? value.toString() : QString();
}

} // namespace

MusicPlayerBridge* MusicPlayerBridge::createForSystem()
{
    return new MusicPlayerBridgeMpris();
}

std::optional<QString> MusicPlayerBridgeMpris::currentTrackField(Application application, Field field)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    for (const QString& busName : candidateNames(bus, application)) {
        const std::optional<QVariant> status = playerProperty(bus, busName, QStringLiteral("PlaybackStatus"));
        if (!status) {
            continue;
        }
        const QString state = status->toString();
        if (state != QLatin1String("Playing") && state != QLatin1String("Paused")) {
            continue;
        }
        const std::optional<QVariant> metadata = playerProperty(bus, busName, QStringLiteral("Metadata"));
        // A player that sends its track as anything but a{sv} has no track to read.
        if (!metadata || metadata->userType() != qMetaTypeId<QDBusArgument>()
            || metadata->value<QDBusArgument>().currentSignature() != QLatin1String("a{sv}")) {
            return std::nullopt;
        }
        const QVariantMap track = qdbus_cast<QVariantMap>(metadata->value<QDBusArgument>());
        const QString text = field == Field::Artist ? artistText(track.value(QStringLiteral("xesam:artist")))
                                                    : titleText(track.value(QStringLiteral("xesam:title")));
        return text.trimmed();
    }
    return std::nullopt;
}

QStringList MusicPlayerBridgeMpris::candidateNames(const QDBusConnection& bus, Application application)
{
    const QDBusMessage listNames =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
    const std::optional<QDBusMessage> reply = callWithTimeout(bus, listNames);
    if (!reply) {
        return {};
    }
    QStringList names;
    for (const QString& busName : reply->arguments().constFirst().toStringList()) {
        if (!busName.startsWith(kNamePrefix)) {
            continue;
        }
        const bool isSpotify = isNameOrInstance(busName, kSpotifyName);
        const bool isVox = isNameOrInstance(busName, kVoxName);
        switch (application) {
        case Application::Spotify:
            if (isSpotify) {
                names.append(busName);
            }
            break;
        case Application::Vox:
            if (isVox) {
                names.append(busName);
            }
            break;
        case Application::Music:
            if (!isSpotify && !isVox && !isNameOrInstance(busName, kProxyName)) {
                names.append(busName);
            }
            break;
        }
    }
    names.sort();
    return names;
}

std::optional<QVariant> MusicPlayerBridgeMpris::playerProperty(const QDBusConnection& bus, const QString& busName,
                                                               const QString& property)
{
    QDBusMessage get = QDBusMessage::createMethodCall(busName, kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kPlayerInterface << property;
    const std::optional<QDBusMessage> reply = callWithTimeout(bus, get);
    if (!reply) {
        return std::nullopt;
    }
    return qvariant_cast<QDBusVariant>(reply->arguments().constFirst()).variant();
}
