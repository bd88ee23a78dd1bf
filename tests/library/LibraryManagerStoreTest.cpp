/*
 * Checks how a library keeps audio files and covers on disk: under the content's SHA-256 hash, in
 * a shard folder named by its first two characters. Tests import small made-up files through
 * addTrack, or call the static hash and store passes directly, and then compare the disk, the
 * returned values, the track rows and the log with what is expected. States the library would not
 * produce itself, such as old covers, orphans, damaged pages and odd rows, are written straight to
 * the files or the database. Each test works in its own temporary folder, so none depends on
 * another having run.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QtTest>

#include "LibraryTestSupport.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "library/LibraryManager.h"

using LibraryTest::LibraryFolder;
using StoreOutcome = LibraryManager::StoreOutcome;

// Lets StoreOutcome serve as a column type, so that the data tables can hold it and QFETCH can
// read it back. The macro has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(LibraryManager::StoreOutcome)

namespace {

// Gives 64 lower-case hex characters, the form in which the library names stored files. Expected
// paths are built from it, so they do not rest on the library's own hashing.
QString hashOf(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Imports a file of these bytes under the name, through the library.
int importBytes(const LibraryFolder& folder, const QString& name, const QByteArray& bytes)
{
    // The return value is a uid above 0 on success. It is 0 when the source could not be written,
    // and also when addTrack refuses a duplicate, so callers that depend on the track check for a
    // positive uid.
    const QString path = folder.root() + QStringLiteral("/sources/") + name;
    if (!LibraryTest::writeBytes(path, bytes)) {
        return 0;
    }
    // No open() is needed first: a new folder's library starts closed, and addTrack still works on
    // it.
    return folder.library()->addTrack(path).uid;
}

// Gives a track a cover file of the extension as an older program left it: written beside
// the audio file and named in the row, without the library's cover operations.
void placeOldCover(const LibraryFolder& folder, int uid, const QByteArray& image, const QString& extension)
{
    // The file hash comes from the row, because the cover path is built from that hash and the
    // extension. The track must therefore be imported before its cover is placed.
    const LibraryTrack track = folder.library()->getTrack(uid);
    QVERIFY(RavixTest::writeFile(folder.library()->getCoverFilePath(track.fileHash, extension), image));
    // An UPDATE prints nothing, so any output at all fails the comparison.
    QCOMPARE(folder.sqlite(QStringLiteral("UPDATE tracks SET has_cover = 1, cover_extension = '%1' WHERE uid = %2")
                               .arg(extension)
                               .arg(uid)),
             QString());
}

// Samples one pixel, (15, 15) for a 30 x 30 cover. A null pixmap gives an invalid colour whose
// channels are 0, so it fails the callers' thresholds instead of passing for a picture.
QColor centreColour(const QPixmap& pixmap)
{
    return pixmap.toImage().pixelColor(pixmap.width() / 2, pixmap.height() / 2);
}

} // namespace

// QTest runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name, which then runs once for each row. A new test needs its declaration here, or
// it is not run.
class LibraryManagerStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void addTrackStoresAnExactCopy();
    void sameContentIsStoredOnce();
    void addTrackRefusesWhatItCannotStore_data();
    void addTrackRefusesWhatItCannotStore();
    void storePassesReportTheirOutcome_data();
    void storePassesReportTheirOutcome();
    void storePassesRunOnAnyThread();
    void coverIsStoredAsSmallJpeg_data();
    void coverIsStoredAsSmallJpeg();
    void undecodableCoverKeepsTheOldOne();
    void oldLargeCoverIsShrunkWhenLoaded();
    void missingCoverCachesNothing();
    void migrationShrinksOversizedCoversOnce();
    void coverCacheBelongsToOneLibrary();
    void cleanUpDeletesUnreferencedFiles();
    void cleanUpTouchesOnlyTheStoresOwnNames();
    void cleanUpIsRefusedWhenClosedOrImporting();
    void cleanUpOfADamagedTableDeletesNothing();
    void hostileRowsAreNeverFollowed();
};

// Imports one tone and follows it through the signal, the stored file, the row and the path
// getters. The suffix is given in capitals to show that the stored name and the extension field
// are lowered to wav while fileName keeps Song.WAV.
void LibraryManagerStoreTest::addTrackStoresAnExactCopy()
{
    LibraryFolder folder;
    const QString source = folder.root() + QStringLiteral("/sources/Song.WAV");
    QDir().mkpath(folder.root() + QStringLiteral("/sources"));
    QVERIFY(LibraryTest::makeTone(source, 440));
    // The spy records only what is emitted after it is made, so it has to exist before the import.
    QSignalSpy imported(folder.library(), &LibraryManager::trackImported);

    const LibraryManager::AddTrackResult result = folder.library()->addTrack(source);
    QVERIFY2(result.imported, qPrintable(result.error));
    QVERIFY(result.error.isEmpty());
    QVERIFY(!result.duplicate);
    QCOMPARE(imported.count(), 1);
    QCOMPARE(imported.first().first().toInt(), result.uid);

    // Taken through a test helper and not through computeFileHash, which is itself compared with
    // this value further down.
    const QString hash = LibraryTest::sha256sum(source);
    // For a hash that begins with 3f the path is store/3f/3f..._audio.wav: the shard repeats the
    // first two characters, and the file name still holds the whole hash.
    const QString stored = folder.storePath() + QLatin1Char('/') + hash.left(2) + QLatin1Char('/') + hash +
                           QStringLiteral("_audio.wav");
    QVERIFY2(QFileInfo::exists(stored), qPrintable(stored));
    // cmp prints nothing for equal files, so success shows as a result that is not null, even
    // though it is empty.
    QVERIFY(!RavixTest::runTool(QStringLiteral("cmp"), {source, stored}).isNull());
    const LibraryTrack track = folder.library()->getTrack(result.uid);
    QCOMPARE(track.fileName, QStringLiteral("Song.WAV"));
    QCOMPARE(track.extension, QStringLiteral("wav"));
    QCOMPARE(track.sourcePath, source);
    QCOMPARE(track.sourceHash, hash);
    QCOMPARE(track.fileHash, hash);
    QCOMPARE(track.fileSize, QFileInfo(source).size());
    // The trailing Z marks the time as UTC, so the stored text does not depend on the time zone of
    // the machine that did the import.
    QVERIFY2(track.dateAdded.endsWith(QLatin1Char('Z')), qPrintable(track.dateAdded));
    QVERIFY(QDateTime::fromString(track.dateAdded, Qt::ISODate).isValid());
    QCOMPARE(folder.library()->getTrackFilePath(track.fileHash, track.extension), stored);
    QCOMPARE(folder.library()->getTrackFilePathForUid(track.uid, track.extension), stored);
    QCOMPARE(LibraryManager::computeFileHash(source), hash);
    // The copy goes through a .tmp name beside its target, and a finished import must leave none
    // of these behind.
    QVERIFY(folder.listing().filter(QStringLiteral(".tmp")).isEmpty());
}

// Covers the two ways in which content can already be present: with a live track, where the import
// is refused as a duplicate, and without one, where the file left behind is taken over by a new
// row.
void LibraryManagerStoreTest::sameContentIsStoredOnce()
{
    LibraryFolder folder;
    const QByteArray content = QByteArray("one song's bytes ").repeated(5000);
    const int first = importBytes(folder, QStringLiteral("First.mp3"), content);
    QVERIFY(first > 0);

    // The same content under another name: nothing is written.
    const QString renamed = folder.root() + QStringLiteral("/sources/Renamed.mp3");
    QVERIFY(LibraryTest::writeBytes(renamed, content));
    // Taken after Renamed.mp3 is written, so that the new source does not count as a change made
    // by the import.
    const QStringList withSource = folder.listing();
    const LibraryManager::AddTrackResult duplicate = folder.library()->addTrack(renamed);
    QVERIFY(duplicate.duplicate);
    // A duplicate reports the existing track in duplicateUid and leaves uid at 0, so a caller
    // cannot mistake the old track for a new one.
    QCOMPARE(duplicate.duplicateUid, first);
    QCOMPARE(duplicate.error, QStringLiteral("File already exists in library"));
    QVERIFY(!duplicate.imported);
    QCOMPARE(duplicate.uid, 0);
    QCOMPARE(folder.listing(), withSource);

    // A stored file whose track was removed serves the next import of that content.
    const QString stored = folder.library()->getTrackFilePath(hashOf(content), QStringLiteral("mp3"));
    // A file time three days back acts as a marker. Had the second import written the file again,
    // its time would be the present one and the comparison below would fail.
    const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-3);
    QFile storedFile(stored);
    // setFileTime works only on an open file, hence the open and close around it.
    QVERIFY(storedFile.open(QIODevice::ReadWrite));
    QVERIFY(storedFile.setFileTime(past, QFileDevice::FileModificationTime));
    storedFile.close();
    QVERIFY(folder.library()->removeTrack(first));
    const LibraryManager::AddTrackResult again = folder.library()->addTrack(renamed);
    QVERIFY2(again.imported, qPrintable(again.error));
    // The uid of a removed track is not handed out again, although the content is the same.
    QVERIFY(again.uid > first);
    // Compared in whole seconds, since file systems differ in how finely they keep times.
    QCOMPARE(QFileInfo(stored).lastModified().toSecsSinceEpoch(), past.toSecsSinceEpoch());
    QCOMPARE(folder.listing(), withSource);
}

// The expected text is only the beginning of the error, because the test adds the source path to
// it. The row with a null name writes no file and so reaches the check for existence.
void LibraryManagerStoreTest::addTrackRefusesWhatItCannotStore_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no such file") << QString() << QStringLiteral("Source file does not exist: ");
    QTest::newRow("no suffix") << QStringLiteral("Song") << QStringLiteral("Unsupported file name extension: ");
    // The suffix becomes part of a stored path, so a character such as the hyphen in w-v is enough
    // to refuse it.
    QTest::newRow("suffix a path could be built from")
        << QStringLiteral("Song.w-v") << QStringLiteral("Unsupported file name extension: ");
    // The suffix abcdefghijk has eleven characters, one over the limit, which makes this the
    // nearest length that must fail.
    QTest::newRow("suffix longer than ten") << QStringLiteral("Song.abcdefghijk")
                                            << QStringLiteral("Unsupported file name extension: ");
}

void LibraryManagerStoreTest::addTrackRefusesWhatItCannotStore()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    LibraryFolder folder;
    // Opened before the listing is taken, so that the database files made by open() are already in
    // it and only traces of the refused import could change it.
    QVERIFY(folder.library()->open());
    QString source = folder.root() + QStringLiteral("/missing.wav");
    if (!name.isEmpty()) {
        source = folder.root() + QLatin1Char('/') + name;
        QVERIFY(LibraryTest::writeBytes(source, "audio"));
    }
    const QStringList before = folder.listing();

    const LibraryManager::AddTrackResult result = folder.library()->addTrack(source);
    QVERIFY(!result.imported);
    QCOMPARE(result.error, expected + source);
    QCOMPARE(folder.listing(), before);
}

// The column announced is the size the caller claims, and expectedContent is what the target's
// hash is computed from. Letting these differ from content produces a short read or a changed file
// without needing a real one that alters during the test.
void LibraryManagerStoreTest::storePassesReportTheirOutcome_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<QByteArray>("expectedContent");
    QTest::addColumn<bool>("isCancelled");
    QTest::addColumn<StoreOutcome>("outcome");
    // Over three chunks, so the chunk loop and its last short chunk both run.
    const QByteArray content = QByteArray("0123456789abcdef").repeated(200000);
    QTest::newRow("whole file") << content << qint64(content.size()) << content << false << StoreOutcome::Stored;
    QTest::newRow("empty file") << QByteArray() << qint64(0) << QByteArray() << false << StoreOutcome::Stored;
    // A read that ended early used to end the file quietly, storing part of it.
    QTest::newRow("shorter than announced")
        << content.left(1500000) << qint64(content.size()) << content << false << StoreOutcome::ReadFailed;
    // The length stays right and only the first four bytes differ, so nothing but the hash can
    // tell the store pass that the source is another one.
    QTest::newRow("changed after hashing") << QByteArray(content).replace(0, 4, "XXXX") << qint64(content.size())
                                           << content << false << StoreOutcome::Changed;
    QTest::newRow("cancelled") << content << qint64(content.size()) << content << true << StoreOutcome::Cancelled;
}

// An import reads its source twice, once to learn the hash and once to copy under it. Both passes
// run here on buffers, with the cancel flag set before they start or not at all.
void LibraryManagerStoreTest::storePassesReportTheirOutcome()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, announced);
    QFETCH(QByteArray, expectedContent);
    QFETCH(bool, isCancelled);
    QFETCH(StoreOutcome, outcome);
    QTemporaryDir root;
    const QString store = root.filePath(QStringLiteral("store"));
    const std::atomic_bool cancel{isCancelled};
    const QString hash = hashOf(expectedContent);

    QBuffer first(&content);
    QVERIFY(first.open(QIODevice::ReadOnly));
    const LibraryManager::SourceHash hashed = LibraryManager::hashSource(&first, announced, &cancel);
    // The Changed row has no branch here: the first pass does not know which hash is expected, so
    // it has nothing to object to.
    if (outcome == StoreOutcome::Stored) {
        QCOMPARE(hashed.outcome, LibraryManager::HashOutcome::Hashed);
        QCOMPARE(hashed.hash, hash);
        QCOMPARE(hashed.byteCount, announced);
    } else if (outcome == StoreOutcome::ReadFailed) {
        QCOMPARE(hashed.outcome, LibraryManager::HashOutcome::ReadFailed);
    } else if (outcome == StoreOutcome::Cancelled) {
        QCOMPARE(hashed.outcome, LibraryManager::HashOutcome::Cancelled);
    }

    // A fresh buffer is needed because the first pass has moved the read position of the other
    // one.
    QBuffer second(&content);
    QVERIFY(second.open(QIODevice::ReadOnly));
    // Receives the hash of expectedContent and not the one just computed, so the store pass is
    // tested on its own even in rows where hashing failed or was cancelled.
    QCOMPARE(LibraryManager::storeSource(&second, announced, store, hash, QStringLiteral("flac"), &cancel), outcome);
    const QString target = store + QLatin1Char('/') + hash.left(2) + QLatin1Char('/') + hash +
                           QStringLiteral("_audio.flac");
    // Holds for every outcome: a pass that fails or is cancelled must clear away its partly
    // written file as well.
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".tmp")));
    if (outcome == StoreOutcome::Stored) {
        QCOMPARE(RavixTest::readFile(target), expectedContent);
        // Storing the same content again must find the target and say so. This is the outcome that
        // lets an import use a file which is already in the store.
        QBuffer third(&content);
        QVERIFY(third.open(QIODevice::ReadOnly));
        QCOMPARE(LibraryManager::storeSource(&third, announced, store, hash, QStringLiteral("flac")),
                 StoreOutcome::AlreadyThere);
    } else {
        QVERIFY(!QFileInfo::exists(target));
    }
}

// The static passes need no library object, so several threads may store at once. The store folder
// does not exist at the start, so the threads also compete to create it.
void LibraryManagerStoreTest::storePassesRunOnAnyThread()
{
    QTemporaryDir root;
    const QString store = root.filePath(QStringLiteral("store"));
    constexpr int kThreadCount = 4;
    QList<QByteArray> contents;
    for (int i = 0; i < kThreadCount; ++i) {
        // The number and the fill letter differ for each thread, so there are four hashes and four
        // targets. Each content is 3 MiB and 8 bytes long, which makes it likely that the passes
        // overlap.
        contents.append(QByteArray("thread ") + QByteArray::number(i) + QByteArray(3 * 1024 * 1024, char('a' + i)));
    }
    // Sized before the threads start, so each writes only its own element and no lock is needed.
    // The initial Cancelled makes an element that was not written fail the check.
    std::vector<StoreOutcome> outcomes(kThreadCount, StoreOutcome::Cancelled);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreadCount; ++i) {
        // The index is captured by value because the loop goes on changing it; the shared objects
        // are captured by reference and outlive the threads, which are joined below.
        threads.emplace_back([&, i]() {
            // QBuffer wants a byte array it may modify, so each thread works on its own copy. The
            // outcome goes into the vector and is checked on the main thread after the join.
            QByteArray content = contents.at(i);
            QBuffer hashing(&content);
            hashing.open(QIODevice::ReadOnly);
            const LibraryManager::SourceHash hashed = LibraryManager::hashSource(&hashing, content.size());
            QBuffer storing(&content);
            storing.open(QIODevice::ReadOnly);
            outcomes[i] = LibraryManager::storeSource(&storing, content.size(), store, hashed.hash,
                                                      QStringLiteral("opus"));
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < kThreadCount; ++i) {
        QCOMPARE(outcomes[i], StoreOutcome::Stored);
        const QString hash = hashOf(contents[i]);
        QCOMPARE(RavixTest::readFile(store + QLatin1Char('/') + hash.left(2) + QLatin1Char('/') + hash +
                                     QStringLiteral("_audio.opus")),
                 contents[i]);
    }
}

// The longer side is limited to 320 and the ratio is kept: 1000 x 500 is scaled by 0.32 to 320 x
// 160. A picture within the limit is not enlarged, but it still becomes a JPEG.
void LibraryManagerStoreTest::coverIsStoredAsSmallJpeg_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("expected");
    QTest::newRow("1000 x 500 PNG over an older PNG cover") << 1000 << 500 << QStringLiteral("JPEG 320x160");
    QTest::newRow("200 x 200 keeps its size") << 200 << 200 << QStringLiteral("JPEG 200x200");
}

// Starts with a PNG cover in place, because the new cover has another extension and so does not
// overwrite it. The old file has to be removed separately, or it would stay beside the new one.
void LibraryManagerStoreTest::coverIsStoredAsSmallJpeg()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, expected);
    LibraryFolder folder;
    const int uid = importBytes(folder, QStringLiteral("Covered.mp3"), "covered");
    QVERIFY(uid > 0);
    placeOldCover(folder, uid, LibraryTest::picture(50, 50, Qt::green), QStringLiteral("png"));
    const QString fileHash = folder.library()->getTrack(uid).fileHash;
    const QString oldCover = folder.library()->getCoverFilePath(fileHash, QStringLiteral("png"));

    QVERIFY(folder.library()->setTrackCover(uid, LibraryTest::picture(width, height, Qt::red)));
    const QString cover = folder.library()->getCoverPathForTrack(uid);
    QVERIFY2(cover.endsWith(fileHash + QStringLiteral("_img.jpg")), qPrintable(cover));
    QCOMPARE(LibraryTest::identify(cover), expected);
    const LibraryTrack track = folder.library()->getTrack(uid);
    QVERIFY(track.hasCover);
    QCOMPARE(track.coverExtension, QStringLiteral("jpg"));
    QVERIFY(!QFileInfo::exists(oldCover));
    QCOMPARE(folder.library()->loadCoverImage(uid).size(), QImage::fromData(RavixTest::readFile(cover)).size());
}

// Each refused call must leave the old cover's bytes and its row as they were, so the new picture
// has to be decoded before anything on disk is touched.
void LibraryManagerStoreTest::undecodableCoverKeepsTheOldOne()
{
    LibraryFolder folder;
    const int uid = importBytes(folder, QStringLiteral("Kept.mp3"), "kept");
    QVERIFY(folder.library()->setTrackCover(uid, LibraryTest::picture(100, 100, Qt::blue)));
    const QString cover = folder.library()->getCoverPathForTrack(uid);
    const QByteArray before = RavixTest::readFile(cover);

    QVERIFY(!folder.library()->setTrackCover(uid, QByteArray("\x89PNG\r\n\x1a\n but cut short", 24)));
    QVERIFY(!folder.library()->setTrackCover(uid, QByteArray()));
    // A header that announces 60000 x 60000 pixels, beyond Qt's allocation limit.
    QByteArray hugeBitmap;
    QDataStream header(&hugeBitmap, QIODevice::WriteOnly);
    header.setByteOrder(QDataStream::LittleEndian);
    header.writeRawData("BM", 2);
    // The fields follow the layout of a 24-bit BMP: a file header of 14 bytes and an info header
    // of 40 make the pixel offset 54. Only 64 bytes of pixels follow, while the announced size
    // means 3.6 billion of them.
    header << quint32(54 + 64) << quint32(0) << quint32(54) << quint32(40) << qint32(60000) << qint32(60000)
           << quint16(1) << quint16(24) << quint32(0) << quint32(64) << qint32(2835) << qint32(2835) << quint32(0)
           << quint32(0);
    hugeBitmap.append(64, '\x7f');
    QVERIFY(!folder.library()->setTrackCover(uid, hugeBitmap));
    // The library holds one track, so the next uid belongs to none, and a good picture must be
    // refused as well.
    QVERIFY(!folder.library()->setTrackCover(uid + 1, LibraryTest::picture(10, 10, Qt::red)));
    QCOMPARE(RavixTest::readFile(cover), before);
    QVERIFY(folder.library()->getTrack(uid).hasCover);
}

// Loading is not a read-only operation for an oversized cover: it writes the 320px JPEG, deletes
// the PNG and changes the extension in the row.
void LibraryManagerStoreTest::oldLargeCoverIsShrunkWhenLoaded()
{
    LibraryFolder folder;
    const int uid = importBytes(folder, QStringLiteral("Large.mp3"), "large");
    placeOldCover(folder, uid, LibraryTest::picture(1200, 1200, Qt::yellow), QStringLiteral("png"));
    const QString fileHash = folder.library()->getTrack(uid).fileHash;

    const QPixmap pixmap = folder.library()->loadCoverImage(uid);
    QCOMPARE(pixmap.size(), QSize(320, 320));
    const QString jpeg = folder.library()->getCoverFilePath(fileHash, QStringLiteral("jpg"));
    QCOMPARE(LibraryTest::identify(jpeg), QStringLiteral("JPEG 320x320"));
    QVERIFY(!QFileInfo::exists(folder.library()->getCoverFilePath(fileHash, QStringLiteral("png"))));
    QCOMPARE(folder.library()->getTrack(uid).coverExtension, QStringLiteral("jpg"));

    // Served from the cache: the file is no longer read.
    QVERIFY(QFile::remove(jpeg));
    QCOMPARE(folder.library()->loadCoverImage(uid).size(), QSize(320, 320));
}

// A failed load must not be remembered. Otherwise a cover that is back in place, say on a drive
// mounted again, would stay invisible for as long as the cache lived.
void LibraryManagerStoreTest::missingCoverCachesNothing()
{
    LibraryFolder folder;
    const int uid = importBytes(folder, QStringLiteral("Bare.mp3"), "bare");
    QVERIFY(folder.library()->setTrackCover(uid, LibraryTest::picture(40, 40, Qt::red)));
    const QString cover = folder.library()->getCoverPathForTrack(uid);
    QVERIFY(QFile::rename(cover, cover + QStringLiteral(".away")));

    // This null result also shows that setTrackCover puts nothing into the cache; the picture
    // would otherwise be served although its file has been moved away.
    QVERIFY(folder.library()->loadCoverImage(uid).isNull());
    QVERIFY(folder.library()->loadCoverImage(0).isNull());
    QVERIFY(folder.library()->loadCoverImage(-4).isNull());
    QVERIFY(QFile::rename(cover + QStringLiteral(".away"), cover));
    QCOMPARE(folder.library()->loadCoverImage(uid).size(), QSize(40, 40));
}

// The migration runs in open() while the covers_downscaled key is missing, and sets the key to 1
// when done. Of the three covers, 320 x 320 sits exactly on the limit and must stay a PNG, which
// leaves two to count.
void LibraryManagerStoreTest::migrationShrinksOversizedCoversOnce()
{
    LibraryFolder folder;
    const int wide = importBytes(folder, QStringLiteral("Wide.mp3"), "wide");
    const int tall = importBytes(folder, QStringLiteral("Tall.mp3"), "tall");
    const int fitting = importBytes(folder, QStringLiteral("Fitting.mp3"), "fitting");
    placeOldCover(folder, wide, LibraryTest::picture(1000, 500, Qt::red), QStringLiteral("png"));
    placeOldCover(folder, tall, LibraryTest::picture(400, 800, Qt::red, "JPEG"), QStringLiteral("jpg"));
    placeOldCover(folder, fitting, LibraryTest::picture(320, 320, Qt::red), QStringLiteral("png"));
    // The imports have already opened this library, so the key has to be deleted while it is
    // closed for the next open() to migrate.
    folder.library()->close();
    folder.sqlite(QStringLiteral("DELETE FROM metadata WHERE key = 'covers_downscaled'"));
    // Set up before open(), since the migration logs its line during that call.
    RavixTest::LogCapture log;

    QVERIFY(folder.library()->open());
    const QString line = QStringLiteral("LibraryManager: migrated 2 oversized cover image(s) to 320px JPEG");
    QCOMPARE(log.messages().filter(QStringLiteral("migrated")), QStringList{line});
    QVERIFY(log.hasMessage(QtInfoMsg, line));
    QCOMPARE(LibraryTest::identify(folder.library()->getCoverPathForTrack(wide)), QStringLiteral("JPEG 320x160"));
    QCOMPARE(LibraryTest::identify(folder.library()->getCoverPathForTrack(tall)), QStringLiteral("JPEG 160x320"));
    QCOMPARE(LibraryTest::identify(folder.library()->getCoverPathForTrack(fitting)), QStringLiteral("PNG 320x320"));
    QCOMPARE(folder.sqlite(QStringLiteral("SELECT value FROM metadata WHERE key = 'covers_downscaled'")),
             QStringLiteral("1"));

    folder.library()->close();
    log.clear();
    QVERIFY(folder.library()->open());
    QVERIFY(!log.anyContains(QStringLiteral("migrated")));
}

// A cover of library A's uid 1 was shown for library B's uid 1.
void LibraryManagerStoreTest::coverCacheBelongsToOneLibrary()
{
    LibraryFolder folder;
    const int first = importBytes(folder, QStringLiteral("A.mp3"), "library A's track");
    // Both libraries must hand out uid 1, or the two covers could not meet under the same number
    // and the test would prove nothing.
    QCOMPARE(first, 1);
    QVERIFY(folder.library()->setTrackCover(first, LibraryTest::picture(30, 30, Qt::red)));
    QVERIFY(centreColour(folder.library()->loadCoverImage(first)).red() > 200);

    const QString other = folder.root() + QStringLiteral("/other");
    folder.library()->setDbFolder(other);
    QVERIFY(folder.library()->open());
    const int second = importBytes(folder, QStringLiteral("B.mp3"), "library B's track");
    QCOMPARE(second, 1);
    // Written as another program would, so no cover operation evicts the uid on the way.
    const LibraryTrack track = folder.library()->getTrack(second);
    QVERIFY(RavixTest::writeFile(folder.library()->getCoverFilePath(track.fileHash, QStringLiteral("jpg")),
                                 LibraryTest::picture(30, 30, Qt::blue, "JPEG")));
    QCOMPARE(RavixTest::sqlite(other + QStringLiteral("/ravix_library.db"),
                               QStringLiteral("UPDATE tracks SET has_cover = 1, cover_extension = 'jpg' WHERE uid = 1")),
             QString());
    const QColor shown = centreColour(folder.library()->loadCoverImage(second));
    // JPEG is lossy, so the colour is checked against thresholds. A red picture left over from the
    // first library would fail both conditions.
    QVERIFY2(shown.blue() > 200 && shown.red() < 50, qPrintable(shown.name()));
}

// Sets up three files that must go: the file of a removed track, a .tmp file and an orphan alone
// in its shard. Around them stand files that must stay.
void LibraryManagerStoreTest::cleanUpDeletesUnreferencedFiles()
{
    LibraryFolder folder;
    LibraryManager* library = folder.library();
    const QByteArray keptContent = QByteArray("kept");
    const int kept = importBytes(folder, QStringLiteral("Kept.wav"), keptContent);
    const QString keptHash = hashOf(keptContent);
    // Another track in the same shard, removed afterwards: a content whose hash begins alike.
    QByteArray removedContent;
    // Counts upwards until a hash starts with the same two characters. One in 256 does on average,
    // so the loop ends quickly. Sharing the shard shows that files are judged one by one and not
    // by folder.
    for (int i = 0; removedContent.isEmpty(); ++i) {
        const QByteArray candidate = "removed " + QByteArray::number(i);
        if (hashOf(candidate).left(2) == keptHash.left(2)) {
            removedContent = candidate;
        }
    }
    const int removed = importBytes(folder, QStringLiteral("Removed.wav"), removedContent);
    QVERIFY(kept > 0 && removed > 0);
    QVERIFY(library->removeTrack(removed));
    const QString removedFile = library->getTrackFilePath(hashOf(removedContent), QStringLiteral("wav"));
    // Named after the hash of the track that is kept: a .tmp file is deleted even when a row
    // refers to its hash.
    const QString leftOver = library->getTrackFilePath(keptHash, QStringLiteral("mp3")) + QStringLiteral(".tmp");
    QVERIFY(RavixTest::writeFile(leftOver, "half a file"));
    // A shard holding only an orphan goes with it.
    const QByteArray orphanContent = QByteArray("orphan");
    // A precondition of the test data. In a shared shard the kept file would hold the folder in
    // place, and the check that it disappears would fail.
    QVERIFY(hashOf(orphanContent).left(2) != keptHash.left(2));
    const QString orphan = library->getTrackFilePath(hashOf(orphanContent), QStringLiteral("ogg"));
    QVERIFY(RavixTest::writeFile(orphan, orphanContent));
    // A folder with three characters is not a shard, and a file directly in the store's root lies
    // in none, so both stay although their names carry a hash.
    const QString threeCharacters = folder.storePath() + QStringLiteral("/abc/") + keptHash + QStringLiteral("_audio.x");
    QVERIFY(RavixTest::writeFile(threeCharacters, "not a shard"));
    const QString rootFile = folder.storePath() + QLatin1Char('/') + hashOf("root") + QStringLiteral("_audio.wav");
    QVERIFY(RavixTest::writeFile(rootFile, "in the root"));

    int count = -1;
    qint64 bytes = -1;
    QVERIFY(library->cleanUpTrackStore(&count, &bytes));
    QCOMPARE(count, 3);
    // The sizes are those of the deleted files: 11 for the half file, 6 for the orphan, and 8 plus
    // the digits of the counter for the removed track.
    QCOMPARE(bytes, qint64(removedContent.size() + QByteArray("half a file").size() + orphanContent.size()));
    QVERIFY(!QFileInfo::exists(removedFile));
    QVERIFY(!QFileInfo::exists(leftOver));
    QVERIFY(!QFileInfo::exists(QFileInfo(orphan).path()));
    QVERIFY(QFileInfo::exists(library->getTrackFilePath(keptHash, QStringLiteral("wav"))));
    QVERIFY(QFileInfo::exists(threeCharacters));
    QVERIFY(QFileInfo::exists(rootFile));
    QVERIFY(QFileInfo::exists(folder.databasePath()));
    // Both output pointers may be null when the caller does not want the numbers.
    QVERIFY(library->cleanUpTrackStore(nullptr, nullptr));
}

// Only a file with the store's own kind of name, inside a real shard folder that matches its hash,
// may be deleted. Each entry here breaks one of these conditions, so the clean-up succeeds with
// nothing counted.
void LibraryManagerStoreTest::cleanUpTouchesOnlyTheStoresOwnNames()
{
    LibraryFolder folder;
    QVERIFY(folder.library()->open());
    const QString hash = hashOf("anything");
    QVERIFY(RavixTest::writeFile(folder.storePath() + QStringLiteral("/CD/track01.wav"), "operator's"));
    // A shard name that is a link to a folder outside the store.
    const QString outside = folder.root() + QStringLiteral("/outside");
    QVERIFY(RavixTest::writeFile(outside + QLatin1Char('/') + hash + QStringLiteral("_audio.wav"), "outside"));
    QVERIFY(QFile::link(outside, folder.storePath() + QLatin1Char('/') + hash.left(2)));
    // Picks a shard that surely differs from the hash's own: a hash starting 0a gives ff, and one
    // starting 7c gives 00.
    const QString otherShard = hash.left(1) == QLatin1String("0") ? QStringLiteral("ff") : QStringLiteral("00");
    QVERIFY(RavixTest::writeFile(folder.storePath() + QLatin1Char('/') + otherShard + QStringLiteral("/notes.txt"),
                                 "notes"));
    QVERIFY(RavixTest::writeFile(folder.storePath() + QLatin1Char('/') + otherShard + QLatin1Char('/') + hash +
                                     QStringLiteral("_audio.wav"),
                                 "wrong shard"));
    const QStringList before = folder.listing();

    int count = -1;
    qint64 bytes = -1;
    QVERIFY(folder.library()->cleanUpTrackStore(&count, &bytes));
    QCOMPARE(count, 0);
    QCOMPARE(bytes, qint64(0));
    QCOMPARE(folder.listing(), before);
}

// The outputs start at -1 so that a refusal can be seen to set them to 0 and not merely leave them
// alone.
void LibraryManagerStoreTest::cleanUpIsRefusedWhenClosedOrImporting()
{
    LibraryFolder folder;
    int count = -1;
    qint64 bytes = -1;
    QVERIFY(!folder.library()->cleanUpTrackStore(&count, &bytes));
    QCOMPARE(count, 0);
    QCOMPARE(bytes, qint64(0));

    QVERIFY(folder.library()->open());
    const QString orphan = folder.library()->getTrackFilePath(hashOf("stored, not yet committed"),
                                                                QStringLiteral("wav"));
    // During an import a file can be in the store before its row is committed. It then looks just
    // like an orphan, which is why the clean-up has to wait.
    QVERIFY(RavixTest::writeFile(orphan, "stored, not yet committed"));
    folder.library()->setImportRunning(true);
    RavixTest::LogCapture log;
    count = -1;
    bytes = -1;
    QVERIFY(!folder.library()->cleanUpTrackStore(&count, &bytes));
    QCOMPARE(count, 0);
    QCOMPARE(bytes, qint64(0));
    const QString refusal = QStringLiteral("LibraryManager::cleanUpTrackStore: Refusing to clean up the track store "
                                           "while an import is running.");
    QVERIFY(log.hasMessage(QtWarningMsg, refusal));
    // The refusal is reported by the return value and the log, and leaves the error code at 0.
    QCOMPARE(folder.library()->getLastErrorCode(), 0);
    QVERIFY(QFileInfo::exists(orphan));

    folder.library()->setImportRunning(false);
    QVERIFY(folder.library()->cleanUpTrackStore(&count, &bytes));
    // With the import ended, the same file has no row and counts as an orphan after all.
    QCOMPARE(count, 1);
}

// A damaged page ended the rows early, and the clean-up deleted the files of every row after it.
void LibraryManagerStoreTest::cleanUpOfADamagedTableDeletesNothing()
{
    LibraryFolder folder;
    LibraryManager* library = folder.library();
    QVERIFY(library->open());
    // All imports share one transaction, so the rows are committed together before the file is
    // closed and its pages are examined.
    library->beginTransaction();
    for (int i = 0; i < 200; ++i) {
        QVERIFY(importBytes(folder, QStringLiteral("%1.wav").arg(i), "track " + QByteArray::number(i)) > 0);
    }
    QVERIFY(library->commitTransaction());
    library->close();
    const QStringList leafPages =
        folder.sqlite(QStringLiteral("SELECT pageno FROM dbstat WHERE name = 'tracks' AND pagetype = 'leaf' "
                                     "ORDER BY pageno"))
            .split(QLatin1Char('\n'));
    // The table must span several leaf pages, or there would be no intact rows ahead of the
    // damaged one.
    QVERIFY2(leafPages.size() >= 4, qPrintable(leafPages.join(QLatin1Char(' '))));
    const qint64 pageSize = folder.sqlite(QStringLiteral("PRAGMA page_size")).toLongLong();
    // A late leaf: the rows before it are read, the ones on and after it are not.
    const qint64 victim = leafPages.at(leafPages.size() * 3 / 4).toLongLong();
    {
        QFile database(folder.databasePath());
        QVERIFY(database.open(QIODevice::ReadWrite));
        // SQLite numbers its pages from 1, so page 9 with a page size of 4096 starts at byte
        // 32768.
        QVERIFY(database.seek((victim - 1) * pageSize));
        QCOMPARE(database.write(QByteArray(int(pageSize), '\xff')), pageSize);
    }
    const QStringList before = folder.listing();
    RavixTest::LogCapture log;

    // Opening must still succeed, so that the damage is first met by the clean-up as it reads the
    // tracks.
    QVERIFY(library->open());
    int count = -1;
    qint64 bytes = -1;
    const bool isCleanedUp = library->cleanUpTrackStore(&count, &bytes);
    QCOMPARE(count, 0);
    QCOMPARE(bytes, qint64(0));
    QCOMPARE(folder.listing(), before);
    // Checked after the listing because a failed check ends the test, and lost files are the more
    // telling failure.
    QVERIFY(!isCleanedUp);
    QVERIFY(log.contains(QtWarningMsg,
                         QStringLiteral("LibraryManager::cleanUpTrackStore: Failed to read the tracks: ")));
}

// A database from elsewhere named files outside the store, and a cover rewrite deleted them.
void LibraryManagerStoreTest::hostileRowsAreNeverFollowed()
{
    LibraryFolder folder;
    LibraryManager* library = folder.library();
    const QString hash = hashOf("hostile");
    const int covered = importBytes(folder, QStringLiteral("Covered.mp3"), "hostile");
    QVERIFY(covered > 0);
    library->close();
    const QString shard = folder.storePath() + QLatin1Char('/') + hash.left(2);
    // The prepared drive: a folder of the cover's name makes the traversal resolve.
    QVERIFY(QDir().mkpath(shard + QLatin1Char('/') + hash + QStringLiteral("_img.png")));
    // The extension in the row resolves to this file: from the shard, the folder ending in
    // _img.png is entered, the first .. returns to the shard, the second to the store, and victim
    // is found there.
    const QString victim = folder.storePath() + QStringLiteral("/victim");
    QVERIFY(RavixTest::writeFile(victim, LibraryTest::picture(1200, 1200, Qt::red)));
    // The UPDATE has no WHERE clause and must come before the INSERTs, while the imported track is
    // the only row. Deleting the key makes the next open() run the cover migration over these
    // rows.
    QCOMPARE(folder.sqlite(QStringLiteral("UPDATE tracks SET has_cover = 1, cover_extension = 'png/../../victim';"
                                          "INSERT INTO tracks (file_name, extension, file_hash, source_hash, has_cover,"
                                          " cover_extension) VALUES ('x', 'wav', '../../x', 'x', 1, 'png');"
                                          "INSERT INTO tracks (file_name, extension, file_hash, source_hash) VALUES "
                                          "('y', 'wav/../../y', '%1', 'y');"
                                          "DELETE FROM metadata WHERE key = 'covers_downscaled';")
                                 .arg(hashOf("third"))),
             QString());
    // The two inserted rows take the next uids: the first has a hash that climbs out of the store,
    // the second a sound hash with such an extension.
    const int traversing = covered + 1;
    const int badExtension = covered + 2;
    const QStringList before = folder.listing();
    RavixTest::LogCapture log;

    QVERIFY(library->open());
    // The migration does run, but it converts no cover and so logs no count.
    QVERIFY(!log.anyContains(QStringLiteral("migrated")));
    QVERIFY(library->loadCoverImage(covered).isNull());
    QVERIFY(library->loadCoverImage(traversing).isNull());
    // Even a good picture is refused, since replacing a cover involves the old one, whose path
    // cannot be formed from this row.
    QVERIFY(!library->setTrackCover(covered, LibraryTest::picture(10, 10, Qt::blue)));
    QVERIFY(!library->setTrackCover(traversing, LibraryTest::picture(10, 10, Qt::blue)));
    QVERIFY(library->getCoverPathForTrack(covered).isEmpty());
    QVERIFY(library->getTrackFilePathForUid(traversing, QStringLiteral("wav")).isEmpty());
    // getTrack still returns the row as it is stored. The barrier lies in the path getters, which
    // give an empty string for any hash or extension that does not fit, so callers have to check
    // for that.
    const LibraryTrack track = library->getTrack(badExtension);
    QVERIFY(library->getTrackFilePath(track.fileHash, track.extension).isEmpty());
    QVERIFY(library->getTrackFilePathForUid(badExtension, track.extension).isEmpty());
    QVERIFY(library->getTrackFilePath(QStringLiteral("../../x"), QStringLiteral("wav")).isEmpty());
    QVERIFY(library->getShardDirectory(QStringLiteral("..")).isEmpty());
    int count = -1;
    // Such rows do not stop the clean-up. The file of Covered.mp3 stays, because its row still has
    // a proper hash and audio extension.
    QVERIFY(library->cleanUpTrackStore(&count, nullptr));

    QVERIFY(QFileInfo::exists(victim));
    QCOMPARE(folder.listing(), before);
    // Several calls above came across these rows, yet each uid may be warned about only once. The
    // third row names no cover and is left out.
    for (const int uid : {covered, traversing}) {
        const QStringList warnings = log.messages().filter(QStringLiteral("track %1 is skipped").arg(uid));
        QCOMPARE(warnings.size(), 1);
        QVERIFY(log.contains(QtWarningMsg, warnings.first()));
    }
}

// The moc output is included after the class because a Q_OBJECT class defined in a source file
// needs its generated code compiled where the definition is visible.
RAVIX_TEST_MAIN(LibraryManagerStoreTest)
#include "LibraryManagerStoreTest.moc"
