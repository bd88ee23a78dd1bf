#include "MusicPlayerBridgeMpris.h"

#include <algorithm>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QVariantMap>

namespace {

// QtDBus waits 25 s by default; a hung player would turn that into a frozen window.
const int kCallTimeoutMs = 250;
// All calls of one look at the players together, so that several hung players cannot add up:
// half of the one-second poll interval stays with the window and the stations. One hung
// player and one that answers still fit.
const int kReadingDeadlineMs = 2 * kCallTimeoutMs;
// A player that answers at all answers well within this; one that does not, given at least
// this long, counts as hung. Less time left is not worth starting on another player.
const int kShortestCallMs = 100;
// The title asked for right after the artist belongs to the same poll.
const int kSamePollMs = 100;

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

// The reply, or nothing when the call failed or got no answer within its time.
std::optional<QDBusMessage> callWithTimeout(const QDBusConnection& bus, const QDBusMessage& message, int timeoutMs,
                                            bool* timedOut = nullptr)
{
    QElapsedTimer waited;
    waited.start();
    // Block, not BlockWithGui: no nested event loop runs while the GUI thread waits.
    const QDBusMessage reply = bus.call(message, QDBus::Block, timeoutMs);
    if (timedOut) {
        // The bus also answers NoReply at once for a player that quit before it answered;
        // QtDBus's timer may end the wait a little early.
        *timedOut = reply.type() == QDBusMessage::ErrorMessage
                    && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")
                    && waited.elapsed() >= timeoutMs * 9 / 10;
    }
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    return reply;
}

// The time a call may take: its own limit, cut short by the end of the look at the players.
// Never 0 or less, which QtDBus takes for its own 25 s.
int callTimeout(const QDeadlineTimer& deadline)
{
    return int(std::clamp<qint64>(deadline.remainingTime(), 1, kCallTimeoutMs));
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

void MusicPlayerBridgeMpris::setSkipTimeForTests(std::chrono::milliseconds skipTime)
{
    m_skipTime = skipTime;
    m_skippedUntil.clear();
}

std::optional<QString> MusicPlayerBridgeMpris::currentTrackField(Application application, Field field)
{
    // One reading serves the artist and the title of a poll: the player is asked once, and
    // artist and title belong to the same track.
    const bool sameReading = field == Field::Title && m_hasArtistReading && m_readingApplication == application
                             && !m_readingAge.hasExpired(kSamePollMs);
    m_hasArtistReading = false;
    if (!sameReading) {
        m_reading = readTrack(application);
        m_readingApplication = application;
        m_readingAge.start();
        m_hasArtistReading = field == Field::Artist;
    }
    if (!m_reading) {
        return std::nullopt;
    }
    return field == Field::Artist ? m_reading->artist : m_reading->title;
}

std::optional<MusicPlayerBridgeMpris::Track> MusicPlayerBridgeMpris::readTrack(Application application)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    const QDeadlineTimer deadline(kReadingDeadlineMs);
    // A player that plays goes before one that is paused, whatever their names: a player
    // paused in the background would otherwise keep its old title on air.
    std::optional<QString> pausedName;
    for (const QString& busName : candidateNames(bus, application, deadline)) {
        if (isSkipped(busName)) {
            continue;
        }
        if (deadline.remainingTime() < kShortestCallMs) {
            break;
        }
        const std::optional<QVariant> status = playerProperty(bus, busName, QStringLiteral("PlaybackStatus"), deadline);
        if (!status) {
            continue;
        }
        const QString state = status->toString();
        if (state == QLatin1String("Playing")) {
            return readPlayerTrack(bus, busName, deadline);
        }
        if (state == QLatin1String("Paused") && !pausedName) {
            pausedName = busName;
        }
    }
    if (!pausedName) {
        return std::nullopt;
    }
    return readPlayerTrack(bus, *pausedName, deadline);
}

std::optional<MusicPlayerBridgeMpris::Track> MusicPlayerBridgeMpris::readPlayerTrack(const QDBusConnection& bus,
                                                                                     const QString& busName,
                                                                                     const QDeadlineTimer& deadline)
{
    const std::optional<QVariant> metadata = playerProperty(bus, busName, QStringLiteral("Metadata"), deadline);
    // A player that sends its track as anything but a{sv} has no track to read.
    if (!metadata || metadata->userType() != qMetaTypeId<QDBusArgument>()
        || metadata->value<QDBusArgument>().currentSignature() != QLatin1String("a{sv}")) {
        return std::nullopt;
    }
    const QVariantMap track = qdbus_cast<QVariantMap>(metadata->value<QDBusArgument>());
    return Track{artistText(track.value(QStringLiteral("xesam:artist"))).trimmed(),
                 titleText(track.value(QStringLiteral("xesam:title"))).trimmed()};
}

QStringList MusicPlayerBridgeMpris::candidateNames(const QDBusConnection& bus, Application application,
                                                   const QDeadlineTimer& deadline)
{
    const QDBusMessage listNames =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
    const std::optional<QDBusMessage> reply = callWithTimeout(bus, listNames, callTimeout(deadline));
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
                                                               const QString& property, const QDeadlineTimer& deadline)
{
    QDBusMessage get = QDBusMessage::createMethodCall(busName, kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kPlayerInterface << property;
    const int timeoutMs = callTimeout(deadline);
    bool timedOut = false;
    const std::optional<QDBusMessage> reply = callWithTimeout(bus, get, timeoutMs, &timedOut);
    // A player cut short by the end of the look had no fair chance; it is asked again next time.
    if (timedOut && timeoutMs >= kShortestCallMs) {
        m_skippedUntil.insert(busName, QDeadlineTimer(m_skipTime));
    }
    if (!reply) {
        return std::nullopt;
    }
    return qvariant_cast<QDBusVariant>(reply->arguments().constFirst()).variant();
}

bool MusicPlayerBridgeMpris::isSkipped(const QString& busName)
{
    const auto skipped = m_skippedUntil.find(busName);
    if (skipped == m_skippedUntil.end()) {
        return false;
    }
    if (skipped->hasExpired()) {
        m_skippedUntil.erase(skipped);
        return false;
    }
    return true;
}
