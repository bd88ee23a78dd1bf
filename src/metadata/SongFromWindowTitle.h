#pragma once

#include <QString>
#include <QTimer>

#include "metadata/SongSource.h"

// The song title from the window title of another application (a player that shows the song
// in its title bar), looked up once a second by the application's name, with an optional
// fixed text cut out. Closing the window leaves the last title in force. GUI thread.
class SongFromWindowTitle : public SongSource
{
    Q_OBJECT

public:
    enum class ErrorCode : int {
        NoError = 0,
        NoAppSpecified = 1,
    };

    explicit SongFromWindowTitle(QObject* parent = nullptr);

    // A name as the window enumerator gives it; compared exactly, letter case included.
    ErrorCode setAppName(const QString& name);
    // Cut out of the title wherever it occurs, letter case included; empty for none.
    void setRemoveText(const QString& text);
    // Forgets the last title; the first look is one second later.
    ErrorCode start();
    ErrorCode stop();

public slots:
    void checkCurrentSong();

private:
    QString appName;
    QString removeText;
    QTimer pollTimer;
};
