/*
 * Runs real imports over generated files and compares the worker's signals with what ended up in
 * the database and in the store. initTestCase makes the shared sources with sox and ffmpeg; each
 * test takes a fresh LibraryFolder, hands a list of paths to runImport and reads the returned
 * ImportRun. runImport moves the worker to its own thread and gathers its signals on the test's
 * thread, so a callback may use the folder's library while a file is being imported. Rows are read
 * back through folder.sqlite and expected hashes come from LibraryTest::sha256sum, apart from the
 * worker's own results.
 */
#include <atomic>
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include "FifoWatch.h"
#include "LibraryTestSupport.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "library/ImportWorker.h"
#include "library/LibraryManager.h"

using Entry = ImportWorker::ImportedEntry;
using LibraryTest::LibraryFolder;

namespace {

bool sox(const QStringList& arguments)
{
    return !RavixTest::runTool(QStringLiteral("sox"), arguments).isNull();
}

// The signals of one import, in the order they arrived.
struct ImportRun {
    QList<QList<QVariant>> progress;
    QList<Entry> entries;
    QList<QVariant> finished; // imported, duplicates, failed
    // Counted apart from the values, so that a second finished signal would show instead of
    // overwriting the first unseen.
    int finishedCount = 0;
    bool hasOpenFailed = false;
};

// Runs a worker on a thread of its own, as the player does; onProgress runs on this thread
// for every progress signal.
ImportRun runImport(const LibraryFolder& folder, const QStringList& paths,
                    const std::function<void(ImportWorker*, int current)>& onProgress = {})
{
    ImportRun run;
    QThread thread;
    ImportWorker worker(folder.dbFolder(), folder.storePath(), paths);
    // Has to come before start(): process() is called through the started signal and then runs in
    // the thread the worker belongs to.
    worker.moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, &worker, &ImportWorker::process);
    // Lives on the calling thread. With it as context, signals from the worker's thread are queued
    // and the lambdas run here, so run needs no lock.
    QObject receiver;
    QObject::connect(&worker, &ImportWorker::progress, &receiver,
                     [&](int current, int total, const QString& file) {
                         run.progress.append({current, total, file});
                         if (onProgress) {
                             onProgress(&worker, current);
                         }
                     });
    QObject::connect(&worker, &ImportWorker::fileImported, &receiver,
                     [&](const Entry& entry) { run.entries.append(entry); });
    QObject::connect(&worker, &ImportWorker::finished, &receiver, [&](int imported, int duplicates, int failed) {
        run.finished = {imported, duplicates, failed};
        ++run.finishedCount;
    });
    thread.start();
    // qWaitFor keeps the event loop going, which delivers the queued signals. The limit is 120000
    // ms, two minutes.
    if (!QTest::qWaitFor([&run]() { return run.finishedCount > 0; }, 120000)) {
        // The caller sees no finished signal; the thread still has to end.
        worker.cancel();
    }
    thread.quit();
    // After this the worker no longer runs, so its flag can be read and it can be destroyed from
    // here.
    thread.wait();
    run.hasOpenFailed = worker.hasOpenFailed();
    // Anything queued after finished would show here.
    QCoreApplication::processEvents();
    return run;
}

QList<QVariant> counts(int imported, int duplicates, int failed)
{
    return {imported, duplicates, failed};
}

} // namespace

class ImportWorkerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void oneImportReachesEveryVerdict();
    void emptyListOnlyFinishes();
    void unopenableDatabaseCountsEveryFileFailed();
    void namesAreKeptAndRefusedAsTheStoreNeedsThem();
    void storedFileIsNotRewritten();
    void pathsAreOnlyEverLocalFiles();
    void onlyRegularFilesAreRead();
    void cancelDuringALargeFileLeavesNoTraceOfIt();
    void fileStillBeingWrittenIsRefused();
    void importedTrackIsRemovedWithItsTags();

private:
    // Sources shared between the tests. Later tests add files under names of their own, since
    // QFile::copy does not overwrite an existing file.
    QTemporaryDir m_files;
    QString file(const QString& name) const { return m_files.filePath(name); }
};

