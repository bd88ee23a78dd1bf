#include "player/PlayerMime.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

#include <QDataStream>
#include <QDirIterator>
#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QMimeData>
#include <QPointer>

#include "library/LibraryManager.h"
#include "library/LibraryTrack.h"

namespace PlayerMime {

namespace {

// A bind mount can make a folder its own descendant; the walk stops this deep.
constexpr int kMaxFolderDepth = 64;

// The same walk as collectAudioFiles, on bytes: hidden entries and links to folders are left
// out, links to files are followed.
void walkUnnamedEntries(const QByteArray& root, const QByteArray& relative, int depth, QStringList& entries)
{
    if (depth > kMaxFolderDepth) {
        return;
    }
    const QByteArray folder = relative.isEmpty() ? root : root + '/' + relative;
    DIR* directory = ::opendir(folder.constData());
    if (directory == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(directory)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('.')) {
            continue;
        }
        const QByteArray path = relative.isEmpty() ? name : relative + '/' + name;
        const QByteArray fullPath = root + '/' + path;
        struct stat status {};
        if (::lstat(fullPath.constData(), &status) != 0) {
            continue;
        }
        const bool isFolder = S_ISDIR(status.st_mode);
        if (S_ISLNK(status.st_mode) && ::stat(fullPath.constData(), &status) != 0) {
            continue;
        }
        if (name.isValidUtf8()) {
            if (isFolder) {
                walkUnnamedEntries(root, path, depth + 1, entries);
            }
        } else if (isFolder || (S_ISREG(status.st_mode) && isSupportedAudioFile(QString::fromLatin1(name)))) {
            entries.append(QString::fromUtf8(path));
        }
    }
    ::closedir(directory);
}

// The stream version both sides use; the bytes of qint32, QString and double are the same
// in every later version.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_4;

QPointer<QObject>& testDropSource()
{
    static QPointer<QObject> source;
    return source;
}

DragExecution& dragExecution()
{
    static DragExecution execution;
    return execution;
}

// A plain positive decimal that fits an int: no sign, no spaces, no leading zeros.
std::optional<int> parseUid(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 10 || text.front() == '0') {
        return std::nullopt;
    }
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

} // namespace

QByteArray writePadRecord(const PadRecord& record)
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream.setVersion(kStreamVersion);
    stream << record.uid << record.filePath << record.title << record.durationSeconds;
    return payload;
}

std::optional<PadRecord> readPadRecord(const QByteArray& payload)
{
    QDataStream stream(payload);
    stream.setVersion(kStreamVersion);
    PadRecord record;
    stream >> record.uid >> record.filePath >> record.title >> record.durationSeconds;
    if (stream.status() != QDataStream::Ok || !stream.atEnd()) {
        return std::nullopt;
    }
    return record;
}

QByteArray writeLibraryRows(const LibraryRows& rows)
{
    QByteArray payload = rows.libraryId.toUtf8();
    payload.append('\n');
    for (const LibraryRow& row : rows.rows) {
        payload.append(QByteArray::number(row.uid));
        payload.append(' ');
        payload.append(row.sourceHash.toLatin1());
        payload.append('\n');
    }
    return payload;
}

std::optional<LibraryRows> readLibraryRows(const QByteArray& payload)
{
    QList<QByteArrayView> lines;
    QByteArrayView rest(payload);
    // Every line ends in '\n', the last one included.
    while (!rest.isEmpty()) {
        const qsizetype end = rest.indexOf('\n');
        if (end < 0 || lines.size() > kMaxLibraryRows) {
            return std::nullopt;
        }
        lines.append(rest.first(end));
        rest = rest.sliced(end + 1);
    }
    if (lines.size() < 2 || lines.size() - 1 > kMaxLibraryRows) {
        return std::nullopt;
    }
    LibraryRows result;
    result.libraryId = QString::fromUtf8(lines.front());
    if (result.libraryId.isEmpty() || result.libraryId.contains(QChar::ReplacementCharacter)) {
        return std::nullopt;
    }
    result.rows.reserve(lines.size() - 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines.at(i);
        const qsizetype blank = line.indexOf(' ');
        if (blank < 0) {
            return std::nullopt;
        }
        const std::optional<int> uid = parseUid(line.first(blank));
        const QString hash = QString::fromLatin1(line.sliced(blank + 1));
        if (!uid || !LibraryManager::isStoreHash(hash)) {
            return std::nullopt;
        }
        result.rows.append(LibraryRow{*uid, hash});
    }
    return result;
}

