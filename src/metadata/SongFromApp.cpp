/*
 * Polls a music player through C bridge functions and publishes its current track as one formatted
 * text. A timer drives checkCurrentSong, which fetches artist and title separately, fills them
 * into the output format and publishes any result that is not empty. The application name has to
 * be set before start(), which otherwise returns an error and leaves the timer alone.
 */
#include "metadata/SongFromApp.h"

#include <cstdlib>

#include "metadata/SongFormat.h"
#include "platform/MusicPlayerBridge.h"

namespace {

const int kPollIntervalMs = 1000;

const QString kArtistPlaceholder = QStringLiteral("%ARTIST%");
const QString kTitlePlaceholder = QStringLiteral("%TITLE%");

} // namespace

SongFromApp::SongFromApp(QObject* parent)
    : SongSource(parent)
{
    pollTimer.setInterval(kPollIntervalMs);
    connect(&pollTimer, &QTimer::timeout, this, &SongFromApp::checkCurrentSong);
}

SongFromApp::ErrorCode SongFromApp::setAppName(const QString& name)
{
    // An empty name is refused and the earlier one stays in force.
    if (name.isEmpty()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": No application specified"),
                     static_cast<int>(ErrorCode::NoAppSpecified), LogLevel::Warning);
        return ErrorCode::NoAppSpecified;
    }
    appName = name;
    return ErrorCode::NoError;
}

SongFromApp::ErrorCode SongFromApp::setOutputFormat(const QString& format)
{
    // Takes effect at the next poll, even while the timer is running.
    outputFormat = format;
    return ErrorCode::NoError;
}

SongFromApp::ErrorCode SongFromApp::start()
{
    if (appName.isEmpty()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": No application specified"),
                     static_cast<int>(ErrorCode::NoAppSpecified), LogLevel::Warning);
        return ErrorCode::NoAppSpecified;
    }
    forgetLastSong();
    // On a timer already running this begins the interval anew, so the next look is again a full
    // second away.
    pollTimer.start();
    return ErrorCode::NoError;
}

SongFromApp::ErrorCode SongFromApp::stop()
{
    pollTimer.stop();
    return ErrorCode::NoError;
}

QString SongFromApp::getCurrentSong(const QString& appName, const QString& format)
{
    const QString artist = getArtist(appName);
    const QString title = getTitle(appName);
    // With "%ARTIST% - %TITLE%", no artist and the title "Intro", this gives nothing rather than "
    // - Intro"; with "%TITLE%" alone the result is "Intro".
    if ((artist.isEmpty() && format.contains(kArtistPlaceholder))
        || (title.isEmpty() && format.contains(kTitlePlaceholder))) {
        return QString();
    }
    return formatSong(artist, title, format);
}

QString SongFromApp::getArtist(const QString& appName)
{
    return readField(appName, &getMusicArtist, &getSpotifyArtist, &getVoxArtist);
}

QString SongFromApp::getTitle(const QString& appName)
{
    return readField(appName, &getMusicTitle, &getSpotifyTitle, &getVoxTitle);
}

QString SongFromApp::formatSong(const QString& artist, const QString& title, const QString& format)
{
    return SongFormat::fillArtistTitle(format, artist, title);
}

void SongFromApp::checkCurrentSong()
{
    const QString song = getCurrentSong(appName, outputFormat);
    if (!song.isEmpty()) {
        publishSong(song);
    }
}

QString SongFromApp::readField(const QString& appName, BridgeFunction music, BridgeFunction spotify,
                               BridgeFunction vox)
{
    BridgeFunction bridge = nullptr;
    if (appName.compare(QLatin1String("Music/iTunes"), Qt::CaseInsensitive) == 0) {
        bridge = music;
    } else if (appName.compare(QLatin1String("Spotify"), Qt::CaseInsensitive) == 0) {
        bridge = spotify;
    } else if (appName.compare(QLatin1String("VOX"), Qt::CaseInsensitive) == 0) {
        bridge = vox;
    } else {
        // Artist and title are looked up separately, so one poll records this twice.
        setLastError(QStringLiteral("Unsupported application: ") + appName,
                     static_cast<int>(ErrorCode::UnsupportedApplication), LogLevel::Critical);
        return QString();
    }
    char* const copy = bridge();
    if (!copy) {
        return QString();
    }
    // fromUtf8 makes its own copy of the text, so the buffer, which is this function's to release,
    // can be freed right after.
    const QString field = QString::fromUtf8(copy);
    std::free(copy);
    return field;
}
