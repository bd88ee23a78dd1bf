#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QDropEvent;
class QObject;

// The drag payloads that carry tracks between the player's panels, and which dropped or
// imported files count as audio. Readers refuse anything they did not write themselves:
// a payload from another program or one cut short yields nothing, never defaults.
namespace PlayerMime {

inline constexpr char kLibraryRowType[] = "application/x-ravix-library-row";
inline constexpr char kShowListRowType[] = "application/x-ravix-showlist-row";
inline constexpr char kSoundboardPadType[] = "application/x-ravix-soundboard-pad";
// The most tracks one library-row payload may carry.
inline constexpr int kMaxLibraryRows = 100000;

// A soundboard pad's track, as one pad hands it to another.
struct PadRecord {
    qint32 uid = 0;
    QString filePath;
    QString title;
    double durationSeconds = 0.0;
};
QByteArray writePadRecord(const PadRecord& record);
// Empty unless the bytes are exactly one whole record.
std::optional<PadRecord> readPadRecord(const QByteArray& payload);

// Library tracks travel by uid and content hash, under the library's id, since row numbers
// go stale when the list reloads during a drag.
struct LibraryRow {
    int uid = 0;
    QString sourceHash;
};
struct LibraryRows {
    QString libraryId;
    QList<LibraryRow> rows;
};
QByteArray writeLibraryRows(const LibraryRows& rows);
// Empty when any line is malformed, no row or more than kMaxLibraryRows rows are given.
// The caller still checks the id and every uid against its library.
std::optional<LibraryRows> readLibraryRows(const QByteArray& payload);

QByteArray writeShowListRow(int row);
// Empty unless the text is one non-negative decimal row number (white space around it allowed).
std::optional<int> readShowListRow(const QByteArray& payload);

// The object a drag started from: null when it came from another program. Synthesised drop
// events carry no source, so tests set one with setDropSourceForTests.
QObject* dropSource(const QDropEvent* event);
// Until reset with nullptr, dropSource answers this object for every event.
void setDropSourceForTests(QObject* source);

// The file's suffix after the last dot, lower-cased, is one the player imports.
bool isSupportedAudioFile(const QString& path);
// Appends the supported files below the folder, its subfolders included (no hidden files,
// no symbolic links to folders followed), then sorts the whole list case-insensitively.
void collectAudioFiles(const QString& folder, QStringList& paths);

} // namespace PlayerMime
