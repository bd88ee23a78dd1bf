// The track store: content-addressed audio and cover files in two-character shard folders,
// the two passes that hash and store a source, covers with their cache and migration, and
// the clean-up of files no row names.

#include "library/LibraryManager.h"

#include "core/Util.h"

#include <algorithm>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QIODevice>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// The unit of both the hashing and the copying pass: memory use stays at about 1 MiB however large
// the source is, and the cancel flag is looked at once per unit.
constexpr qint64 kChunkBytes = 1024 * 1024;
// kShardPattern spells this length out again as {2}, so the two must change together, and files
// already stored would no longer be found under a new length.
constexpr int kShardNameLength = 2;
// SHA-256 has 32 bytes, written as 64 hexadecimal digits. kStoredNamePattern repeats the number.
constexpr int kHashLength = 64;
// kStoredNamePattern repeats this limit. If only this one grew, the clean-up would pass over files
// with the longer extensions.
constexpr int kMaxExtensionLength = 10;
const QString kTemporarySuffix = QStringLiteral(".tmp");
// Audio and cover of one track share the hash and the shard folder; only the infix keeps their
// names apart. The dot belongs to the infix, so an extension is passed without one.
const QString kAudioInfix = QStringLiteral("_audio.");
const QString kCoverInfix = QStringLiteral("_img.");
// encodeJpeg makes every cover this store writes, so this is the one extension for new covers. The
// UPDATE statements in loadCoverImage and migrateLargeCovers hold the same value as a literal.
const QString kCoverExtension = QStringLiteral("jpg");

// The clean-up's view of the store (GUI thread only).
const QRegularExpression kShardPattern(QStringLiteral("^[0-9a-f]{2}$"));
// Group 1 is the hash, which the clean-up compares with the shard folder's name. The optional
// ".tmp" lets it also collect copies that an interrupted storeSource left behind.
const QRegularExpression kStoredNamePattern(
    QStringLiteral("^([0-9a-f]{64})_(?:audio|img)\\.[a-z0-9]{0,10}(?:\\.tmp)?$"));

// A database from another machine or a prepared drive is outside input: a name with a slash
// or ".." would take a path built from it out of the store. Only names this program writes
// pass. Plain loops rather than shared patterns, since the store passes run on any thread.
// Digits and the lower-case letters from "a" to lastLetter, nothing else.
bool isMadeOfDigitsAndLettersTo(const QString& text, char lastLetter)
{
    // An empty text passes, as all_of is true over nothing. Callers that need content test for it
    // themselves: isStoreHash by the length, isWritableStoreExtension by isEmpty.
    return std::all_of(text.cbegin(), text.cend(), [lastLetter](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
               (c >= QLatin1Char('a') && c <= QLatin1Char(lastLetter));
    });
}

// Fits the picture into a square of kCoverMaxPixels and keeps its proportions: one twice the limit
// wide and exactly the limit high comes out at the limit by half the limit. Smaller pictures are
// never enlarged.
QImage scaledToCoverSize(const QImage& image)
{
    const int limit = LibraryManager::kCoverMaxPixels;
    if (image.width() <= limit && image.height() <= limit) {
        return image;
    }
    return image.scaled(limit, limit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// An empty array when the encoder fails.
QByteArray encodeJpeg(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG")) {
        return QByteArray();
    }
    return bytes;
}

// Integer division and 32-bit arithmetic, as the cache's budget was sized for.
int coverCost(const QPixmap& pixmap)
{
    // Roughly the bytes of the pixels: 600 x 600 at 32 bits gives 32 / 8 * 600 * 600 = 1,440,000.
    // A depth below 8 bits divides to 0, which the next line lifts to 1 so that no entry counts as
    // free.
    const int cost = pixmap.depth() / 8 * pixmap.width() * pixmap.height();
    return cost < 2 ? 1 : cost;
}

} // namespace

// Upper-case digits are refused. The hashes made here come from toHex, which writes lower case, so
// one content has one spelling and one file name.
bool LibraryManager::isStoreHash(const QString& hash)
{
    return hash.size() == kHashLength && isMadeOfDigitsAndLettersTo(hash, 'f');
}

