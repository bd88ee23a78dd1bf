#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "core/LastError.h"

// Appends one delimited line per song that went on air (date, time, artist, title, the
// track text, total listeners) to the song protocol file, for royalty reports. The file's
// folder and name may hold strftime placeholders, so "%Y-%m" starts a new file each month.
// Each song opens, appends and closes; a failure leaves the file as it was. GUI thread.
class SongProtocolWriter : public QObject, public LastError
{
    Q_OBJECT

public:
    enum class ErrorCode : int {
        NoError = 0,
        NoFileSpecified = 1,
        FileFailed = 2,
        NoArtistOrTitle = 3,
        EmptySong = 4,
    };

    explicit SongProtocolWriter(QObject* parent = nullptr);

    void setEnabled(bool enabled);
    void setFolder(const QString& folder);
    void setFileName(const QString& fileName);
    void setSongFormat(const QString& songFormat);
    // "TAB" in any letter case is a tab, empty is ",", else the first character only.
    void setDelimiter(const QString& delimiter);
    // The first character as a whole code point: a surrogate pair stays together, so an
    // emoji is never cut in half. Empty for an empty text.
    static QString firstCharacter(const QString& text);
    bool isEnabled() const;

    ErrorCode writeSong(const QString& song, int totalListeners);
    // For this moment: folder and name expanded; empty when the name is.
    QString getFilePath() const;
    // Fields of the song format's ARTIST and TITLE placeholders; without a match the whole
    // text is the title.
    void splitSong(const QString& song, QString& artist, QString& title) const;
    // Runs of control characters become one blank; the result is trimmed.
    static QString sanitize(const QString& text);
    QString csvQuote(const QString& field) const;

private:
    QString joinLine(const QStringList& fields) const;

    bool enabled = false;
    QString folder;
    QString fileName;
    QString songFormat = QStringLiteral("%ARTIST% - %TITLE%");
    QString delimiter = QStringLiteral(",");
};
