/*
 * Drives the metadata worker directly on the test's thread, and through a player window that scans
 * on threads of its own. The audio files are generated once and shared, while each test gets a
 * fresh library folder and default player settings. A typical scan test adds tracks with duration
 * 0, fixes the thread count, builds the window, loads the library and waits for the completion
 * line in the status bar; only then does it compare the table and, through SQL, the database. The
 * thread count override is static state of the worker class, so it has to be set before the scan
 * starts and is put back to 0 around each test.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "LibraryTestSupport.h"
#include "PythonHelper.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "core/SettingsManager.h"
#include "library/LibraryManager.h"
#include "player/MetadataLoaderWorker.h"
#include "player/PlayerWindow.h"

namespace {

// Compared as a whole string and also counted, since a scan must show it exactly once. If the
// window's wording changes, the waits for it run into their timeouts.
const QString kComplete = QStringLiteral("Metadata scan complete.");

bool tool(const QString& program, const QStringList& arguments)
{
    // Null means failure here, not empty: sox and ffmpeg print nothing when they succeed in these
    // calls, so a test for emptiness would reject good runs.
    return !RavixTest::runTool(program, arguments).isNull();
}

// Keeps the order of the results, so a comparison with the returned list checks the delivery order
// as well as the set of tracks.
QList<int> uidsOf(const QList<MetadataResult>& results)
{
    QList<int> uids;
    for (const MetadataResult& result : results) {
        uids << result.uid;
    }
    return uids;
}

// Runs the worker on the test's thread and returns its batches.
QList<QList<MetadataResult>> runWorker(MetadataLoaderWorker& worker, int* finishedCount = nullptr)
{
    QList<QList<MetadataResult>> batches;
    // Without a context object the lambda is called directly from the emitting code, so every
    // batch is already in the list when process() returns and no event loop is needed.
    QObject::connect(&worker, &MetadataLoaderWorker::batchReady,
                     [&batches](const QList<MetadataResult>& results) { batches << results; });
    QSignalSpy finished(&worker, &MetadataLoaderWorker::finished);
    worker.process();
    // The count lets a test check that the end is signalled exactly once, also after a cancel or a
    // failing file.
    if (finishedCount) {
        *finishedCount = int(finished.count());
    }
    return batches;
}

} // namespace

// The metadata worker on sox- and ffmpeg-made files, and the player window's scan over a real
// library in a temporary folder.
class MetadataScanTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase once before the tests, and init and cleanup around each test
    // function, for a data-driven one around each of its rows.
    void initTestCase();
    void init();
    void cleanup();

    void dealsRoundRobin();
    void workerReadsTagsCoverAndMarks();
    // Slots ending in _data are not tests themselves: Qt Test calls them to fill the table whose
    // rows the slot of the same name then fetches.
    void workerBatches_data();
    void workerBatches();
    void cancelCompletesTheFileInHand();
    void scanFillsTableAndDatabase();
    void threadCountFollowsTheIdealCount_data();
    void threadCountFollowsTheIdealCount();
    void restartedScanCompletesOnce();
    void restartBesideStuckThreadsKeepsTheLimit();
    void resultsForRemovedTracksAreIgnored();
    void batchRefusedByALockIsLeftForTheNextScan_data();
    void batchRefusedByALockIsLeftForTheNextScan();
    void libraryFolderChangeLoadsTheNewLibrary();
    void destroyedWhileScanning();

private:
    // Only builds the path. The file need not exist, which the "last missing" row relies on.
    QString file(const QString& name) const { return m_files.filePath(name); }
    // Files exist for the indexes 0 to 11.
    QString tone(int index) const { return file(QStringLiteral("tone%1.wav").arg(index)); }
    // Adds the files to the test's library with their durations set to 0, as the scan finds
    // freshly imported tracks; their uids in order.
    QList<int> addUnscanned(const QStringList& paths);
    // The non-empty messages the spy has recorded so far, oldest first.
    QStringList statusLines(PlayerWindow& window, QSignalSpy& spy) const;

    // Lives as long as the test object, so the generated files survive the library folders that
    // come and go with each test.
    QTemporaryDir m_files;
    // The library of the current test. One test swaps in a second folder halfway, after which the
    // helpers work on the new one.
    std::unique_ptr<LibraryTest::LibraryFolder> m_library;
};

void MetadataScanTest::initTestCase()
{
    QVERIFY(m_files.isValid());
    QCOMPARE(SettingsManager::instance()->init(QString()), SettingsManager::Success);
    // The rate and channel count given here are the 8000 and 1 that the tests expect back, also
    // from the MP3 files, which are made from tone 0.
    const QStringList mono8k{QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-c"),
                             QStringLiteral("1")};
    // Distinct content, since the library refuses a duplicate.
    for (int i = 0; i < 12; ++i) {
        // The pitch makes the content differ: 300 Hz for tone 0, 325 Hz for tone 1, up to 575 Hz
        // for tone 11.
        QVERIFY(tool(QStringLiteral("sox"), mono8k + QStringList{tone(i), QStringLiteral("synth"), QStringLiteral("0.3"),
                                                                 QStringLiteral("sine"), QString::number(300 + 25 * i)}));
    }
    // 1 s silence, 3 s tone, 2 s silence.
    QVERIFY(tool(QStringLiteral("sox"), mono8k + QStringList{file(QStringLiteral("marks.flac")), QStringLiteral("synth"),
                                                             QStringLiteral("3"), QStringLiteral("sine"),
                                                             QStringLiteral("440"), QStringLiteral("pad"),
                                                             QStringLiteral("1"), QStringLiteral("2")}));
    // The markup and the ampersand in the title have to come through unchanged in the worker's
    // result, the status bar, the table and the database. This file is also the input of the next
    // ffmpeg call, so it must be made first.
    QVERIFY(tool(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), tone(0),
                  QStringLiteral("-metadata"), QStringLiteral("title=<b>Bold</b> & Co"), QStringLiteral("-metadata"),
                  QStringLiteral("artist=Artist X"), QStringLiteral("-metadata"), QStringLiteral("album=Album Y"),
                  file(QStringLiteral("plain.mp3"))}));
    QVERIFY(LibraryTest::writeBytes(file(QStringLiteral("cover.png")), LibraryTest::picture(32, 32, Qt::red)));
    // The two maps take the audio from the first input and the picture from the second. Stream
    // copy leaves the audio as it is, and ffmpeg carries the tags over from the first input, so
    // this file has both tags and a cover.
    QVERIFY(tool(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"),
                  file(QStringLiteral("plain.mp3")), QStringLiteral("-i"), file(QStringLiteral("cover.png")),
                  QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"),
                  QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-id3v2_version"), QStringLiteral("3"),
                  file(QStringLiteral("covered.mp3"))}));
    // The length is passed because the data contains zero bytes; without it the array would end at
    // the first of them, after five bytes. The result is 4 + 4 + 4 bytes of RIFF header followed
    // by "junk" where a chunk should start.
    QVERIFY(LibraryTest::writeBytes(file(QStringLiteral("broken.wav")), QByteArray("RIFF\x10\0\0\0WAVEjunk", 16)));
}

void MetadataScanTest::init()
{
    SettingsManager::instance()->playerSettings = SettingsManager::PlayerSettings();
    MetadataLoaderWorker::setIdealThreadCountOverride(0);
    // cleanup has already emptied the pointer, so the previous folder is gone before this one is
    // built. Assignment alone would build the new folder first and destroy the old one afterwards.
    m_library = std::make_unique<LibraryTest::LibraryFolder>();
}

// Runs after a failed test too, so an early return from a QCOMPARE can't leave a thread count
// behind for the next test. Windows local to a test are destroyed before this point, so the
// library outlives them.
void MetadataScanTest::cleanup()
{
    MetadataLoaderWorker::setIdealThreadCountOverride(0);
    m_library.reset();
}

QList<int> MetadataScanTest::addUnscanned(const QStringList& paths)
{
    LibraryManager* library = m_library->library();
    // An empty list is the failure result. Tests that compare its size with the number of paths
    // stop there instead of scanning an empty library.
    if (!library->isOpen() && !library->open()) {
        return {};
    }
    QList<int> uids;
    for (const QString& path : paths) {
        const int uid = library->addTrack(path).uid;
        // Writes empty values over whatever the import stored. The duration is the one that
        // matters later: the tests' SQL counts rows with duration > 0 as scanned.
        library->updateTrackMetadata(uid, QString(), QString(), QString(), 0.0, 0, 0, 0, QString());
        uids << uid;
    }
    return uids;
}

QStringList MetadataScanTest::statusLines(PlayerWindow&, QSignalSpy& spy) const
{
    QStringList lines;
    for (const QList<QVariant>& arguments : spy) {
        // QStatusBar also emits messageChanged with an empty text when a message is cleared.
        // Dropping those makes last() the last text that was really shown.
        if (!arguments.at(0).toString().isEmpty()) {
            lines << arguments.at(0).toString();
        }
    }
    return lines;
}

void MetadataScanTest::dealsRoundRobin()
{
    QList<MetadataRequest> requests;
    for (int i = 0; i < 20; ++i) {
        requests.append({i, QString()});
    }
    // Request i belongs in list i % 4, so the first list gets 0, 4, 8, 12 and 16, and the fourth
    // gets 3, 7, 11, 15 and 19.
    const QList<QList<MetadataRequest>> dealt = MetadataLoaderWorker::deal(requests, 4);
    QCOMPARE(dealt.size(), 4);
    QList<int> first;
    for (const MetadataRequest& request : dealt.at(0)) {
        first << request.uid;
    }
    QCOMPARE(first, (QList<int>{0, 4, 8, 12, 16}));
    QCOMPARE(dealt.at(3).size(), 5);
    // A thread count of 0 must still give one list, or the requests would go nowhere.
    QCOMPARE(MetadataLoaderWorker::deal(requests, 0).size(), 1);
}

void MetadataScanTest::workerReadsTagsCoverAndMarks()
{
    MetadataLoaderWorker worker;
    // The 5 is the batch size. Two files don't fill a batch, so their results come out together
    // when the list ends.
    worker.setTracks({{7, file(QStringLiteral("covered.mp3"))}, {8, file(QStringLiteral("marks.flac"))}}, 5);
    // The spy has to exist before the worker runs, as it records only what is emitted after its
    // construction.
    QSignalSpy names(&worker, &MetadataLoaderWorker::analyzingFile);
    const QList<QList<MetadataResult>> batches = runWorker(worker);
    QCOMPARE(batches.size(), 1);
    QCOMPARE(uidsOf(batches.at(0)), (QList<int>{7, 8}));
    const MetadataResult& tagged = batches.at(0).at(0);
    QCOMPARE(tagged.title, QStringLiteral("<b>Bold</b> & Co"));
    QCOMPARE(tagged.artist, QStringLiteral("Artist X"));
    QCOMPARE(tagged.album, QStringLiteral("Album Y"));
    QVERIFY(!tagged.coverArt.isEmpty());
    QCOMPARE(tagged.sampleRate, 8000);
    QCOMPARE(tagged.channels, 1);
    QVERIFY(!tagged.codec.isEmpty());
    // MP3 frames and encoder delay lengthen the 0.3 s tone a little.
    QVERIFY2(tagged.duration > 0.25 && tagged.duration < 0.6, qPrintable(QString::number(tagged.duration)));
    const MetadataResult& marks = batches.at(0).at(1);
    // A missing title stays empty in the result; the base name is used only for the announcement
    // checked below.
    QVERIFY(marks.title.isEmpty());
    QVERIFY(marks.coverArt.isEmpty());
    QVERIFY(qAbs(marks.duration - 6.0) < 0.05);
    // The first mark is where the leading silence ends, at 1 s. The second is where the trailing
    // silence starts, at 1 + 3 = 4 s, and the whole file lasts 1 + 3 + 2 = 6 s.
    QVERIFY2(qAbs(marks.silenceStartEnd - 1.0) < 0.05, qPrintable(QString::number(marks.silenceStartEnd)));
    QVERIFY2(qAbs(marks.silenceEndStart - 4.0) < 0.05, qPrintable(QString::number(marks.silenceEndStart)));
    // The title as it stands, or the file's base name.
    QCOMPARE(names.count(), 2);
    QCOMPARE(names.at(0).at(0).toString(), QStringLiteral("<b>Bold</b> & Co"));
    QCOMPARE(names.at(1).at(0).toString(), QStringLiteral("marks"));
}

void MetadataScanTest::workerBatches_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QList<QList<int>>>("batches");
    QStringList twelve;
    for (int i = 0; i < 12; ++i) {
        twelve << tone(i);
    }
    QTest::newRow("12 files") << twelve
                              << QList<QList<int>>{{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {11, 12}};
    QStringList withBroken = twelve.mid(0, 6);
    // Index 2 becomes uid 3. A failed file takes no place in a batch: of six requests five succeed
    // and fill one batch, where counting requests would have split them into four and one.
    withBroken[2] = file(QStringLiteral("broken.wav"));
    QTest::newRow("third broken") << withBroken << QList<QList<int>>{{1, 2, 4, 5, 6}};
    QStringList missing = twelve.mid(0, 2);
    // A failure on the last file must not keep back the results already gathered, so the batch of
    // two is still expected.
    missing << file(QStringLiteral("absent.wav"));
    QTest::newRow("last missing") << missing << QList<QList<int>>{{1, 2}};
}

void MetadataScanTest::workerBatches()
{
    QFETCH(QStringList, paths);
    QFETCH(QList<QList<int>>, batches);
    QList<MetadataRequest> requests;
    for (int i = 0; i < paths.size(); ++i) {
        // Uids start at 1, so the file at index i is expected as i + 1 in the batches of the data
        // table.
        requests.append({i + 1, paths.at(i)});
    }
    MetadataLoaderWorker worker;
    worker.setTracks(requests, 5);
    QSignalSpy names(&worker, &MetadataLoaderWorker::analyzingFile);
    int finished = 0;
    QList<QList<int>> delivered;
    for (const QList<MetadataResult>& batch : runWorker(worker, &finished)) {
        delivered << uidsOf(batch);
    }
    // Compares the split as well as the uids. In the "third broken" row the last result fills the
    // batch, so an extra empty batch at the end would show up here.
    QCOMPARE(delivered, batches);
    QCOMPARE(finished, 1);
    // A file that fails is not announced either.
    int announced = 0;
    for (const QList<int>& batch : batches) {
        announced += int(batch.size());
    }
    QCOMPARE(int(names.count()), announced);
}

void MetadataScanTest::cancelCompletesTheFileInHand()
{
    QList<MetadataRequest> requests;
    for (int i = 0; i < 10; ++i) {
        requests.append({i + 1, tone(i)});
    }
    MetadataLoaderWorker worker;
    worker.setTracks(requests, 5);
    int announced = 0;
    // Worker and receiver share this thread, so the lambda runs inside the emit and the cancel
    // arrives while the third file is still in hand.
    connect(&worker, &MetadataLoaderWorker::analyzingFile, &worker, [&] {
        if (++announced == 3) {
            worker.cancel();
        }
    });
    int finished = 0;
    const QList<QList<MetadataResult>> batches = runWorker(worker, &finished);
    // The cancel stops the list but not the delivery: three results, fewer than the batch size of
    // 5, still come out as one batch, and the end is signalled.
    QCOMPARE(batches.size(), 1);
    QCOMPARE(uidsOf(batches.at(0)), (QList<int>{1, 2, 3}));
    // A duration above 0 shows that the third file was read to the end and not handed over half
    // filled.
    QVERIFY(batches.at(0).at(2).duration > 0.0);
    QCOMPARE(finished, 1);
}

void MetadataScanTest::scanFillsTableAndDatabase()
{
    const QList<int> uids = addUnscanned({file(QStringLiteral("covered.mp3")), file(QStringLiteral("marks.flac")),
                                          tone(1), tone(2)});
    QCOMPARE(uids.size(), 4);
    MetadataLoaderWorker::setIdealThreadCountOverride(2);
    PlayerWindow window;
    // Attached before loadLibrary, since the line that announces the number of tracks is expected
    // as the first one.
    QSignalSpy status(window.statusBar(), &QStatusBar::messageChanged);
    window.loadLibrary();
    QTRY_VERIFY_WITH_TIMEOUT(statusLines(window, status).contains(kComplete), 30000);
    // Delivers what is still queued, so that a second completion line or a late file announcement
    // would be recorded before the lines are counted.
    QCoreApplication::processEvents();
    const QStringList lines = statusLines(window, status);
    QCOMPARE(lines.first(), QStringLiteral("Scanning metadata for 4 track(s)…"));
    QCOMPARE(lines.count(kComplete), 1);
    QCOMPARE(lines.last(), kComplete);
    QVERIFY(lines.contains(QStringLiteral("Analyzing \"<b>Bold</b> & Co\" for start/stop markers…")));
    // The scan's threads are children of the window, which is how these tests count them. None may
    // be left once the scan has been reported complete.
    QVERIFY(window.findChildren<QThread*>().isEmpty());

    // The length of an MP3 and the name of its codec are not exact values, so the query reduces
    // them to comparisons that yield 1. The sqlite output separates the columns with "|", giving
    // nine fields to compare at once.
    const QString row = m_library->sqlite(
        QStringLiteral("SELECT title, artist, album, duration > 0.25, codec <> '', sample_rate, channels, "
                       "printf('%.1f', silence_start_end), has_cover FROM tracks WHERE uid = %1")
            .arg(uids.at(0)));
    QCOMPARE(row.trimmed(), QStringLiteral("<b>Bold</b> & Co|Artist X|Album Y|1|1|8000|1|0.0|1"));
    const QString marks = m_library->sqlite(
        QStringLiteral("SELECT printf('%.1f|%.1f|%.1f', duration, silence_start_end, silence_end_start) FROM tracks "
                       "WHERE uid = %1")
            .arg(uids.at(1)));
    QCOMPARE(marks.trimmed(), QStringLiteral("6.0|1.0|4.0"));

    QTableWidget* table = window.findChild<QTableWidget*>(QStringLiteral("libraryTable"));
    QVERIFY(table);
    // Rows follow the order in which the tracks were added: row 0 is the tagged MP3 and row 1 the
    // file with the marks.
    QCOMPARE(table->item(0, 3)->text(), QStringLiteral("<b>Bold</b> & Co"));
    QCOMPARE(table->item(0, 4)->text(), QStringLiteral("Artist X"));
    QCOMPARE(table->item(0, 2)->data(Qt::UserRole + 1).toBool(), true);
    // The cell shows the rounded time, while its user role keeps the duration in seconds as a
    // number.
    QCOMPARE(table->item(1, 6)->text(), QStringLiteral("00:06"));
    QVERIFY(qAbs(table->item(1, 6)->data(Qt::UserRole).toDouble() - 6.0) < 0.05);
}

void MetadataScanTest::threadCountFollowsTheIdealCount_data()
{
    QTest::addColumn<int>("ideal");
    QTest::addColumn<int>("threads");
    QTest::newRow("16 ideal, capped at 8") << 16 << 8;
    QTest::newRow("1 ideal") << 1 << 1;
    QTest::newRow("4 ideal") << 4 << 4;
}

void MetadataScanTest::threadCountFollowsTheIdealCount()
{
    QFETCH(int, ideal);
    QFETCH(int, threads);
    QStringList paths;
    // Twelve tracks are more than the largest expected thread count, so the number of tracks can't
    // be what limits it.
    for (int i = 0; i < 12; ++i) {
        paths << tone(i);
    }
    QCOMPARE(addUnscanned(paths).size(), 12);
    MetadataLoaderWorker::setIdealThreadCountOverride(ideal);
    PlayerWindow window;
    QSignalSpy status(window.statusBar(), &QStatusBar::messageChanged);
    window.loadLibrary();
    // Counted directly after loadLibrary, before this test lets the event loop run and finished
    // threads can disappear.
    QCOMPARE(int(window.findChildren<QThread*>().size()), threads);
    QTRY_VERIFY_WITH_TIMEOUT(statusLines(window, status).contains(kComplete), 30000);
    QCoreApplication::processEvents();
    QCOMPARE(statusLines(window, status).count(kComplete), 1);
    QCOMPARE(m_library->sqlite(QStringLiteral("SELECT count(*) FROM tracks WHERE duration > 0")).trimmed(),
             QStringLiteral("12"));
}

void MetadataScanTest::restartedScanCompletesOnce()
{
    QStringList paths;
    for (int i = 0; i < 12; ++i) {
        paths << tone(i);
    }
    QCOMPARE(addUnscanned(paths).size(), 12);
    MetadataLoaderWorker::setIdealThreadCountOverride(8);
    PlayerWindow window;
    QSignalSpy status(window.statusBar(), &QStatusBar::messageChanged);
    window.loadLibrary();
    // As an import's end does: a new scan while the first one's threads are at work. It must
    // not wait for them, and their ends must not count into the new scan.
    window.startMetadataScan();
    QTRY_VERIFY_WITH_TIMEOUT(statusLines(window, status).contains(kComplete), 30000);
    // Every thread, the old ones included, has ended and deleted itself.
    QTRY_VERIFY_WITH_TIMEOUT(window.findChildren<QThread*>().isEmpty(), 10000);
    QCoreApplication::processEvents();
    const QStringList lines = statusLines(window, status);
    QCOMPARE(lines.count(kComplete), 1);
    // No track may fall between the two scans: all twelve need a duration, whichever scan read
    // them.
    QCOMPARE(m_library->sqlite(QStringLiteral("SELECT count(*) FROM tracks WHERE duration > 0")).trimmed(),
             QStringLiteral("12"));
}

void MetadataScanTest::restartBesideStuckThreadsKeepsTheLimit()
{
    QStringList paths;
    for (int i = 0; i < 8; ++i) {
        paths << tone(i);
    }
    const QList<int> uids = addUnscanned(paths);
    QCOMPARE(uids.size(), 8);
    // Each stored file becomes a FIFO without a writer: a worker opening it stays inside it.
    QStringList fifos;
    for (int uid : uids) {
        const LibraryTrack track = m_library->library()->getTrack(uid);
        const QString path = m_library->library()->getTrackFilePath(track.fileHash, track.extension);
        // The FIFO has to take the very path the library derives from hash and extension, and
        // mkfifo fails if something already exists there.
        QVERIFY(QFile::remove(path));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        fifos << path;
    }
    MetadataLoaderWorker::setIdealThreadCountOverride(8);
    PlayerWindow window;
    window.loadLibrary();
    // Eight tracks on eight threads give each thread one FIFO, so every one of them gets stuck.
    QCOMPARE(int(window.findChildren<QThread*>().size()), 8);
    QElapsedTimer clock;
    clock.start();
    window.startMetadataScan();
    // Returned without waiting for the eight stuck threads; the new scan gets the one left.
    QVERIFY(clock.elapsed() < 2000);
    // Eight stuck threads plus one new one; a restart that ignored the old threads would show
    // sixteen.
    QCOMPARE(int(window.findChildren<QThread*>().size()), 9);

    // A writer that opens and closes gives every reader waiting on that FIFO an empty file.
    QDeadlineTimer deadline(30000);
    // One pass is not enough: the new scan's single thread opens the FIFOs one after another and
    // needs a writer for each.
    while (!window.findChildren<QThread*>().isEmpty() && !deadline.hasExpired()) {
        for (const QString& fifo : std::as_const(fifos)) {
            // With O_NONBLOCK, opening for writing fails at once when nobody is reading the FIFO.
            // A blocking open would hang the test's thread there.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
            }
        }
        // Runs the event loop, which the ended threads need in order to be removed from the
        // window.
        QTest::qWait(20);
    }
    QVERIFY(window.findChildren<QThread*>().isEmpty());
    // An empty file yields no metadata, so each track keeps its duration of 0 and stays unscanned.
    QCOMPARE(m_library->sqlite(QStringLiteral("SELECT count(*) FROM tracks WHERE duration > 0")).trimmed(),
             QStringLiteral("0"));
}

void MetadataScanTest::resultsForRemovedTracksAreIgnored()
{
    const QList<int> uids = addUnscanned({tone(3)});
    MetadataLoaderWorker::setIdealThreadCountOverride(1);
    PlayerWindow window;
    window.loadLibrary();
    // The table is filled by now, and the scan is stopped so that the results handed over below
    // are the ones being tested.
    window.stopMetadataScan();
    MetadataResult gone;
    // A uid the library doesn't have. It comes first in the batch, so the known track behind it
    // must still be applied.
    gone.uid = uids.at(0) + 100;
    gone.title = QStringLiteral("ghost");
    gone.duration = 9.0;
    MetadataResult kept;
    kept.uid = uids.at(0);
    kept.artist = QStringLiteral("Someone");
    kept.duration = 2.5;
    window.onMetadataBatchReady({gone, kept});
    QTableWidget* table = window.findChild<QTableWidget*>(QStringLiteral("libraryTable"));
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 4)->text(), QStringLiteral("Someone"));
    // 2.5 s is rounded up to 3; cutting it off would show 00:02.
    QCOMPARE(table->item(0, 6)->text(), QStringLiteral("00:03"));
    QCOMPARE(m_library->sqlite(QStringLiteral("SELECT count(*) FROM tracks")).trimmed(), QStringLiteral("1"));
    // Without a matching row the output is empty, and QString treats empty and null as equal.
    QCOMPARE(m_library->sqlite(QStringLiteral("SELECT title FROM tracks WHERE title = 'ghost'")).trimmed(), QString());
}

void MetadataScanTest::batchRefusedByALockIsLeftForTheNextScan_data()
{
    QTest::addColumn<QString>("lockScript");
    // The two rows fail at different points. Under the exclusive lock the writes themselves are
    // refused; beside a shared lock SQLite can accept them inside the transaction and refuse only
    // the commit.
    QTest::newRow("writes refused") << PlayerTest::kExclusiveLockScript;
    QTest::newRow("commit refused") << PlayerTest::kSharedLockScript;
}

void MetadataScanTest::batchRefusedByALockIsLeftForTheNextScan()
{
    QFETCH(QString, lockScript);
    const QList<int> uids = addUnscanned({tone(0), tone(1), tone(2)});
    PlayerWindow window;
    window.loadLibrary();
    window.stopMetadataScan();
    QList<MetadataResult> batch;
    for (const int uid : uids) {
        MetadataResult result;
        result.uid = uid;
        result.title = QStringLiteral("Scanned");
        result.duration = 2.5;
        result.silenceStartEnd = 0.5;
        result.silenceEndStart = 2.0;
        batch << result;
    }
    QTableWidget* table = window.findChild<QTableWidget*>(QStringLiteral("libraryTable"));
    // Three strings for each row: title, time as shown and the raw seconds. A changed value is
    // noticed even where the rounded time looks the same.
    const auto shown = [table] {
        QStringList cells;
        for (int row = 0; row < table->rowCount(); ++row) {
            cells << table->item(row, 3)->text() << table->item(row, 6)->text()
                  << table->item(row, 6)->data(Qt::UserRole).toString();
        }
        return cells;
    };
    const QStringList before = shown();
    // Joins all tracks into one string, so a single comparison notices a change to any of them.
    const QString stored = QStringLiteral("SELECT group_concat(title || ' ' || duration || ' ' || silence_end_start) "
                                          "FROM tracks");
    // Read after the scan has been stopped instead of assumed, so the later comparison holds
    // whatever was stored by then.
    const QString storedBefore = m_library->sqlite(stored);
    {
        PlayerTest::PythonHelper lock;
        // The lock is held by a separate process. Its "locked" line has to be awaited, or the
        // batch could be written before the lock is in place.
        QCOMPARE(lock.start(lockScript, {m_library->databasePath()}), QStringLiteral("locked"));
        QElapsedTimer clock;
        clock.start();
        window.onMetadataBatchReady(batch);
        // The library waits a second for a busy database: one wait for the batch, not one
        // for each write of each track.
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
        lock.stop();
    }
    // The table must follow the database: a batch that was not stored may not be shown either.
    QCOMPARE(shown(), before);
    QCOMPARE(m_library->sqlite(stored), storedBefore);

    // The same batch goes through once the lock is gone, so the refusal has left nothing behind
    // that blocks a later write.
    window.onMetadataBatchReady(batch);
    QCOMPARE(table->item(0, 3)->text(), QStringLiteral("Scanned"));
    QCOMPARE(table->item(0, 6)->text(), QStringLiteral("00:03"));
    // Exact comparison works here because 2.5, 0.5 and 2.0 have exact binary representations.
    QCOMPARE(m_library->sqlite(QStringLiteral("SELECT count(*) FROM tracks WHERE duration = 2.5 AND "
                                              "silence_start_end = 0.5 AND silence_end_start = 2.0"))
                 .trimmed(),
             QStringLiteral("3"));
}

void MetadataScanTest::libraryFolderChangeLoadsTheNewLibrary()
{
    QStringList paths;
    for (int i = 0; i < 6; ++i) {
        paths << tone(i);
    }
    QCOMPARE(addUnscanned(paths).size(), 6);
    MetadataLoaderWorker::setIdealThreadCountOverride(2);
    PlayerWindow window;
    window.loadLibrary();
    QTableWidget* table = window.findChild<QTableWidget*>(QStringLiteral("libraryTable"));
    QCOMPARE(table->rowCount(), 6);

    // The settings dialog has pointed the library at another folder by now.
    auto second = std::make_unique<LibraryTest::LibraryFolder>();
    // The first folder now lives on in the local pointer, so its files stay in place while threads
    // of the old scan may still be reading them.
    std::swap(m_library, second);
    QCOMPARE(addUnscanned({tone(7), tone(8)}).size(), 2);
    QSignalSpy status(window.statusBar(), &QStatusBar::messageChanged);
    window.onLibraryPathChangedSlot();
    // Checked before the event loop runs again: the slot itself has to replace the six old rows.
    QCOMPARE(table->rowCount(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(statusLines(window, status).contains(kComplete), 30000);
    QCOMPARE(m_library->sqlite(QStringLiteral("SELECT count(*) FROM tracks WHERE duration > 0")).trimmed(),
             QStringLiteral("2"));
    // The old scan's threads must have ended before the last count, or a late write of theirs
    // could be missed.
    QTRY_VERIFY_WITH_TIMEOUT(window.findChildren<QThread*>().isEmpty(), 10000);
    // The old folder's scan wrote nothing into the new library.
    QCOMPARE(m_library->sqlite(QStringLiteral("SELECT count(*) FROM tracks")).trimmed(), QStringLiteral("2"));
}

void MetadataScanTest::destroyedWhileScanning()
{
    QStringList paths;
    for (int i = 0; i < 12; ++i) {
        paths << tone(i);
    }
    paths << file(QStringLiteral("marks.flac"));
    QCOMPARE(addUnscanned(paths).size(), 13);
    MetadataLoaderWorker::setIdealThreadCountOverride(4);
    // Thread timing varies, so a single round could miss an unlucky order of events.
    for (int round = 0; round < 3; ++round) {
        auto window = std::make_unique<PlayerWindow>();
        window->loadLibrary();
        // A restart leaves the first scan's threads running when the window goes.
        window->startMetadataScan();
        window.reset();
        // Queued signals of the ended workers find no window.
        QCoreApplication::processEvents();
    }
    QVERIFY(!LibraryManager::instance()->isImportRunning());
}

QTEST_MAIN(MetadataScanTest)
#include "MetadataScanTest.moc"