// An empty extension passes on purpose: a row without a cover has none and is still a good row.
// The path builders turn the empty case into an empty path.
bool LibraryManager::isStoreExtension(const QString& extension)
{
    return extension.size() <= kMaxExtensionLength && isMadeOfDigitsAndLettersTo(extension, 'z');
}

// The stricter test for names about to be written: a file stored without an extension could not be
// reached again, since getTrackFilePath returns no path for one.
bool LibraryManager::isWritableStoreExtension(const QString& extension)
{
    return !extension.isEmpty() && isStoreExtension(extension);
}

// The check on names read from the database before a path is built from them. The caller passes
// whichever extension it is about to use, or an empty one when only the hash matters.
bool LibraryManager::isStorableRow(int uid, const QString& fileHash, const QString& extension)
{
    if (isStoreHash(fileHash) && isStoreExtension(extension)) {
        return true;
    }
    // Covers are asked for again and again, so a bad row is reported once per uid; the answer
    // stays false on each call.
    if (!m_reportedUids.contains(uid)) {
        m_reportedUids.insert(uid);
        setLastError(QStringLiteral("LibraryManager: track %1 is skipped: its stored file name is not one this "
                                    "library writes (file hash or extension not valid)")
                         .arg(uid),
                     0, LogLevel::Warning);
    }
    return false;
}

// A hash beginning "ab12" belongs in the folder "ab" below the store. An invalid hash gives an
// empty string rather than a path, and the callers must test for it before they append a name.
QString LibraryManager::getShardDirectory(const QString& hash) const
{
    if (!isStoreHash(hash)) {
        return QString();
    }
    return m_trackStorePath + QLatin1Char('/') + hash.left(kShardNameLength);
}

// Builds a path such as "ab/ab12..._audio.flac" below the store and does not look whether the file
// is there. storeSource puts its target together in the same way, so a change to the layout has to
// be made in both.
QString LibraryManager::getTrackFilePath(const QString& fileHash, const QString& extension) const
{
    if (fileHash.isEmpty() || extension.isEmpty() || !isStoreExtension(extension)) {
        return QString();
    }
    const QString shard = getShardDirectory(fileHash);
    return shard.isEmpty() ? QString() : shard + QLatin1Char('/') + fileHash + kAudioInfix + extension;
}

// The hash is that of the audio file, not of the picture. A new cover with the same extension
// therefore lands on the old one's name and replaces it.
QString LibraryManager::getCoverFilePath(const QString& fileHash, const QString& coverExtension) const
{
    if (fileHash.isEmpty() || coverExtension.isEmpty() || !isStoreExtension(coverExtension)) {
        return QString();
    }
    const QString shard = getShardDirectory(fileHash);
    return shard.isEmpty() ? QString() : shard + QLatin1Char('/') + fileHash + kCoverInfix + coverExtension;
}

// The hash comes from the row but the extension from the caller, so the row is checked with an
// empty extension and getTrackFilePath judges the caller's.
QString LibraryManager::getTrackFilePathForUid(int uid, const QString& extension)
{
    if (!m_isOpen) {
        return QString();
    }
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT file_hash FROM tracks WHERE uid = ? LIMIT 1"));
    query.addBindValue(uid);
    if (!query.exec() || !query.next()) {
        return QString();
    }
    const QString fileHash = query.value(0).toString();
    if (!isStorableRow(uid, fileHash, QString())) {
        return QString();
    }
    return getTrackFilePath(fileHash, extension);
}

// Goes by cover_extension alone: has_cover is not read and the file is not looked for. A row
// without a cover extension gives an empty path.
QString LibraryManager::getCoverPathForTrack(int uid)
{
    if (!m_isOpen) {
        return QString();
    }
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT file_hash, cover_extension FROM tracks WHERE uid = ? LIMIT 1"));
    query.addBindValue(uid);
    if (!query.exec() || !query.next()) {
        return QString();
    }
    const QString fileHash = query.value(0).toString();
    const QString coverExtension = query.value(1).toString();
    if (!isStorableRow(uid, fileHash, coverExtension)) {
        return QString();
    }
    return getCoverFilePath(fileHash, coverExtension);
}