void ImportWorkerTest::initTestCase()
{
    QVERIFY(m_files.isValid());
    QVERIFY(LibraryTest::makeTone(file(QStringLiteral("a.wav")), 440));
    QVERIFY(QFile::copy(file(QStringLiteral("a.wav")), file(QStringLiteral("renamed copy.wav"))));
    // A WAV file that is to be refused for its 65 channels; 0.2 s at 8000 Hz is 1600 frames, which
    // keeps it small.
    QVERIFY(sox({QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("65"), QStringLiteral("-r"),
                 QStringLiteral("8000"), file(QStringLiteral("65ch.wav")), QStringLiteral("synth"),
                 QStringLiteral("0.2"), QStringLiteral("sine"), QStringLiteral("440")}));
    // testsrc gives one second of picture and no sound: a readable media file without an audio
    // stream.
    QVERIFY(!RavixTest::runTool(QStringLiteral("ffmpeg"),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                 QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=d=1"),
                                 file(QStringLiteral("v.mkv"))})
                 .isNull());
    QVERIFY(RavixTest::writeFile(file(QStringLiteral("t.mp3")), "This is not audio at all, only some text.\n"));
}

void ImportWorkerTest::oneImportReachesEveryVerdict()
{
    LibraryFolder folder;
    QVERIFY(folder.library()->open());
    // Closed before the run, so that the worker's connection is the one in use and the rows read
    // afterwards are its own work.
    folder.library()->close();
    const QStringList names{QStringLiteral("a.wav"), QStringLiteral("a.wav"), QStringLiteral("renamed copy.wav"),
                            QStringLiteral("65ch.wav"),  QStringLiteral("v.mkv"), QStringLiteral("t.mp3"),
                            QStringLiteral("missing.wav")};
    QStringList paths;
    for (const QString& name : names) {
        paths.append(file(name));
    }
    const ImportRun run = runImport(folder, paths);

    QCOMPARE(run.progress.size(), 7);
    for (int i = 0; i < 7; ++i) {
        QCOMPARE(run.progress.at(i), QList<QVariant>({i + 1, 7, names.at(i)}));
    }
    QCOMPARE(run.finishedCount, 1);
    // One new track; the second a.wav and the renamed copy are duplicates; 65ch.wav, v.mkv, t.mp3
    // and missing.wav fail. 1 + 2 + 4 is the length of the list.
    QCOMPARE(run.finished, counts(1, 2, 4));
    QVERIFY(!run.hasOpenFailed);

    QCOMPARE(run.entries.size(), 7);
    const Entry& first = run.entries.at(0);
    QVERIFY(first.imported);
    QVERIFY(first.uid > 0);
    QCOMPARE(first.error, QString());
    // Duplicates are found by content: the same path given twice and the copy under another name
    // both point to the first entry's uid, and each entry keeps the path it was given.
    for (int i : {1, 2}) {
        QVERIFY(run.entries.at(i).duplicate);
        QCOMPARE(run.entries.at(i).duplicateUid, first.uid);
        QCOMPARE(run.entries.at(i).error, QStringLiteral("Duplicate"));
        QCOMPARE(run.entries.at(i).sourcePath, paths.at(i));
    }
    QCOMPARE(run.entries.at(3).error, QStringLiteral("Unsupported channel count (65)"));
    QCOMPARE(run.entries.at(4).error, QStringLiteral("No decodable audio stream found"));
    // How far a text file named .mp3 gets before it is refused is left open: any of these messages
    // will do.
    const QStringList probeTexts{QStringLiteral("Unrecognized or corrupt media file"),
                                 QStringLiteral("Could not read stream information"),
                                 QStringLiteral("No decodable audio stream found"),
                                 QStringLiteral("Audio stream could not be decoded"),
                                 QStringLiteral("No audio could be decoded from file")};
    QVERIFY2(probeTexts.contains(run.entries.at(5).error), qPrintable(run.entries.at(5).error));
    QCOMPARE(run.entries.at(6).error, QStringLiteral("File does not exist"));
    for (int i = 3; i < 7; ++i) {
        QVERIFY(!run.entries.at(i).imported && !run.entries.at(i).duplicate && run.entries.at(i).uid == 0);
    }

    const QString hash = LibraryTest::sha256sum(paths.at(0));
    // sqlite prints the columns with | between them. %4 stands twice, as the source and the stored
    // file have the same bytes and so the same hash.
    QCOMPARE(folder.sqlite(QStringLiteral("SELECT uid, file_name, source_path, extension, file_size, source_hash, "
                                          "file_hash FROM tracks")),
             QStringLiteral("%1|a.wav|%2|wav|%3|%4|%4")
                 .arg(first.uid)
                 .arg(paths.at(0))
                 .arg(QFileInfo(paths.at(0)).size())
                 .arg(hash));
    const QString dateAdded = folder.sqlite(QStringLiteral("SELECT date_added FROM tracks"));
    QVERIFY2(QDateTime::fromString(dateAdded, Qt::ISODate).isValid() && dateAdded.endsWith(QLatin1Char('Z')),
             qPrintable(dateAdded));
    // The store sorts files into folders by the first two digits of the hash: a hash starting with
    // ab3f goes into the folder ab, under its full hash and the ending _audio.wav.
    const QString stored = folder.storePath() + QLatin1Char('/') + hash.left(2) + QLatin1Char('/') + hash
                           + QStringLiteral("_audio.wav");
    QVERIFY(!RavixTest::runTool(QStringLiteral("cmp"), {paths.at(0), stored}).isNull());
    // The worker's named connection must be gone once the import is done, or it would stay
    // registered after its thread has ended.
    QVERIFY(QSqlDatabase::connectionNames().isEmpty() || !QSqlDatabase::contains(QStringLiteral("ravix_import_worker")));
}

