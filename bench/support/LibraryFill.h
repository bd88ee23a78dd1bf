#pragma once

#include <cstdio>

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <benchmark/benchmark.h>

#include "library/LibraryManager.h"

// The library the table-load benchmarks read: 10 000 tracks with three tags each out of 40,
// written in one transaction on the library's own connection (the files need not exist), and
// the bare QSqlQuery read of the same rows and tag links that any table load costs at least.
namespace LibraryFill {

constexpr int kTrackCount = 10000;
constexpr int kTagsPerTrack = 3;
constexpr int kTagNameCount = 40;
constexpr int kColumnCount = 22;

// Into the open library; false when a row could not be written.
inline bool fillLibrary(LibraryManager* library)
{
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("ravix_library"));
    library->beginTransaction();
    QList<int> tagUids;
    for (int i = 0; i < kTagNameCount; ++i) {
        tagUids.append(library->addTag(QStringLiteral("Tag %1").arg(i)));
    }
    QSqlQuery track(db);
    track.prepare(QStringLiteral(
        "INSERT INTO tracks (file_name, source_path, extension, title, artist, album, duration, date_added, "
        "file_size, sample_rate, channels, bit_depth, codec, source_hash, file_hash, comment) "
        "VALUES (?, ?, 'mp3', ?, ?, ?, 215.5, '2026-01-01T00:00:00Z', 5000000, 44100, 2, 16, 'mp3', ?, ?, ?)"));
    QSqlQuery link(db);
    link.prepare(QStringLiteral("INSERT INTO track_tags (track_uid, tag_uid) VALUES (?, ?)"));
    for (int i = 0; i < kTrackCount; ++i) {
        const QString hash = QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0'));
        for (const QVariant& value :
             {QVariant(QStringLiteral("Track %1.mp3").arg(i)), QVariant(QStringLiteral("/music/Track %1.mp3").arg(i)),
              QVariant(QStringLiteral("Title %1").arg(i)), QVariant(QStringLiteral("Artist %1").arg(i % 500)),
              QVariant(QStringLiteral("Album %1").arg(i % 900)), QVariant(hash), QVariant(hash),
              QVariant(QStringLiteral("A comment on track %1").arg(i))}) {
            track.addBindValue(value);
        }
        if (!track.exec()) {
            return false;
        }
        const int uid = track.lastInsertId().toInt();
        for (int t = 0; t < kTagsPerTrack; ++t) {
            link.addBindValue(uid);
            link.addBindValue(tagUids[(i + t * 7) % kTagNameCount]);
            if (!link.exec()) {
                return false;
            }
        }
    }
    library->commitTransaction();
    return true;
}

// What any table load costs at least: every column of every row and every link's tag name.
inline bool bareRead(int* linkCount)
{
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("ravix_library")));
    query.setForwardOnly(true);
    int rowCount = 0;
    query.exec(QStringLiteral(
        "SELECT uid, file_name, source_path, extension, title, artist, album, duration, has_cover, "
        "cover_extension, volume, date_added, file_size, sample_rate, channels, bit_depth, codec, source_hash, "
        "file_hash, comment, silence_start_end, silence_end_start FROM tracks ORDER BY uid"));
    while (query.next()) {
        for (int column = 0; column < kColumnCount; ++column) {
            QVariant value = query.value(column);
            benchmark::DoNotOptimize(value);
        }
        ++rowCount;
    }
    *linkCount = 0;
    query.exec(QStringLiteral("SELECT tt.track_uid, g.name FROM track_tags tt JOIN tags g ON g.uid = tt.tag_uid"));
    while (query.next()) {
        QVariant uid = query.value(0);
        QVariant name = query.value(1);
        benchmark::DoNotOptimize(uid);
        benchmark::DoNotOptimize(name);
        ++*linkCount;
    }
    return rowCount == kTrackCount;
}

// Points the library at the temporary folder, opens it and fills it; false (said on standard
// error) when any of that fails.
inline bool openFilledLibrary(LibraryManager* library, const QTemporaryDir& dir)
{
    library->setDbFolder(dir.path());
    library->setTrackStorePath(dir.filePath(QStringLiteral("store")));
    if (!dir.isValid() || !library->open() || !fillLibrary(library)) {
        std::fprintf(stderr, "could not fill a library of %d tracks\n", kTrackCount);
        return false;
    }
    return true;
}

} // namespace LibraryFill