QByteArray writeShowListRow(int row)
{
    return QByteArray::number(row);
}

std::optional<int> readShowListRow(const QByteArray& payload)
{
    bool ok = false;
    const int row = payload.trimmed().toInt(&ok);
    if (!ok || row < 0) {
        return std::nullopt;
    }
    return row;
}

QObject* dropSource(const QDropEvent* event)
{
    if (QObject* source = testDropSource().data()) {
        return source;
    }
    return event != nullptr ? event->source() : nullptr;
}

void setDropSourceForTests(QObject* source)
{
    testDropSource() = source;
}

LibraryDrop checkLibraryDrop(const QDropEvent* event)
{
    const QMimeData* mimeData = event != nullptr ? event->mimeData() : nullptr;
    const QString type = QString::fromLatin1(kLibraryRowType);
    // Only drags that started in this program: another program could name any file.
    if (mimeData == nullptr || !mimeData->hasFormat(type) || dropSource(event) == nullptr) {
        return {};
    }
    const std::optional<LibraryRows> rows = readLibraryRows(mimeData->data(type));
    if (!rows) {
        return {};
    }
    LibraryManager* library = LibraryManager::instance();
    const QString libraryId = library->getLibraryId();
    if (libraryId.isEmpty() || rows->libraryId != libraryId) {
        return {};
    }
    if (rows->rows.size() > 1) {
        return {LibraryDropKind::SeveralTracks, 0};
    }
    // A uid can name another track by now (deleted and imported again): the hash decides.
    const LibraryRow& row = rows->rows.constFirst();
    const LibraryTrack track = library->getTrack(row.uid);
    if (track.uid != row.uid || track.sourceHash != row.sourceHash) {
        return {};
    }
    return {LibraryDropKind::SingleTrack, row.uid};
}

Qt::DropAction executeDrag(QDrag* drag, Qt::DropActions supportedActions, Qt::DropAction defaultAction)
{
    if (drag == nullptr) {
        return Qt::IgnoreAction;
    }
    if (!dragExecution()) {
        // Qt deletes the drag itself once it has run.
        return drag->exec(supportedActions, defaultAction);
    }
    const Qt::DropAction action = dragExecution()(drag, supportedActions, defaultAction);
    drag->deleteLater();
    return action;
}

void setDragExecution(DragExecution execution)
{
    dragExecution() = std::move(execution);
}

bool isSupportedAudioFile(const QString& path)
{
    static const QStringList kSuffixes = {
        QStringLiteral("mp3"),  QStringLiteral("flac"), QStringLiteral("wav"), QStringLiteral("aac"),
        QStringLiteral("ogg"),  QStringLiteral("m4a"),  QStringLiteral("opus"), QStringLiteral("wma"),
        QStringLiteral("aiff"), QStringLiteral("aif"),  QStringLiteral("alac"), QStringLiteral("ape"),
        QStringLiteral("wv"),
    };
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && kSuffixes.contains(name.mid(dot + 1).toLower());
}

void collectAudioFiles(const QString& folder, QStringList& paths)
{
    // Without FollowSymlinks the iterator does not descend into linked folders; Hidden is
    // left out of the filter, so hidden files and folders are skipped. The filter keeps a
    // link to a FIFO or a device, whose reader would wait for ever: only regular files go on.
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileInfo().isFile() && isSupportedAudioFile(path)) {
            paths.append(path);
        }
    }
    std::sort(paths.begin(), paths.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
}

QStringList collectUnnamedEntries(const QString& folder)
{
    QStringList entries;
    walkUnnamedEntries(QFile::encodeName(folder), QByteArray(), 0, entries);
    return entries;
}

} // namespace PlayerMime