// Gives an empty string when the file cannot be opened, which isStoreHash refuses as a name.
QString LibraryManager::computeFileHash(const QString& filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk;
    // The loop ends at the first empty read; adding that empty chunk leaves the hash as it was.
    do {
        chunk = file.read(kChunkBytes);
        hash.addData(chunk);
    } while (!chunk.isEmpty());
    return QString::fromLatin1(hash.result().toHex());
}

// The first pass. It reads byteCount bytes from the device's current position, so the caller opens
// the device and takes the size beforehand. Only the outcome Hashed comes with a hash; after a
// cancelled or failed read it stays empty. A source of zero bytes skips the loop and gets the hash
// of empty content.
LibraryManager::SourceHash LibraryManager::hashSource(QIODevice* device, qint64 byteCount,
                                                      const std::atomic_bool* cancel)
{
    SourceHash result;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // No larger than needed: a 300-byte source gets 300 bytes, one of 5 MiB gets 1 MiB, and an
    // empty one gets 1 byte. It can stay uninitialized because only the readCount bytes just
    // filled are used.
    QByteArray chunk(static_cast<int>(std::min(kChunkBytes, std::max<qint64>(byteCount, 1))), Qt::Uninitialized);
    qint64 remaining = byteCount;
    while (remaining > 0) {
        // Asked before each chunk, so a cancel takes effect after at most one more read. Callers
        // that cannot be cancelled pass null.
        if (cancel != nullptr && cancel->load()) {
            result.outcome = HashOutcome::Cancelled;
            return result;
        }
        // A read that ends before the announced size is a failure, not the end of the file:
        // a truncated hash would name the file by only part of its content.
        const qint64 readCount = device->read(chunk.data(), std::min<qint64>(remaining, chunk.size()));
        // Zero has to stop the loop as well as -1: remaining would not fall and the loop would
        // never end.
        if (readCount <= 0) {
            result.outcome = HashOutcome::ReadFailed;
            return result;
        }
        hash.addData(QByteArrayView(chunk.constData(), readCount));
        // A short read is fine as long as it brings something: 2.5 MiB may arrive as 1, 1 and 0.5
        // MiB or in smaller pieces.
        remaining -= readCount;
        result.byteCount += readCount;
    }
    result.hash = QString::fromLatin1(hash.result().toHex());
    result.outcome = HashOutcome::Hashed;
    return result;
}

