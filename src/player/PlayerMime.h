#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <Qt>

class QDrag;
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

// What a drag of library tracks means to a target that holds one track (a deck, a pad).
enum class LibraryDropKind {
    Refused,      // not a payload of this library from this program, or a stale track
    SingleTrack,  // one track the library still holds
    SeveralTracks // of this library, but the target holds one
};
struct LibraryDrop {
    LibraryDropKind kind = LibraryDropKind::Refused;
    int uid = 0; // of the single track
};
// Looks the payload up in the open library: its id must be the library's, and a single
// track's uid must still name the track with that content.
LibraryDrop checkLibraryDrop(const QDropEvent* event);

// Runs a drag to its end and answers the action the target took. The player's drags all go
// through here, so a test can take the payload and answer for a target where the platform
// cannot drag (offscreen). The drag is deleted afterwards either way.
using DragExecution = std::function<Qt::DropAction(QDrag* drag, Qt::DropActions supportedActions,
                                                   Qt::DropAction defaultAction)>;
Qt::DropAction executeDrag(QDrag* drag, Qt::DropActions supportedActions,
                           Qt::DropAction defaultAction = Qt::IgnoreAction);
// Replaces QDrag::exec for every later drag; an empty function puts it back.
void setDragExecution(DragExecution execution);

// The file's suffix after the last dot, lower-cased, is one the player imports.
bool isSupportedAudioFile(const QString& path);
// Appends the supported files below the folder, its subfolders included (no hidden files,
// no symbolic links to folders followed), then sorts the whole list case-insensitively.
void collectAudioFiles(const QString& folder, QStringList& paths);
// What collectAudioFiles cannot reach below the folder because its name is no UTF-8 (as names
// copied from Windows or unpacked from an old archive may be), which Qt's listing leaves out
// without a word: supported files, and folders whose contents it never sees. The paths are
// relative to the folder, shown with replacement characters, in no particular order.
QStringList collectUnnamedEntries(const QString& folder);

} // namespace PlayerMime
