#pragma once

#include <QString>
#include <QTimer>

#include "metadata/SongSource.h"

// The song title from a music application on this computer ("Music/iTunes", "Spotify" or
// "VOX", in any letter case): once a second artist and title of its current track, filled into
// an output format. A stopped or closed player leaves the last title in force. The questions
// to the players block the GUI thread for at most half a second per poll.
class SongFromApp : public SongSource
{
    Q_OBJECT

public:
    enum class ErrorCode : int {
        NoError = 0,
        // Recorded at each poll; the setters accept any name.
        UnsupportedApplication = 2,
        NoAppSpecified = 3,
    };

    explicit SongFromApp(QObject* parent = nullptr);

    ErrorCode setAppName(const QString& name);
    // "%ARTIST%" and "%TITLE%" are filled in, in that order.
    ErrorCode setOutputFormat(const QString& format);
    // Forgets the last title; the first look is one second later.
    ErrorCode start();
    ErrorCode stop();

    // The title one poll would give: empty when a placeholder of the format has no value.
    QString getCurrentSong(const QString& appName, const QString& format);
    QString getArtist(const QString& appName);
    QString getTitle(const QString& appName);
    QString formatSong(const QString& artist, const QString& title, const QString& format);

public slots:
    void checkCurrentSong();

private:
    // The application's bridge function for the field, or null for a name that is none of them.
    using BridgeFunction = char* (*)();
    QString readField(const QString& appName, BridgeFunction music, BridgeFunction spotify, BridgeFunction vox);

    QString appName;
    QString outputFormat;
    QTimer pollTimer;
};
