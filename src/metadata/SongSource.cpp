/*
 * Passes a title on only when it is new, storing it first so that directly connected slots already
 * read it through getLastSong.
 */
#include "metadata/SongSource.h"

SongSource::SongSource(QObject* parent)
    : QObject(parent)
{
}

bool SongSource::publishSong(const QString& title)
{
    if (title == lastSong) {
        return false;
    }
    lastSong = title;
    emit songChangedSignal(lastSong);
    return true;
}
