#include <memory>

#include <QAction>
#include <QPointer>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "DialogAnswerer.h"
#include "LibraryTestSupport.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "core/SettingsManager.h"
#include "library/LibraryManager.h"
#include "player/MetadataLoaderWorker.h"
#include "player/PlayerWindow.h"

namespace {

const QString kComplete = QStringLiteral("Metadata scan complete.");
constexpr int kTrackCount = 4;
// Long enough that a worker spends seconds inside each file's silence analysis.
constexpr int kMinutes = 20;

QStringList statusLines(const QSignalSpy& spy)
{
    QStringList lines;
    for (const QList<QVariant>& arguments : spy) {
        if (!arguments.at(0).toString().isEmpty()) {
            lines << arguments.at(0).toString();
        }
    }
    return lines;
}

int countStarting(const QStringList& lines, const QString& prefix)
{
    int count = 0;
    for (const QString& line : lines) {
        count += line.startsWith(prefix) ? 1 : 0;
    }
    return count;
}

} // namespace

// A scan over twenty-minute MP3 files restarted, and its window destroyed, while its two
// workers are inside a file: the restart leaves them to end by themselves, their results go
// nowhere and everything they leave behind is deleted.
class MetadataScanRestartTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void restartLeavesTheOldWorkersRunning();
    void destroyingTheWindowWaitsForOldAndNewWorkers();
    void clearLibraryDuringTheScanDoesNotWait();

private:
    // A window scanning the library with two workers, both inside their first file.
    std::unique_ptr<PlayerWindow> windowWithBusyWorkers(QSignalSpy** status);
    QString snapshot(int firstUid, int secondUid) const;

    QTemporaryDir m_files;
    QStringList m_paths;
    std::unique_ptr<LibraryTest::LibraryFolder> m_library;
    QList<int> m_uids;
    std::unique_ptr<QSignalSpy> m_status;
};

void MetadataScanRestartTest::initTestCase()
{
    QVERIFY(m_files.isValid());
    QCOMPARE(SettingsManager::instance()->init(QString()), SettingsManager::Success);
    const QString wav = m_files.filePath(QStringLiteral("long.wav"));
    const QString mp3 = m_files.filePath(QStringLiteral("long.mp3"));
    // Mono at 22050 Hz keeps the encoding short; the analysis still decodes twenty minutes.
    QVERIFY(!RavixTest::runTool(QStringLiteral("sox"),
                                {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"),
                                 QStringLiteral("-c"), QStringLiteral("1"), wav, QStringLiteral("synth"),
                                 QString::number(kMinutes * 60 - 2), QStringLiteral("sine"), QStringLiteral("440"),
                                 QStringLiteral("pad"), QStringLiteral("1"), QStringLiteral("1")})
                 .isNull());
    QVERIFY(!RavixTest::runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                           QStringLiteral("-y"), QStringLiteral("-i"), wav,
                                                           QStringLiteral("-b:a"), QStringLiteral("64k"), mp3})
                 .isNull());
    // Distinct tags make distinct files, as the library refuses a duplicate.
    for (int i = 0; i < kTrackCount; ++i) {
        const QString path = m_files.filePath(QStringLiteral("long%1.mp3").arg(i));
        QVERIFY(!RavixTest::runTool(QStringLiteral("ffmpeg"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                     QStringLiteral("-i"), mp3, QStringLiteral("-c"), QStringLiteral("copy"),
                                     QStringLiteral("-metadata"), QStringLiteral("title=Long %1").arg(i),
                                     QStringLiteral("-id3v2_version"), QStringLiteral("3"), path})
                     .isNull());
        m_paths << path;
    }
}

void MetadataScanRestartTest::init()
{
    m_library = std::make_unique<LibraryTest::LibraryFolder>();
    LibraryManager* library = m_library->library();
    QVERIFY(library->open());
    m_uids.clear();
    for (const QString& path : std::as_const(m_paths)) {
        const int uid = library->addTrack(path).uid;
        QVERIFY(uid > 0);
        // As an import leaves a track: the scan finds out its length.
        library->updateTrackMetadata(uid, QString(), QString(), QString(), 0.0, 0, 0, 0, QString());
        m_uids << uid;
    }
    MetadataLoaderWorker::setIdealThreadCountOverride(2);
}

void MetadataScanRestartTest::cleanup()
{
    m_status.reset();
    MetadataLoaderWorker::setIdealThreadCountOverride(0);
    m_library.reset();
}

std::unique_ptr<PlayerWindow> MetadataScanRestartTest::windowWithBusyWorkers(QSignalSpy** status)
{
    auto window = std::make_unique<PlayerWindow>();
    m_status = std::make_unique<QSignalSpy>(window->statusBar(), &QStatusBar::messageChanged);
    *status = m_status.get();
    window->loadLibrary();
    // Each worker announces its file once it is open, before the long silence analysis.
    const auto analyzing = [this] { return countStarting(statusLines(*m_status), QStringLiteral("Analyzing ")); };
    if (!QTest::qWaitFor([&] { return analyzing() >= 2; }, 60000)) {
        return nullptr;
    }
    return window;
}

QString MetadataScanRestartTest::snapshot(int firstUid, int secondUid) const
{
    return m_library->sqlite(QStringLiteral("SELECT uid, title, duration, sample_rate, codec, has_cover, "
                                            "silence_start_end, silence_end_start FROM tracks WHERE uid IN (%1, %2)")
                                 .arg(firstUid)
                                 .arg(secondUid));
}

