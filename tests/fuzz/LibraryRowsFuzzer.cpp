// Rows of a library database from elsewhere (another machine, a prepared external drive): the
// names the store's paths are built from. Each input becomes one track row, whose file hash,
// extension and cover extension are the input's pieces; the library then reads, covers,
// migrates and cleans up as it would. No path it answers may leave the store, and nothing
// outside the store may appear or go. Covers are set but not loaded: showing one needs a
// pixmap, which needs a GUI application, and the paths are the same.

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "FuzzSupport.h"
#include "library/LibraryManager.h"

namespace {

const QByteArray kVictimBytes = "the operator's own file";

QStringList listingOutsideStore(const QString& root, const QString& store)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path != store && !path.startsWith(store + QLatin1Char('/'))) {
            entries.append(path);
        }
    }
    entries.sort();
    return entries;
}

bool isInsideStore(const QString& path, const QString& store)
{
    return path.isEmpty() || (QDir::cleanPath(path) == path && path.startsWith(store + QLatin1Char('/')));
}

QByteArray tinyPng()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::setUp();
    static const QString root = FuzzSupport::scratchPath(QStringLiteral("library"));
    static const QString store = root + QStringLiteral("/store");
    static LibraryManager* library = []() {
        LibraryManager* manager = LibraryManager::instance();
        manager->setDbFolder(root + QStringLiteral("/db"));
        manager->setTrackStorePath(store);
        FuzzSupport::writeFile(FuzzSupport::scratchPath(QStringLiteral("library/victim")), kVictimBytes);
        QDir().mkpath(store);
        FuzzSupport::writeFile(store + QStringLiteral("/victim"), kVictimBytes);
        return manager;
    }();
    static const QByteArray cover = tinyPng();
    RAVIX_FUZZ_CHECK(library->open());

    FuzzSupport::Input input(data, size);
    const quint8 flags = input.takeByte();
    const QList<QByteArray> pieces = input.takePieces();
    // Never a null string: the columns are NOT NULL, and an insert refused for that would
    // end the run at the empty input libFuzzer tries first.
    const auto piece = [&pieces](int index) {
        const QString text = index < pieces.size() ? QString::fromUtf8(pieces.at(index)) : QString();
        return text.isNull() ? QStringLiteral("") : text;
    };
    const QStringList before = listingOutsideStore(root, store);

    QSqlQuery query(QSqlDatabase::database(QStringLiteral("ravix_library")));
    query.exec(QStringLiteral("DELETE FROM tracks"));
    query.prepare(QStringLiteral("INSERT INTO tracks (file_name, extension, file_hash, source_hash, has_cover, "
                                 "cover_extension) VALUES ('fuzzed', ?, ?, ?, ?, ?)"));
    query.addBindValue(piece(1));
    query.addBindValue(piece(0));
    query.addBindValue(piece(0));
    query.addBindValue(flags & 1);
    query.addBindValue(piece(2));
    RAVIX_FUZZ_CHECK(query.exec());
    const int uid = query.lastInsertId().toInt();
    query.finish();

    for (const LibraryTrack& track : library->getAllTracks()) {
        RAVIX_FUZZ_CHECK(isInsideStore(library->getTrackFilePath(track.fileHash, track.extension), store));
        RAVIX_FUZZ_CHECK(isInsideStore(library->getCoverFilePath(track.fileHash, track.coverExtension), store));
        RAVIX_FUZZ_CHECK(isInsideStore(library->getShardDirectory(track.fileHash), store));
    }
    RAVIX_FUZZ_CHECK(isInsideStore(library->getTrackFilePathForUid(uid, piece(1)), store));
    RAVIX_FUZZ_CHECK(isInsideStore(library->getCoverPathForTrack(uid), store));
    if (flags & 2) {
        library->setTrackCover(uid, cover);
    }
    library->migrateLargeCovers();
    library->cleanUpTrackStore(nullptr, nullptr);

    RAVIX_FUZZ_CHECK(listingOutsideStore(root, store) == before);
    QFile victim(store + QStringLiteral("/victim"));
    RAVIX_FUZZ_CHECK(victim.open(QIODevice::ReadOnly) && victim.readAll() == kVictimBytes);
    return 0;
}
