/*
 * Polls the desktop's windows on a timer and hands the title of the first window that belongs to
 * the chosen application to publishSong, which drops repeats. The name and the text to remove are
 * read at each look, so a change takes effect at the next tick without a restart. A name must be
 * set before start, which otherwise refuses and leaves the timer as it was.
 */
#include "metadata/SongFromWindowTitle.h"

#include <QDebug>

#include "metadata/WindowTitleEnumerator.h"

namespace {

const int kPollIntervalMs = 1000;

} // namespace

SongFromWindowTitle::SongFromWindowTitle(QObject* parent)
    : SongSource(parent)
{
    pollTimer.setInterval(kPollIntervalMs);
    connect(&pollTimer, &QTimer::timeout, this, &SongFromWindowTitle::checkCurrentSong);
}

SongFromWindowTitle::ErrorCode SongFromWindowTitle::setAppName(const QString& name)
{
    // An empty name is refused and the earlier one stays in force, so a running poll goes on with
    // it.
    if (name.isEmpty()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": No application specified"),
                     static_cast<int>(ErrorCode::NoAppSpecified), LogLevel::Warning);
        return ErrorCode::NoAppSpecified;
    }
    appName = name;
    return ErrorCode::NoError;
}

void SongFromWindowTitle::setRemoveText(const QString& text)
{
    removeText = text;
}

SongFromWindowTitle::ErrorCode SongFromWindowTitle::start()
{
    if (appName.isEmpty()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": No application specified"),
                     static_cast<int>(ErrorCode::NoAppSpecified), LogLevel::Warning);
        return ErrorCode::NoAppSpecified;
    }
    // Without this, a title unchanged since the last run would count as a repeat and not be
    // announced.
    forgetLastSong();
    pollTimer.start();
    return ErrorCode::NoError;
}

SongFromWindowTitle::ErrorCode SongFromWindowTitle::stop()
{
    pollTimer.stop();
    return ErrorCode::NoError;
}

void SongFromWindowTitle::checkCurrentSong()
{
    if (appName.isEmpty()) {
        qDebug() << "No application specified";
        return;
    }
    WindowTitleEnumerator enumerator;
    for (const WindowInfo& window : enumerator.enumerateWindows()) {
        if (window.appName != appName) {
            continue;
        }
        if (window.title.isEmpty()) {
            return;
        }
        QString title = window.title;
        if (!removeText.isEmpty()) {
            // With " - Player" to remove, "Artist - Song - Player" becomes "Artist - Song"; the
            // trim takes off blanks the cut leaves at the ends.
            title = title.remove(removeText).trimmed();
        }
        // A title that the removal emptied goes out like any other.
        publishSong(title);
        // The first match in the enumerator's order decides; further windows of the same
        // application are not looked at.
        return;
    }
}
