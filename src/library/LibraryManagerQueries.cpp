// Track and tag records and every query and update on them. Values are always bound, so a
// tag name or a comment with quotes or SQL is stored as typed.

#include "library/LibraryManager.h"

#include <limits>

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// The 22 columns in the order trackFromRow reads them.
const QString kTrackColumns = QStringLiteral(
    "t.uid, t.file_name, t.source_path, t.extension, t.title, t.artist, t.album, t.duration, t.has_cover, "
    "t.cover_extension, t.volume, t.date_added, t.file_size, t.sample_rate, t.channels, t.bit_depth, t.codec, "
    "t.source_hash, t.file_hash, t.comment, t.silence_start_end, t.silence_end_start");
constexpr int kTrackColumnCount = 22;

LibraryTrack trackFromRow(const QSqlQuery& query)
{
    LibraryTrack track;
    track.uid = query.value(0).toInt();
    track.fileName = query.value(1).toString();
    track.sourcePath = query.value(2).toString();
    track.extension = query.value(3).toString();
    track.title = query.value(4).toString();
    track.artist = query.value(5).toString();
    track.album = query.value(6).toString();
    track.duration = query.value(7).toDouble();
    track.hasCover = query.value(8).toInt() != 0;
    track.coverExtension = query.value(9).toString();
    track.volume = query.value(10).toDouble();
    track.dateAdded = query.value(11).toString();
    track.fileSize = query.value(12).toLongLong();
    track.sampleRate = query.value(13).toInt();
    track.channels = query.value(14).toInt();
    track.bitDepth = query.value(15).toInt();
    track.codec = query.value(16).toString();
    track.sourceHash = query.value(17).toString();
    track.fileHash = query.value(18).toString();
    track.comment = query.value(19).toString();
    track.silenceStartEnd = query.value(20).toDouble();
    track.silenceEndStart = query.value(21).toDouble();
    return track;
}

} // namespace

LibraryTrack LibraryManager::getTrack(int uid)
{
    if (!m_isOpen) {
        return LibraryTrack();
    }
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT %1 FROM tracks t WHERE t.uid = ?").arg(kTrackColumns));
    query.addBindValue(uid);
    if (!query.exec() || !query.next()) {
        return LibraryTrack();
    }
    LibraryTrack track = trackFromRow(query);
    query.finish();
    track.tags = getTrackTags(uid);
    return track;
}

// One statement for the whole table: a query per track for its tags made the load of a
// large library take seconds. SQLite 3.40's group_concat cannot order its values and a tag
// name may hold a comma, so the joined rows come sorted and are folded here.
QList<LibraryTrack> LibraryManager::getAllTracks()
{
    QList<LibraryTrack> tracks;
    if (!m_isOpen) {
        return tracks;
    }
    // One allocation for the records instead of a list regrown as it fills.
    tracks.reserve(getTrackCount());
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT %1, g.name FROM tracks t "
                                   "LEFT JOIN track_tags tt ON tt.track_uid = t.uid "
                                   "LEFT JOIN tags g ON g.uid = tt.tag_uid "
                                   "ORDER BY t.uid, g.name COLLATE NOCASE")
                        .arg(kTrackColumns))) {
        return tracks;
    }
    qint64 skippedUid = 0;
    while (query.next()) {
        // Only a hand-edited database holds a uid beyond an int; cut to an int it would name
        // another track and fold into it.
        const qint64 storedUid = query.value(0).toLongLong();
        if (storedUid < std::numeric_limits<int>::min() || storedUid > std::numeric_limits<int>::max()) {
            if (storedUid != skippedUid) {
                skippedUid = storedUid;
                qWarning().noquote() << QStringLiteral("Track uid %1 is out of range; the track is left out.")
                                            .arg(storedUid);
            }
            continue;
        }
        const int uid = int(storedUid);
        if (tracks.isEmpty() || tracks.constLast().uid != uid) {
            tracks.append(trackFromRow(query));
        }
        const QVariant tagName = query.value(kTrackColumnCount);
        if (!tagName.isNull()) {
            tracks.last().tags.append(tagName.toString());
        }
    }
    return tracks;
}