void MetadataScanRestartTest::restartLeavesTheOldWorkersRunning()
{
    QSignalSpy* status = nullptr;
    std::unique_ptr<PlayerWindow> window = windowWithBusyWorkers(&status);
    QVERIFY(window);
    // Worker k starts with item k: the two workers are inside the first two tracks.
    QVERIFY2(statusLines(*status).contains(QStringLiteral("Analyzing \"Long 0\" for start/stop markers…"))
                 && statusLines(*status).contains(QStringLiteral("Analyzing \"Long 1\" for start/stop markers…")),
             qPrintable(statusLines(*status).join(QLatin1Char('\n'))));
    QList<QPointer<QThread>> old;
    for (QThread* thread : window->findChildren<QThread*>()) {
        old << thread;
    }
    QCOMPARE(int(old.size()), 2);

    // Those two tracks get a length now, so the new scan reads only the other two and the old
    // workers' results could be told from the new ones in the database.
    MetadataResult first;
    first.uid = m_uids.at(0);
    first.title = QStringLiteral("Marked");
    first.duration = 1.0;
    MetadataResult second = first;
    second.uid = m_uids.at(1);
    window->onMetadataBatchReady({first, second});
    const QString before = snapshot(m_uids.at(0), m_uids.at(1));
    QVERIFY(before.contains(QStringLiteral("Marked")));

    status->clear();
    window->startMetadataScan();
    // Returned while both old threads are still inside their files.
    for (const QPointer<QThread>& thread : std::as_const(old)) {
        QVERIFY(thread && thread->isRunning());
    }
    // The new scan's two threads beside the two old ones: four, within the limit of eight.
    QCOMPARE(int(window->findChildren<QThread*>().size()), 4);
    QCOMPARE(statusLines(*status).value(0), QStringLiteral("Scanning metadata for 2 track(s)…"));

    // The old threads end by themselves after their file and are deleted.
    QTRY_VERIFY_WITH_TIMEOUT(old.at(0).isNull() && old.at(1).isNull(), 120000);
    QCoreApplication::processEvents();
    QCOMPARE(snapshot(m_uids.at(0), m_uids.at(1)), before);

    QTRY_VERIFY_WITH_TIMEOUT(statusLines(*status).contains(kComplete), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(window->findChildren<QThread*>().isEmpty(), 10000);
    QCoreApplication::processEvents();
    QCOMPARE(statusLines(*status).count(kComplete), 1);
    QCOMPARE(snapshot(m_uids.at(0), m_uids.at(1)), before);
    QCOMPARE(m_library->sqlite(QStringLiteral("SELECT count(*) FROM tracks WHERE uid IN (%1, %2) AND duration > %3 "
                                              "AND codec <> '' AND silence_end_start > 0")
                                   .arg(m_uids.at(2))
                                   .arg(m_uids.at(3))
                                   .arg(kMinutes * 60 - 5))
                 .trimmed(),
             QStringLiteral("2"));
}

void MetadataScanRestartTest::destroyingTheWindowWaitsForOldAndNewWorkers()
{
    QSignalSpy* status = nullptr;
    std::unique_ptr<PlayerWindow> window = windowWithBusyWorkers(&status);
    QVERIFY(window);
    window->startMetadataScan();
    QList<QPointer<QThread>> threads;
    for (QThread* thread : window->findChildren<QThread*>()) {
        threads << thread;
    }
    QCOMPARE(int(threads.size()), 4);
    m_status.reset();

    window.reset();
    // Every thread, old and new, has ended and is gone once the destructor returns.
    for (const QPointer<QThread>& thread : std::as_const(threads)) {
        QVERIFY(thread.isNull());
    }
    // Whatever the ended workers queued finds no window.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void MetadataScanRestartTest::clearLibraryDuringTheScanDoesNotWait()
{
    RavixTest::DialogAnswerer answerer;
    QSignalSpy* status = nullptr;
    std::unique_ptr<PlayerWindow> window = windowWithBusyWorkers(&status);
    QVERIFY(window);
    QList<QPointer<QThread>> old;
    for (QThread* thread : window->findChildren<QThread*>()) {
        old << thread;
    }
    QCOMPARE(int(old.size()), 2);

    auto* clear = window->findChild<QAction*>(QStringLiteral("clearLibraryAction"));
    QVERIFY(clear);
    clear->trigger();
    QCOMPARE(answerer.dialogs().value(0).title, QStringLiteral("Clear Library"));
    // Returned with the workers still inside their files, the library already empty.
    for (const QPointer<QThread>& thread : std::as_const(old)) {
        QVERIFY(thread && thread->isRunning());
    }
    QCOMPARE(m_library->sqlite(QStringLiteral("SELECT count(*) FROM tracks")).trimmed(), QStringLiteral("0"));

    QTRY_VERIFY_WITH_TIMEOUT(old.at(0).isNull() && old.at(1).isNull(), 120000);
    QCoreApplication::processEvents();
    QCOMPARE(m_library->sqlite(QStringLiteral("SELECT count(*) FROM tracks")).trimmed(), QStringLiteral("0"));
    QVERIFY(!statusLines(*status).contains(kComplete));
}

RAVIX_TEST_MAIN(MetadataScanRestartTest)
#include "MetadataScanRestartTest.moc"