// The second pass: copies the source into a temporary file, hashes it again on the way and gives
// it its final name only when the hash is the expected one. The device must be open and back at
// the start of the content. The store root is an argument and neither the database nor a field is
// used; adding the row is left to the caller.
LibraryManager::StoreOutcome LibraryManager::storeSource(QIODevice* device, qint64 byteCount,
                                                         const QString& storeRoot, const QString& expectedHash,
                                                         const QString& extension, const std::atomic_bool* cancel)
{
    // The callers check both names first; a store never holds a name its readers refuse.
    if (!isStoreHash(expectedHash) || !isWritableStoreExtension(extension) || storeRoot.isEmpty()) {
        return StoreOutcome::CannotCreateFile;
    }
    const QString shard = storeRoot + QLatin1Char('/') + expectedHash.left(kShardNameLength);
    // mkpath also succeeds when the folder is already there, so no check is needed first.
    if (!QDir().mkpath(shard)) {
        return StoreOutcome::CannotCreateFolder;
    }
    const QString target = shard + QLatin1Char('/') + expectedHash + kAudioInfix + extension;
    // Identical content is stored once; a file left by a removed track serves again.
    if (QFileInfo::exists(target)) {
        // The name stands for the content, so the device is not read at all in this case.
        return StoreOutcome::AlreadyThere;
    }
    // Lies beside the target so that the rename stays within one folder and a half-written copy
    // never carries the final name. Truncate clears what an interrupted run left under the same
    // name.
    QFile temporary(target + kTemporarySuffix);
    if (!temporary.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return StoreOutcome::CannotCreateFile;
    }
    // Each exit while the temporary file is open goes through here, so no partial copy is left.
    // The later exits close and remove it themselves.
    const auto fail = [&temporary](StoreOutcome outcome) {
        temporary.close();
        temporary.remove();
        return outcome;
    };

    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(static_cast<int>(std::min(kChunkBytes, std::max<qint64>(byteCount, 1))), Qt::Uninitialized);
    qint64 remaining = byteCount;
    while (remaining > 0) {
        if (cancel != nullptr && cancel->load()) {
            return fail(StoreOutcome::Cancelled);
        }
        const qint64 readCount = device->read(chunk.data(), std::min<qint64>(remaining, chunk.size()));
        if (readCount <= 0) {
            return fail(StoreOutcome::ReadFailed);
        }
        // The very bytes that are written next are hashed, so the comparison after the loop speaks
        // for the copy and not only for the source.
        hash.addData(QByteArrayView(chunk.constData(), readCount));
        if (temporary.write(chunk.constData(), readCount) != readCount) {
            return fail(StoreOutcome::WriteFailed);
        }
        remaining -= readCount;
    }
    // The name promises this content: a source rewritten between the passes is not stored.
    if (QString::fromLatin1(hash.result().toHex()) != expectedHash) {
        return fail(StoreOutcome::Changed);
    }
    // write() may only have filled QFile's buffer; a full disk can show up no earlier than here.
    if (!temporary.flush()) {
        return fail(StoreOutcome::WriteFailed);
    }
    temporary.close();
    // close() returns nothing, so a failure in it can be read only from error().
    if (temporary.error() != QFileDevice::NoError) {
        temporary.remove();
        return StoreOutcome::WriteFailed;
    }
    // The other writer (the import beside this one) may have stored the same content.
    if (QFileInfo::exists(target)) {
        temporary.remove();
        return StoreOutcome::AlreadyThere;
    }
    // QFile::rename does not overwrite. If the other writer creates the target after the check
    // above, the rename fails, and the target's presence then counts as success because its name
    // promises the same content.
    if (!temporary.rename(target)) {
        temporary.remove();
        return QFileInfo::exists(target) ? StoreOutcome::AlreadyThere : StoreOutcome::CommitFailed;
    }
    return StoreOutcome::Stored;
}