QStringList LibraryManager::getTrackTags(int uid)
{
    QStringList names;
    if (!m_isOpen) {
        return names;
    }
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT t.name FROM tags t JOIN track_tags tt ON tt.tag_uid = t.uid "
                                 "WHERE tt.track_uid = ? ORDER BY t.name COLLATE NOCASE"));
    query.addBindValue(uid);
    if (!query.exec()) {
        return names;
    }
    while (query.next()) {
        names.append(query.value(0).toString());
    }
    return names;
}

int LibraryManager::getTrackCount()
{
    if (!m_isOpen) {
        return 0;
    }
    QSqlQuery query(m_db);
    if (query.exec(QStringLiteral("SELECT COUNT(*) FROM tracks")) && query.next()) {
        return query.value(0).toInt();
    }
    return 0;
}

qint64 LibraryManager::getTotalFileSize()
{
    if (!m_isOpen) {
        return 0;
    }
    QSqlQuery query(m_db);
    // SUM over no rows is NULL, which reads as 0.
    if (query.exec(QStringLiteral("SELECT SUM(file_size) FROM tracks")) && query.next()) {
        return query.value(0).toLongLong();
    }
    return 0;
}

int LibraryManager::findTrackBySourceHash(const QString& sourceHash)
{
    if (!m_isOpen || sourceHash.isEmpty()) {
        return 0;
    }
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT uid FROM tracks WHERE source_hash = ? LIMIT 1"));
    query.addBindValue(sourceHash);
    if (query.exec() && query.next()) {
        return query.value(0).toInt();
    }
    return 0;
}

bool LibraryManager::updateTrackMetadata(int uid, const QString& title, const QString& artist, const QString& album,
                                         double duration, int sampleRate, int channels, int bitDepth,
                                         const QString& codec)
{
    if (!m_isOpen) {
        return false;
    }
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE tracks SET title = ?, artist = ?, album = ?, duration = ?, "
                                 "sample_rate = ?, channels = ?, bit_depth = ?, codec = ? WHERE uid = ?"));
    for (const QVariant& value : {QVariant(title), QVariant(artist), QVariant(album), QVariant(duration),
                                  QVariant(sampleRate), QVariant(channels), QVariant(bitDepth), QVariant(codec),
                                  QVariant(uid)}) {
        query.addBindValue(value);
    }
    if (!query.exec()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Failed to update metadata: ") +
                         query.lastError().text(),
                     0, LogLevel::Critical);
        return false;
    }
    emit trackMetadataUpdated(uid);
    return true;
}

bool LibraryManager::updateTrackComment(int uid, const QString& comment)
{
    if (!m_isOpen) {
        return false;
    }
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE tracks SET comment = ? WHERE uid = ?"));
    query.addBindValue(comment);
    query.addBindValue(uid);
    if (!query.exec()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Failed to update comment: ") +
                         query.lastError().text(),
                     0, LogLevel::Critical);
        return false;
    }
    emit trackMetadataUpdated(uid);
    return true;
}

bool LibraryManager::updateSilenceData(int uid, double silenceStartEnd, double silenceEndStart)
{
    if (!m_isOpen) {
        return false;
    }
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE tracks SET silence_start_end = ?, silence_end_start = ? WHERE uid = ?"));
    query.addBindValue(silenceStartEnd);
    query.addBindValue(silenceEndStart);
    query.addBindValue(uid);
    if (!query.exec()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Failed to update silence data: ") +
                         query.lastError().text(),
                     0, LogLevel::Critical);
        return false;
    }
    return true;
}

bool LibraryManager::setTrackVolume(int uid, double volume)
{
    if (!m_isOpen) {
        return false;
    }
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE tracks SET volume = ? WHERE uid = ?"));
    query.addBindValue(volume);
    query.addBindValue(uid);
    return query.exec();
}

bool LibraryManager::removeTrack(int uid, bool* isRefused)
{
    if (isRefused) {
        *isRefused = false;
    }
    if (!m_isOpen) {
        return false;
    }
    // The delete alone tells a track that is not there (no row changed) from a statement the
    // database refused; a lookup before it cost a second busy wait and took a refused read
    // for a missing track. The track's tag links go with it through the declared cascade
    // (foreign keys are on).
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("DELETE FROM tracks WHERE uid = ?"));
    query.addBindValue(uid);
    if (!query.exec()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Failed to delete track: ") +
                         query.lastError().text(),
                     0, LogLevel::Critical);
        if (isRefused) {
            *isRefused = true;
        }
        return false;
    }
    if (query.numRowsAffected() < 1) {
        return false;
    }
    m_coverCache.remove(uid);
    emit trackRemoved(uid);
    return true;
}

