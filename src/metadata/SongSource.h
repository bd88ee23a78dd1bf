#pragma once

#include <QObject>
#include <QString>

#include "core/LastError.h"

// What every song-title source shares: the one signal, the remembered last title and the
// rule that a title goes out only when it differs from that one (an exact, case-sensitive
// comparison). Each source keeps its own ErrorCode, setters, start and stop; none of them is
// virtual, so a source is used through its own class. Sources live on the GUI thread.
class SongSource : public QObject, public LastError
{
    Q_OBJECT

public:
    explicit SongSource(QObject* parent = nullptr);

    QString getLastSong() const { return lastSong; }

signals:
    void songChangedSignal(QString songTitle);

protected:
    // Emits the title when it differs from the last one, after storing it, and tells
    // whether it did. Whether an empty title may go out is the caller's rule.
    bool publishSong(const QString& title);
    // A start that announces the current title again calls this first.
    void forgetLastSong() { lastSong.clear(); }

    QString lastSong;
};