// Imports one file: hash, duplicate check, copy into the store, then the row. The file comes
// before the row so that a row is not added for audio that failed to be stored. Each early return
// leaves its reason in result.error, and imported is set only once the row exists.
LibraryManager::AddTrackResult LibraryManager::addTrack(const QString& sourceFilePath)
{
    AddTrackResult result;
    if (!m_isOpen && !open()) {
        result.error = QStringLiteral("Failed to open library");
        return result;
    }
    const QFileInfo info(sourceFilePath);
    if (!info.exists()) {
        result.error = QStringLiteral("Source file does not exist: ") + sourceFilePath;
        return result;
    }
    // The store accepts lower-case names only, so "Song.MP3" is stored with "mp3". A name without
    // a suffix gives an empty extension and is refused.
    const QString extension = info.suffix().toLower();
    if (!isWritableStoreExtension(extension)) {
        result.error = QStringLiteral("Unsupported file name extension: ") + sourceFilePath;
        return result;
    }
    // One size serves both passes. A file that shrinks in between runs out of bytes early and ends
    // as ReadFailed.
    const qint64 byteCount = info.size();

    // The file is read twice, first for its hash and the duplicate check, then for the copy,
    // so a file larger than the free memory is stored like any other.
    QFile source(sourceFilePath);
    if (!source.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("Failed to open source file: ") + sourceFilePath;
        return result;
    }
    const SourceHash hashed = hashSource(&source, byteCount);
    source.close();
    if (hashed.outcome != HashOutcome::Hashed) {
        result.error = QStringLiteral("Failed to read source file: ") + sourceFilePath;
        return result;
    }

    // The lookup goes by content, so a renamed copy is still a duplicate. It answers 0 for no
    // match, hence the test for a positive uid.
    const int existingUid = findTrackBySourceHash(hashed.hash);
    if (existingUid > 0) {
        // A duplicate carries an error text too, so callers have to look at this flag to tell it
        // from a failure.
        result.duplicate = true;
        result.duplicateUid = existingUid;
        result.error = QStringLiteral("File already exists in library");
        return result;
    }

    // Opening anew puts the position back to the start, which the second pass relies on.
    if (!source.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("Failed to open source file: ") + sourceFilePath;
        return result;
    }
    const StoreOutcome stored = storeSource(&source, byteCount, m_trackStorePath, hashed.hash, extension);
    source.close();
    const QString target = getTrackFilePath(hashed.hash, extension);
    switch (stored) {
    // A file that is already there still needs its row: the lookup above found no track with this
    // content.
    case StoreOutcome::Stored:
    case StoreOutcome::AlreadyThere:
        break;
    case StoreOutcome::ReadFailed:
        result.error = QStringLiteral("Failed to read source file: ") + sourceFilePath;
        return result;
    case StoreOutcome::Changed:
        result.error = QStringLiteral("Source file changed while it was read: ") + sourceFilePath;
        return result;
    case StoreOutcome::CannotCreateFolder:
        result.error = QStringLiteral("Failed to create track shard directory: ") + getShardDirectory(hashed.hash);
        return result;
    case StoreOutcome::CannotCreateFile:
        result.error = QStringLiteral("Failed to create library file: ") + target + kTemporarySuffix;
        return result;
    case StoreOutcome::WriteFailed:
        result.error = QStringLiteral("Failed to write file to library: ") + target + kTemporarySuffix;
        return result;
    // Cancelled needs a cancel flag, and this call hands none over.
    case StoreOutcome::CommitFailed:
    case StoreOutcome::Cancelled:
        result.error = QStringLiteral("Failed to commit file to library: ") + target;
        return result;
    }

    // Only what the file itself tells is stored here. Title, artist, duration and the like come
    // later through updateTrackMetadata, and the cover through setTrackCover.
    QSqlQuery insert(m_db);
    insert.prepare(QStringLiteral("INSERT INTO tracks (file_name, source_path, extension, date_added, file_size, "
                                  "source_hash, file_hash) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    insert.addBindValue(info.fileName());
    insert.addBindValue(sourceFilePath);
    insert.addBindValue(extension);
    insert.addBindValue(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    insert.addBindValue(hashed.byteCount);
    // The same hash goes in twice: source_hash serves the duplicate check, file_hash names the
    // stored files.
    insert.addBindValue(hashed.hash);
    insert.addBindValue(hashed.hash);
    if (!insert.exec()) {
        // The stored file stays behind without a row. A later import of the same content finds it
        // as AlreadyThere; otherwise cleanUpTrackStore removes it.
        result.error = QStringLiteral("Failed to insert track: ") + insert.lastError().text();
        return result;
    }
    result.uid = insert.lastInsertId().toInt();
    result.imported = true;
    emit trackImported(result.uid);
    return result;
}

// Gives one result per path in the order of the paths, and a file that fails does not stop the
// ones after it. An empty list for a non-empty input means the library could not be opened.
QList<LibraryManager::AddTrackResult> LibraryManager::addTracks(const QStringList& sourceFilePaths)
{
    QList<AddTrackResult> results;
    // Has to come before beginTransaction, which does nothing while the library is closed.
    if (!ensureOpen()) {
        return results;
    }
    // One transaction around the whole batch spares SQLite a commit to disk for each row.
    beginTransaction();
    for (const QString& path : sourceFilePaths) {
        results.append(addTrack(path));
    }
    commitTransaction();
    return results;
}

// The cache owns the copy made here and deletes it on eviction, or at once when its cost exceeds
// the whole budget. Nobody may keep the pointer.
void LibraryManager::insertCover(int uid, const QPixmap& pixmap)
{
    m_coverCache.insert(uid, new QPixmap(pixmap), coverCost(pixmap));
}

bool LibraryManager::writeCoverFile(const QString& path, const QByteArray& jpeg)
{
    // The earlier cover stays whole until the new one is complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    if (file.write(jpeg) != jpeg.size()) {
        file.cancelWriting();
        return false;
    }
    return Util::commitInFull(file);
}

// Decodes, shrinks and encodes the picture before anything stored is touched, so data that is no
// picture leaves the present cover as it was. The new file is written first, then an old one under
// another extension is removed, then the row is updated.
bool LibraryManager::setTrackCover(int uid, const QByteArray& imageData)
{
    if (!m_isOpen || imageData.isEmpty()) {
        return false;
    }
    QBuffer buffer;
    buffer.setData(imageData);
    buffer.open(QIODevice::ReadOnly);
    // Qt's reader refuses pictures beyond its allocation limit instead of allocating them.
    QImageReader reader(&buffer);
    const QImage image = reader.read();
    if (image.isNull()) {
        return false;
    }
    const QByteArray jpeg = encodeJpeg(scaledToCoverSize(image));
    if (jpeg.isEmpty()) {
        return false;
    }

    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT file_hash, has_cover, cover_extension FROM tracks WHERE uid = ? LIMIT 1"));
    query.addBindValue(uid);
    if (!query.exec() || !query.next()) {
        return false;
    }
    const QString fileHash = query.value(0).toString();
    const bool hadCover = query.value(1).toInt() != 0;
    const QString oldExtension = query.value(2).toString();
    query.finish();
    // The old extension is checked too, since a path to delete is built from it further down. For
    // a track without a cover it is empty and passes.
    if (fileHash.isEmpty() || !isStorableRow(uid, fileHash, oldExtension)) {
        return false;
    }
    // The result is not needed: without the folder, writeCoverFile fails to open its file.
    QDir().mkpath(getShardDirectory(fileHash));
    const QString target = getCoverFilePath(fileHash, kCoverExtension);
    if (target.isEmpty() || !writeCoverFile(target, jpeg)) {
        return false;
    }
    // With the same extension the write has already replaced the old file, and removing it here
    // would delete the new cover.
    if (hadCover && !oldExtension.isEmpty() && oldExtension != kCoverExtension) {
        QFile::remove(getCoverFilePath(fileHash, oldExtension));
    }
    QSqlQuery update(m_db);
    update.prepare(QStringLiteral("UPDATE tracks SET has_cover = 1, cover_extension = ? WHERE uid = ?"));
    update.addBindValue(kCoverExtension);
    update.addBindValue(uid);
    update.exec();
    // Otherwise loadCoverImage would go on serving the old picture from the cache.
    m_coverCache.remove(uid);
    return true;
}

// Serves from the cache first and goes to the row and the file only on a miss. A null pixmap
// stands for every case without a usable picture; those are not cached, so the next call tries
// again.
QPixmap LibraryManager::loadCoverImage(int uid)
{
    if (uid <= 0 || !m_isOpen) {
        return QPixmap();
    }
    if (const QPixmap* cached = m_coverCache.object(uid)) {
        // A copy, because the cache may delete its own object at the next insert.
        return *cached;
    }
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT file_hash, cover_extension, has_cover FROM tracks WHERE uid = ? LIMIT 1"));
    query.addBindValue(uid);
    if (!query.exec() || !query.next()) {
        return QPixmap();
    }
    const QString fileHash = query.value(0).toString();
    const QString coverExtension = query.value(1).toString();
    const bool hasCover = query.value(2).toInt() != 0;
    query.finish();
    if (!hasCover || fileHash.isEmpty() || !isStorableRow(uid, fileHash, coverExtension)) {
        return QPixmap();
    }
    const QString path = getCoverFilePath(fileHash, coverExtension);
    if (path.isEmpty()) {
        return QPixmap();
    }
    QImage image = QImageReader(path).read();
    if (image.isNull()) {
        return QPixmap();
    }
    if (image.width() > kCoverMaxPixels || image.height() > kCoverMaxPixels) {
        // A cover from before covers were kept small: the file is brought in line on the way.
        image = scaledToCoverSize(image);
        const QByteArray jpeg = encodeJpeg(image);
        // The order of the conditions matters: the old file goes only after the new one is
        // written, and only if its name differs. If encoding or writing fails, the file and row
        // stay and the scaled picture is still shown.
        if (!jpeg.isEmpty() && writeCoverFile(getCoverFilePath(fileHash, kCoverExtension), jpeg) &&
            coverExtension != kCoverExtension) {
            QFile::remove(path);
            QSqlQuery update(m_db);
            update.prepare(QStringLiteral("UPDATE tracks SET cover_extension = 'jpg' WHERE uid = ?"));
            update.addBindValue(uid);
            update.exec();
        }
    }
    const QPixmap pixmap = QPixmap::fromImage(image);
    insertCover(uid, pixmap);
    return pixmap;
}

// Brings all oversized covers in line in one pass, where loadCoverImage does so one by one. A
// second run passes over the covers already rewritten, and one that failed is tried again. It
// tests the connection itself rather than m_isOpen, so it does not depend on that flag.
void LibraryManager::migrateLargeCovers()
{
    if (m_trackStorePath.isEmpty() || !m_db.isOpen()) {
        return;
    }
    struct CoverRow {
        int uid;
        QString fileHash;
        QString coverExtension;
    };
    // The rows are gathered first and the query ends with its block, so no SELECT on tracks is
    // still open when the loop updates the same table.
    QList<CoverRow> rows;
    {
        QSqlQuery query(m_db);
        if (!query.exec(QStringLiteral("SELECT uid, file_hash, cover_extension FROM tracks WHERE has_cover = 1"))) {
            return;
        }
        while (query.next()) {
            rows.append({query.value(0).toInt(), query.value(1).toString(), query.value(2).toString()});
        }
    }
    int migratedCount = 0;
    for (const CoverRow& row : rows) {
        if (row.fileHash.isEmpty() || row.coverExtension.isEmpty() ||
            !isStorableRow(row.uid, row.fileHash, row.coverExtension)) {
            continue;
        }
        const QString path = getCoverFilePath(row.fileHash, row.coverExtension);
        QImageReader header(path);
        // Asks for the size without decoding the picture, which keeps the pass quick when most
        // covers are small. A missing or unreadable file gives an invalid size and is skipped.
        const QSize size = header.size();
        if (!size.isValid() || (size.width() <= kCoverMaxPixels && size.height() <= kCoverMaxPixels)) {
            continue;
        }
        const QImage image = header.read();
        if (image.isNull()) {
            continue;
        }
        const QByteArray jpeg = encodeJpeg(scaledToCoverSize(image));
        if (jpeg.isEmpty() || !writeCoverFile(getCoverFilePath(row.fileHash, kCoverExtension), jpeg)) {
            continue;
        }
        // With "jpg" already in the row, the write replaced the file in place and neither the
        // removal nor the update is needed.
        if (row.coverExtension != kCoverExtension) {
            QFile::remove(path);
            QSqlQuery update(m_db);
            update.prepare(QStringLiteral("UPDATE tracks SET cover_extension = 'jpg' WHERE uid = ?"));
            update.addBindValue(row.uid);
            update.exec();
        }
        m_coverCache.remove(row.uid);
        ++migratedCount;
    }
    if (migratedCount > 0) {
        qInfo().noquote() << QStringLiteral("LibraryManager: migrated %1 oversized cover image(s) to %2px JPEG")
                                 .arg(migratedCount)
                                 .arg(kCoverMaxPixels);
    }
}

// Collects the file names that the rows still use, then deletes stored files outside that set. The
// counts are zeroed first, so a refused run reports nothing removed. True means the pass ran
// through; a file that could not be deleted is only left out of the counts.
bool LibraryManager::cleanUpTrackStore(int* removedFileCount, qint64* freedBytes)
{
    if (removedFileCount != nullptr) {
        *removedFileCount = 0;
    }
    if (freedBytes != nullptr) {
        *freedBytes = 0;
    }
    if (!m_isOpen || m_trackStorePath.isEmpty()) {
        return false;
    }
    // An import stores a file before it adds the row, so its newest file, or its temporary one,
    // would look unreferenced and be deleted.
    if (m_isImportRunning) {
        setLastError(methodName(Q_FUNC_INFO) +
                         QStringLiteral(": Refusing to clean up the track store while an import is running."),
                     0, LogLevel::Warning);
        return false;
    }

    // Holds bare names without the shard folder; the hash at the start of the name already settles
    // the folder.
    QSet<QString> referenced;
    {
        QSqlQuery query(m_db);
        if (!query.exec(QStringLiteral("SELECT uid, file_hash, extension, cover_extension FROM tracks"))) {
            // Without the rows every file would look unreferenced.
            return false;
        }
        while (query.next()) {
            const int uid = query.value(0).toInt();
            const QString fileHash = query.value(1).toString();
            const QString extension = query.value(2).toString();
            const QString coverExtension = query.value(3).toString();
            if (fileHash.isEmpty()) {
                continue;
            }
            // A bad cover name must not cost the track its audio file, nor the reverse.
            if (!extension.isEmpty() && isStorableRow(uid, fileHash, extension)) {
                referenced.insert(fileHash + kAudioInfix + extension);
            }
            if (!coverExtension.isEmpty() && isStorableRow(uid, fileHash, coverExtension)) {
                referenced.insert(fileHash + kCoverInfix + coverExtension);
            }
        }
        // A damaged page ends the rows early: every file of the rows after it would look
        // unreferenced and be deleted.
        if (query.lastError().isValid()) {
            setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Failed to read the tracks: ") +
                             query.lastError().text(),
                         0, LogLevel::Warning);
            return false;
        }
    }

    const QDir store(m_trackStorePath);
    // Without a store folder there is nothing to clean, which counts as success.
    if (!store.exists()) {
        return true;
    }
    int removedCount = 0;
    qint64 removedBytes = 0;
    // Only what this store writes is touched: real shard folders named by two hexadecimal
    // digits, and in them regular files named by a hash of that shard. A folder or link
    // someone else put there (a link to a folder outside, a "CD" folder, notes) stays.
    const QFileInfoList shards = store.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& shardInfo : shards) {
        if (shardInfo.isSymLink() || !kShardPattern.match(shardInfo.fileName()).hasMatch()) {
            continue;
        }
        QDir shard(shardInfo.filePath());
        const QFileInfoList files = shard.entryInfoList(QDir::Files | QDir::NoSymLinks);
        for (const QFileInfo& file : files) {
            const QString name = file.fileName();
            const QRegularExpressionMatch match = kStoredNamePattern.match(name);
            // In the folder "ab", an "ab..._audio.mp3" that a row names stays, while the same name
            // with ".tmp" is in no row and goes. A file whose hash begins with "cd" is in the
            // wrong shard and is left alone.
            if (file.isSymLink() || !file.isFile() || !match.hasMatch() ||
                !match.capturedView(1).startsWith(shardInfo.fileName()) || referenced.contains(name)) {
                continue;
            }
            // Taken before the removal, while the file is still there to be measured.
            const qint64 size = file.size();
            if (QFile::remove(file.filePath())) {
                ++removedCount;
                removedBytes += size;
            }
        }
        // Hidden and system entries count as well, though the file list above does not show hidden
        // ones, so a folder that still holds something of someone else's is kept.
        if (shard.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            store.rmdir(shardInfo.fileName());
        }
    }
    if (removedFileCount != nullptr) {
        *removedFileCount = removedCount;
    }
    if (freedBytes != nullptr) {
        *freedBytes = removedBytes;
    }
    return true;
}