bool LibraryManager::resetTrackUidCounter()
{
    if (!m_isOpen) {
        return false;
    }
    if (getTrackCount() >= 1) {
        setLastError(methodName(Q_FUNC_INFO) +
                         QStringLiteral(": Refusing to reset tracks UID counter: table is not empty."),
                     0, LogLevel::Warning);
        return false;
    }
    QSqlQuery query(m_db);
    query.exec(QStringLiteral("DELETE FROM sqlite_sequence WHERE name = 'tracks'"));
    return true;
}

QList<LibraryTag> LibraryManager::getAllTags()
{
    QList<LibraryTag> tags;
    if (!m_isOpen) {
        return tags;
    }
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("SELECT uid, name FROM tags ORDER BY name COLLATE NOCASE"))) {
        return tags;
    }
    while (query.next()) {
        tags.append({query.value(0).toInt(), query.value(1).toString()});
    }
    return tags;
}

int LibraryManager::addTag(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (!m_isOpen || trimmed.isEmpty()) {
        return -1;
    }
    QSqlQuery insert(m_db);
    insert.prepare(QStringLiteral("INSERT OR IGNORE INTO tags (name) VALUES (?)"));
    insert.addBindValue(trimmed);
    if (!insert.exec()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Failed to add tag: ") + insert.lastError().text(), 0,
                     LogLevel::Critical);
        return -1;
    }
    // The driver's last insert id would be the previous insert's after an ignored one, so
    // only a statement that inserted a row may use it.
    if (insert.numRowsAffected() > 0) {
        return insert.lastInsertId().toInt();
    }
    QSqlQuery select(m_db);
    select.prepare(QStringLiteral("SELECT uid FROM tags WHERE name = ?"));
    select.addBindValue(trimmed);
    if (select.exec() && select.next()) {
        return select.value(0).toInt();
    }
    return -1;
}

bool LibraryManager::deleteTag(int tagUid)
{
    if (!m_isOpen) {
        return false;
    }
    // All or nothing: a tag whose row stays must keep its links on every track. A savepoint
    // rather than a transaction, since the caller may already be inside one.
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("SAVEPOINT delete_tag"))) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Failed to delete tag: ") + query.lastError().text(), 0,
                     LogLevel::Critical);
        return false;
    }
    query.prepare(QStringLiteral("DELETE FROM track_tags WHERE tag_uid = ?"));
    query.addBindValue(tagUid);
    bool deleted = query.exec();
    if (deleted) {
        query.prepare(QStringLiteral("DELETE FROM tags WHERE uid = ?"));
        query.addBindValue(tagUid);
        deleted = query.exec();
    }
    if (deleted && query.exec(QStringLiteral("RELEASE SAVEPOINT delete_tag"))) {
        return true;
    }
    setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Failed to delete tag: ") + query.lastError().text(), 0,
                 LogLevel::Critical);
    QSqlQuery undo(m_db);
    undo.exec(QStringLiteral("ROLLBACK TO SAVEPOINT delete_tag"));
    undo.exec(QStringLiteral("RELEASE SAVEPOINT delete_tag"));
    return false;
}

bool LibraryManager::setTrackTags(int uid, const QList<int>& tagUids)
{
    if (!m_isOpen) {
        return false;
    }
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("DELETE FROM track_tags WHERE track_uid = ?"));
    query.addBindValue(uid);
    if (!query.exec()) {
        return false;
    }
    // A uid listed twice fails the primary key the second time and is stored once.
    query.prepare(QStringLiteral("INSERT INTO track_tags (track_uid, tag_uid) VALUES (?, ?)"));
    for (const int tagUid : tagUids) {
        query.addBindValue(uid);
        query.addBindValue(tagUid);
        query.exec();
    }
    emit trackMetadataUpdated(uid);
    return true;
}

void LibraryManager::beginTransaction()
{
    if (m_isOpen) {
        m_db.transaction();
    }
}

bool LibraryManager::commitTransaction()
{
    if (!m_isOpen) {
        return true;
    }
    if (m_db.commit()) {
        return true;
    }
    setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Failed to commit: ") + m_db.lastError().text(), 0,
                 LogLevel::Critical);
    m_db.rollback();
    return false;
}

void LibraryManager::rollbackTransaction()
{
    if (m_isOpen) {
        m_db.rollback();
    }
}