void ImportWorkerTest::emptyListOnlyFinishes()
{
    LibraryFolder folder;
    QVERIFY(folder.library()->open());
    folder.library()->close();
    // With no paths the worker still sends finished; a caller that waits for it, as runImport
    // does, would otherwise sit there until its limit.
    const ImportRun run = runImport(folder, {});
    QCOMPARE(run.finished, counts(0, 0, 0));
    QCOMPARE(run.finishedCount, 1);
    QVERIFY(run.progress.isEmpty());
    QVERIFY(run.entries.isEmpty());
}

void ImportWorkerTest::unopenableDatabaseCountsEveryFileFailed()
{
    LibraryFolder folder;
    // The database's folder is a regular file.
    QVERIFY(RavixTest::writeFile(folder.dbFolder(), "not a folder"));
    // Both files count as failed, the good one too, though neither gets a progress signal or an
    // entry: the totals alone tell the caller that nothing came in.
    const ImportRun run = runImport(folder, {file(QStringLiteral("a.wav")), file(QStringLiteral("missing.wav"))});
    QCOMPARE(run.finished, counts(0, 0, 2));
    QCOMPARE(run.finishedCount, 1);
    // The player tells this apart from files that would not import.
    QVERIFY(run.hasOpenFailed);
    QVERIFY(run.progress.isEmpty());
    QVERIFY(run.entries.isEmpty());
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("ravix_import_worker")));
}

void ImportWorkerTest::namesAreKeptAndRefusedAsTheStoreNeedsThem()
{
    LibraryFolder folder;
    QVERIFY(folder.library()->open());
    folder.library()->close();
    const QString upper = folder.root() + QStringLiteral("/in/Song.WAV");
    const QString noDot = folder.root() + QStringLiteral("/in/song");
    const QString oddSuffix = folder.root() + QStringLiteral("/in/song.w-v");
    QVERIFY(QDir().mkpath(QFileInfo(upper).path()));
    QVERIFY(LibraryTest::makeTone(upper, 330));
    QVERIFY(LibraryTest::makeTone(noDot, 331));
    QVERIFY(LibraryTest::makeTone(oddSuffix, 332));
    const ImportRun run = runImport(folder, {upper, noDot, oddSuffix});
    QCOMPARE(run.finished, counts(1, 0, 2));
    QCOMPARE(run.entries.at(1).error, QStringLiteral("Unsupported file name extension"));
    QCOMPARE(run.entries.at(2).error, QStringLiteral("Unsupported file name extension"));
    // file_name keeps the case as given while the extension is stored in lower case, and the
    // stored file's name takes the lower-case one.
    QCOMPARE(folder.sqlite(QStringLiteral("SELECT file_name, extension FROM tracks")), QStringLiteral("Song.WAV|wav"));
    const QString hash = LibraryTest::sha256sum(upper);
    QVERIFY(QFileInfo::exists(folder.storePath() + QStringLiteral("/%1/%2_audio.wav").arg(hash.left(2), hash)));
}

