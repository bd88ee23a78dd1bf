#pragma once

#include <chrono>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QStringList>

#include "MusicPlayerBridge.h"

class QDBusConnection;
class QVariant;

// Music players on the Linux desktop, asked over the session bus through MPRIS 2. Every call
// waits at most a quarter of a second and one look at the players at most half a second: a
// player that hangs must not freeze the window that polls it every second. A player that did
// not answer in time is passed over for a while, so it does not cost that time again at every
// poll.
class MusicPlayerBridgeMpris : public MusicPlayerBridge
{
public:
    // A player that did not answer in time is most likely hung and would cost its full timeout
    // at every poll; passed over for this long, it costs that time twice a minute at most, and
    // a player that recovers is read again half a minute later.
    static constexpr std::chrono::milliseconds kSkipTime{30000};

    MusicPlayerBridgeMpris() = default;

    std::optional<QString> currentTrackField(Application application, Field field) override;

    // How long a player that did not answer in time is passed over; also forgets the players
    // passed over so far.
    void setSkipTimeForTests(std::chrono::milliseconds skipTime);

private:
    struct Track {
        QString artist;
        QString title;
    };

    // The application's current track from the first of its players that plays, else from
    // the first that is paused; nothing when none plays or answers in time.
    std::optional<Track> readTrack(Application application);
    // The track the player names as its current one; nothing when it gives none in time.
    std::optional<Track> readPlayerTrack(const QDBusConnection& bus, const QString& busName,
                                         const QDeadlineTimer& deadline);
    // The bus names that may stand for the application, in the order they are tried.
    static QStringList candidateNames(const QDBusConnection& bus, Application application,
                                      const QDeadlineTimer& deadline);
    std::optional<QVariant> playerProperty(const QDBusConnection& bus, const QString& busName,
                                           const QString& property, const QDeadlineTimer& deadline);
    bool isSkipped(const QString& busName);

    std::chrono::milliseconds m_skipTime = kSkipTime;
    // Bus names whose player did not answer in time, and until when they are passed over.
    QHash<QString, QDeadlineTimer> m_skippedUntil;

    // A poll asks for the artist and then the title: the title comes from the same reading.
    bool m_hasArtistReading = false;
    Application m_readingApplication = Application::Music;
    std::optional<Track> m_reading;
    QElapsedTimer m_readingAge;
};
