#pragma once

#include <optional>

#include <QString>

// What the music applications on this computer are playing, for the song source that reads
// them. One implementation per system; the process has one layer, made on first use. The six
// free functions below are the song source's only way in. GUI thread.
class MusicPlayerBridge
{
public:
    enum class Application : int {
        // The desktop's general music player: the first one that is not Spotify or Vox, one
        // that plays before one that is paused.
        Music = 0,
        Spotify = 1,
        Vox = 2,
    };
    enum class Field : int {
        Artist = 0,
        Title = 1,
    };

    virtual ~MusicPlayerBridge() = default;

    static MusicPlayerBridge& system();

    // The field of the application's current track, trimmed (possibly empty); nothing when
    // the application is not running, is stopped or does not answer in time.
    virtual std::optional<QString> currentTrackField(Application application, Field field) = 0;

protected:
    MusicPlayerBridge() = default;

private:
    static MusicPlayerBridge* createForSystem();
};

// A NUL-terminated UTF-8 copy of the text, to be released with free(); null when the memory
// cannot be had.
char* copyUtf8String(const QString& text);

// The current track's artist or title of each application as such a copy, or null when the
// application is not running, is stopped or does not answer. A paused track counts as playing.
char* getMusicArtist();
char* getMusicTitle();
char* getSpotifyArtist();
char* getSpotifyTitle();
char* getVoxArtist();
char* getVoxTitle();