void ImportWorkerTest::storedFileIsNotRewritten()
{
    LibraryFolder folder;
    QVERIFY(folder.library()->open());
    folder.library()->close();
    const QString source = file(QStringLiteral("a.wav"));
    const QString hash = LibraryTest::sha256sum(source);
    // Left by a removed track: same name, same bytes.
    const QString stored = folder.storePath() + QStringLiteral("/%1/%2_audio.wav").arg(hash.left(2), hash);
    QVERIFY(QDir().mkpath(QFileInfo(stored).path()));
    QVERIFY(QFile::copy(source, stored));
    // A date three days back marks the file: a rewrite would set the present time.
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
    {
        QFile f(stored);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    const ImportRun run = runImport(folder, {source});
    QCOMPARE(run.finished, counts(1, 0, 0));
    // Compared in whole seconds, since a file system may keep less than milliseconds.
    QCOMPARE(QFileInfo(stored).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
    QCOMPARE(folder.sqlite(QStringLiteral("SELECT count(*) FROM tracks")), QStringLiteral("1"));
}

void ImportWorkerTest::pathsAreOnlyEverLocalFiles()
{
    LibraryFolder folder;
    QVERIFY(folder.library()->open());
    folder.library()->close();
    // A local file whose name looks like a protocol is read as that file.
    const QString previous = QDir::currentPath();
    // The paths below are relative and need the files' folder as the current one, a setting that
    // holds for the whole process.
    QVERIFY(QDir::setCurrent(m_files.path()));
    QVERIFY(QFile::copy(file(QStringLiteral("65ch.wav")), file(QStringLiteral("concat:x.wav"))));
    QVERIFY(LibraryTest::makeTone(file(QStringLiteral("http:local.wav")), 500));
    const ImportRun run = runImport(folder, {QStringLiteral("http://127.0.0.1:9/a.wav"),
                                             QStringLiteral("concat:a.wav|b.wav"), QStringLiteral("concat:x.wav"),
                                             QStringLiteral("http:local.wav")});
    // Put back before the comparisons, because a failing one returns from the function at once.
    QVERIFY(QDir::setCurrent(previous));
    QCOMPARE(run.entries.at(0).error, QStringLiteral("File does not exist"));
    QCOMPARE(run.entries.at(1).error, QStringLiteral("File does not exist"));
    // The 65-channel file behind the protocol-like name, not a concatenation.
    QCOMPARE(run.entries.at(2).error, QStringLiteral("Unsupported channel count (65)"));
    QVERIFY(run.entries.at(3).imported);
    QCOMPARE(run.finished, counts(1, 0, 3));
}

// A FIFO among the files hung the import for good: it waited in open() for a writer.
void ImportWorkerTest::onlyRegularFilesAreRead()
{
    LibraryFolder folder;
    QVERIFY(folder.library()->open());
    folder.library()->close();
    const QString fifo = folder.root() + QStringLiteral("/in/live.wav");
    const QString fifoLink = folder.root() + QStringLiteral("/in/link to live.wav");
    const QString deviceLink = folder.root() + QStringLiteral("/in/null.wav");
    QVERIFY(QDir().mkpath(QFileInfo(fifo).path()));
    const RavixTest::FifoWatch watch(fifo);
    QVERIFY(watch.isValid());
    QVERIFY(QFile::link(fifo, fifoLink));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), deviceLink));
    // The regular file comes last: it is reached only if the three before it were refused without
    // blocking.
    const ImportRun run = runImport(folder, {fifo, fifoLink, deviceLink, file(QStringLiteral("a.wav"))});
    QVERIFY2(!watch.wasOpened(), "the import opened a FIFO and waited for a writer");
    QCOMPARE(run.finished, counts(1, 0, 3));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(run.entries.at(i).error, QStringLiteral("File does not exist"));
    }
    QVERIFY(run.entries.at(3).imported);
}

void ImportWorkerTest::cancelDuringALargeFileLeavesNoTraceOfIt()
{
    LibraryFolder folder;
    // Left open, unlike in the tests above: the callback writes through this library during the
    // import.
    QVERIFY(folder.library()->open());
    const QString small = file(QStringLiteral("small.wav"));
    const QString large = folder.root() + QStringLiteral("/in/large.wav");
    QVERIFY(LibraryTest::makeTone(small, 600));
    QVERIFY(QDir().mkpath(QFileInfo(large).path()));
    // About 300 MB: 1800 s of 16-bit stereo at 44.1 kHz.
    QVERIFY(sox({QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                 QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), large, QStringLiteral("synth"),
                 QStringLiteral("1700"), QStringLiteral("whitenoise")}));
    // 1700 s times 44100 frames times 4 bytes make 299,880,000 bytes plus the header. The size
    // gives the cancel time to arrive while the file is still being worked on.
    QVERIFY(QFileInfo(large).size() > 290000000);

    bool updated = false;
    qint64 updateMs = -1;
    const ImportRun run = runImport(folder, {small, large, small}, [&](ImportWorker* worker, int current) {
        // current is 2 when the large file's turn comes, and by then small.wav is already in the
        // database.
        if (current != 2) {
            return;
        }
        // The small file's row was inserted before: the GUI's connection may write at once.
        QElapsedTimer timer;
        timer.start();
        // uid 1 is small.wav, the first row of a new database. The write must succeed while the
        // worker is busy with the large file.
        updated = folder.library()->updateTrackComment(1, QStringLiteral("written during the import"));
        updateMs = timer.elapsed();
        worker->cancel();
    });
    QVERIFY(updated);
    // A short time shows that the import does not keep the database locked while it works on the
    // large file.
    QVERIFY2(updateMs < 900, qPrintable(QString::number(updateMs)));
    // The cancelled file counts neither as imported nor as failed, and the third path is not
    // begun: two progress signals, one entry.
    QCOMPARE(run.finished, counts(1, 0, 0));
    QCOMPARE(run.entries.size(), 1);
    QCOMPARE(run.progress.size(), 2);
    QCOMPARE(folder.sqlite(QStringLiteral("SELECT source_path, comment FROM tracks")),
             small + QStringLiteral("|written during the import"));
    for (const QString& entry : folder.listing()) {
        QVERIFY2(!entry.endsWith(QStringLiteral(".tmp")), qPrintable(entry));
    }
    const QString hash = LibraryTest::sha256sum(small);
    // A single folder, the one for small.wav's hash: the large file left none behind, not even an
    // empty one.
    QCOMPARE(QDir(folder.storePath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{hash.left(2)});
    QFile::remove(large);
}

void ImportWorkerTest::fileStillBeingWrittenIsRefused()
{
    // A download or a recording imported before it ended was stored with the part written so
    // far and listed as the whole track.
    LibraryFolder folder;
    QVERIFY(folder.library()->open());
    const QString growing = file(QStringLiteral("growing.wav"));
    // About 20 MB, so that its copy outlasts many of the writer's appends.
    QVERIFY(sox({QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                 QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), growing, QStringLiteral("synth"),
                 QStringLiteral("120"), QStringLiteral("sine"), QStringLiteral("440")}));
    const qint64 startSize = QFileInfo(growing).size();
    std::atomic<bool> isImportDone{false};
    std::thread writer([&growing, &isImportDone]() {
        QFile out(growing);
        if (!out.open(QIODevice::Append)) {
            return;
        }
        const QByteArray frame(4, '\0');
        while (!isImportDone) {
            out.write(frame);
            // Each frame has to reach the file at once; QFile would otherwise hold it in its
            // buffer and the size would grow in rare jumps.
            out.flush();
            QThread::msleep(1);
        }
    });
    // Joins on every way out, also when a check below returns early: destroying a thread that was
    // not joined ends the program. Declared after writer, so it runs before writer is destroyed.
    const auto stopWriter = qScopeGuard([&isImportDone, &writer]() {
        isImportDone = true;
        writer.join();
    });
    // Waits for the first append, so that the import starts on a file that is already growing, not
    // before the writer has opened it.
    QTRY_VERIFY(QFileInfo(growing).size() > startSize);

    const ImportRun run = runImport(folder, {growing});

    QCOMPARE(run.finished, counts(0, 0, 1));
    QCOMPARE(run.entries.size(), 1);
    QCOMPARE(run.entries.at(0).error, QStringLiteral("Source file changed"));
    QCOMPARE(folder.sqlite(QStringLiteral("SELECT count(*) FROM tracks")), QStringLiteral("0"));
}

void ImportWorkerTest::importedTrackIsRemovedWithItsTags()
{
    LibraryFolder folder;
    QVERIFY(folder.library()->open());
    // The library stays open and afterwards works on the row that the worker wrote through its own
    // connection.
    const ImportRun run = runImport(folder, {file(QStringLiteral("a.wav"))});
    QCOMPARE(run.finished, counts(1, 0, 0));
    const int uid = run.entries.at(0).uid;
    LibraryManager* library = folder.library();
    const int tag = library->addTag(QStringLiteral("Morning"));
    QVERIFY(library->setTrackTags(uid, {tag}));
    QCOMPARE(library->getTrackTags(uid), QStringList{QStringLiteral("Morning")});
    QVERIFY(library->removeTrack(uid));
    QCOMPARE(folder.sqlite(QStringLiteral("SELECT count(*) FROM tracks")), QStringLiteral("0"));
    QCOMPARE(folder.sqlite(QStringLiteral("SELECT count(*) FROM track_tags")), QStringLiteral("0"));
}

RAVIX_TEST_MAIN(ImportWorkerTest)
#include "ImportWorkerTest.moc"
