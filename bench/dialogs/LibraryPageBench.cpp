// The settings dialog's Audio Player page on the GUI thread, as the page runs its work:
//  - the statistics refresh (SettingsWindow::updateLibraryStats) on a library of 100 000
//    tracks, against the bare two aggregate queries on a plain QSqlQuery;
//  - "Clean up library" clicked with both boxes answered, on a store of 20 000 files of which
//    half are orphaned, against one name query and a walk of the shards deleting the same
//    orphans.
// Each pair runs in alternating order (7 repetitions unless --benchmark_repetitions says
// otherwise); the orphans are written again, untimed, before each side. Prints the median of
// page / bare with its spread (lowest to highest pair) and the longest pause that a 10 ms
// timer on the GUI thread saw during each side. Targets: statistics at most 1.2, clean-up at
// most 1.5; the pause is what the operator sees as a frozen window.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariant>

#include <benchmark/benchmark.h>

#include "../support/BenchSummary.h"
#include "core/SettingsManager.h"
#include "library/LibraryManager.h"
#include "ui/dialogs/SettingsWindow.h"

using BenchSummary::median;
using BenchSummary::silentMessages;

namespace {

constexpr int kRepetitions = 7;
constexpr int kStatisticsTrackCount = 100000;
constexpr int kStoreTrackCount = 10000;
constexpr int kOrphanCount = 10000;
constexpr int kTickMs = 10;
constexpr qint64 kStoreFileBytes = 16;

using Clock = std::chrono::steady_clock;

double elapsedMs(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The longest gap between two ticks of a 10 ms timer on the GUI thread while it runs.
class PauseWatch
{
public:
    PauseWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            m_longestMs = std::max(m_longestMs, std::chrono::duration<double, std::milli>(now - m_lastTick).count());
            m_lastTick = now;
            ++m_tickCount;
        });
    }
    void start()
    {
        m_longestMs = 0.0;
        m_lastTick = Clock::now();
        m_timer.start(kTickMs);
    }
    // Lets the timer tick once more after the work, so the gap across it is counted.
    double stop()
    {
        const int ticks = m_tickCount;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(10 * kTickMs);
        while (m_tickCount == ticks && Clock::now() < deadline) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, kTickMs);
        }
        m_timer.stop();
        return m_longestMs;
    }

private:
    QTimer m_timer;
    Clock::time_point m_lastTick;
    double m_longestMs = 0.0;
    int m_tickCount = 0;
};

// A store name, spread over the 256 shards as real content hashes are.
QString hashOf(int kind, int index)
{
    const QByteArray text = QByteArray::number(kind) + ':' + QByteArray::number(index);
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

// Rows that name files of the store (which need not exist for the statistics).
bool insertTracks(int count, bool withFiles)
{
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("ravix_library"));
    LibraryManager* library = LibraryManager::instance();
    library->beginTransaction();
    QSqlQuery track(db);
    track.prepare(QStringLiteral(
        "INSERT INTO tracks (file_name, source_path, extension, title, artist, album, duration, date_added, "
        "file_size, sample_rate, channels, bit_depth, codec, source_hash, file_hash, comment) "
        "VALUES (?, ?, 'wav', ?, 'Artist', 'Album', 215.5, '2026-01-01T00:00:00Z', ?, 44100, 2, 16, 'pcm', ?, ?, '')"));
    for (int i = 0; i < count; ++i) {
        const QString hash = hashOf(1, i);
        for (const QVariant& value : {QVariant(QStringLiteral("Track %1.wav").arg(i)),
                                      QVariant(QStringLiteral("/music/Track %1.wav").arg(i)),
                                      QVariant(QStringLiteral("Title %1").arg(i)), QVariant(kStoreFileBytes + i),
                                      QVariant(hash), QVariant(hash)}) {
            track.addBindValue(value);
        }
        if (!track.exec()) {
            return false;
        }
        if (withFiles) {
            QFile file(library->getTrackFilePath(hash, QStringLiteral("wav")));
            QDir().mkpath(QFileInfo(file).path());
            if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(kStoreFileBytes, 'x')) != kStoreFileBytes) {
                return false;
            }
        }
    }
    return library->commitTransaction();
}

bool writeOrphans()
{
    LibraryManager* library = LibraryManager::instance();
    for (int i = 0; i < kOrphanCount; ++i) {
        QFile file(library->getTrackFilePath(hashOf(2, i), QStringLiteral("wav")));
        QDir().mkpath(QFileInfo(file).path());
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(kStoreFileBytes, 'o')) != kStoreFileBytes) {
            return false;
        }
    }
    return true;
}

// What any clean-up costs at least: the names the rows give, and a walk of the shards that
// deletes every other file. Returns the number deleted.
int bareCleanUp()
{
    const QString root = LibraryManager::instance()->getTrackStorePath();
    QSet<QString> referenced;
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("ravix_library")));
    query.setForwardOnly(true);
    query.exec(QStringLiteral("SELECT file_hash, extension FROM tracks"));
    while (query.next()) {
        referenced.insert(query.value(0).toString() + QStringLiteral("_audio.") + query.value(1).toString());
    }
    int removed = 0;
    QDirIterator shards(root, QDir::Dirs | QDir::NoDotAndDotDot);
    while (shards.hasNext()) {
        QDirIterator files(shards.next(), QDir::Files);
        while (files.hasNext()) {
            const QString path = files.next();
            if (!referenced.contains(files.fileName()) && QFile::remove(path)) {
                ++removed;
            }
        }
    }
    return removed;
}

struct Pairs {
    std::vector<double> pageMs;
    std::vector<double> bareMs;
    std::vector<double> pagePauseMs;
    std::vector<double> barePauseMs;
};

Pairs g_statistics;
Pairs g_cleanUp;
SettingsWindow* g_window = nullptr;
QString g_storeFolder;

void statistics(benchmark::State& state)
{
    PauseWatch watch;
    auto* label = g_window->findChild<QLabel*>(QStringLiteral("libraryStatsLabel"));
    for (auto _ : state) {
        const bool isPageFirst = g_statistics.pageMs.size() % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            watch.start();
            const Clock::time_point start = Clock::now();
            if ((side == 0) == isPageFirst) {
                g_window->updateLibraryStats();
                g_statistics.pageMs.push_back(elapsedMs(start));
                g_statistics.pagePauseMs.push_back(watch.stop());
                if (!label->text().startsWith(QString::number(kStatisticsTrackCount) + QStringLiteral(" tracks"))) {
                    state.SkipWithError("the page did not count every track");
                    return;
                }
            } else {
                QSqlQuery query(QSqlDatabase::database(QStringLiteral("ravix_library")));
                query.exec(QStringLiteral("SELECT COUNT(*) FROM tracks"));
                const int count = query.next() ? query.value(0).toInt() : 0;
                query.exec(QStringLiteral("SELECT SUM(file_size) FROM tracks"));
                const qint64 bytes = query.next() ? query.value(0).toLongLong() : 0;
                benchmark::DoNotOptimize(bytes);
                g_statistics.bareMs.push_back(elapsedMs(start));
                g_statistics.barePauseMs.push_back(watch.stop());
                if (count != kStatisticsTrackCount) {
                    state.SkipWithError("the bare queries did not count every track");
                    return;
                }
            }
        }
        state.SetIterationTime(g_statistics.pageMs.back() / 1000.0);
    }
}

// Answers the page's question with Yes and its result with OK as soon as each box is up.
void answerBoxes(int boxCount)
{
    QTimer::singleShot(0, [boxCount] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            answerBoxes(boxCount);
            return;
        }
        QAbstractButton* button = box->button(QMessageBox::Yes);
        box->button(button != nullptr ? QMessageBox::Yes : QMessageBox::Ok)->click();
        if (boxCount > 1) {
            answerBoxes(boxCount - 1);
        }
    });
}

// Moves the page to the store of the clean-up, once, before its first run: the library of
// the statistics has no files.
bool useCleanUpStore()
{
    static bool isReady = false;
    if (isReady) {
        return true;
    }
    LibraryManager* library = LibraryManager::instance();
    library->close();
    library->setDbFolder(g_storeFolder);
    library->setTrackStorePath(g_storeFolder);
    SettingsManager::instance()->playerSettings.trackStorePath = g_storeFolder;
    isReady = library->open() && insertTracks(kStoreTrackCount, true);
    return isReady;
}

void cleanUp(benchmark::State& state)
{
    if (!useCleanUpStore()) {
        state.SkipWithError("could not fill the store");
        return;
    }
    PauseWatch watch;
    auto* button = g_window->findChild<QPushButton*>(QStringLiteral("libraryCleanUpButton"));
    for (auto _ : state) {
        const bool isPageFirst = g_cleanUp.pageMs.size() % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            state.PauseTiming();
            if (!writeOrphans()) {
                state.SkipWithError("could not write the orphans");
                return;
            }
            state.ResumeTiming();
            watch.start();
            const Clock::time_point start = Clock::now();
            if ((side == 0) == isPageFirst) {
                answerBoxes(2);
                button->click();
                g_cleanUp.pageMs.push_back(elapsedMs(start));
                g_cleanUp.pagePauseMs.push_back(watch.stop());
            } else {
                const int removed = bareCleanUp();
                g_cleanUp.bareMs.push_back(elapsedMs(start));
                g_cleanUp.barePauseMs.push_back(watch.stop());
                if (removed != kOrphanCount) {
                    state.SkipWithError("the bare walk did not delete every orphan");
                    return;
                }
            }
        }
        if (QFileInfo::exists(LibraryManager::instance()->getTrackFilePath(hashOf(2, 0), QStringLiteral("wav")))) {
            state.SkipWithError("the page left an orphan");
            return;
        }
        state.SetIterationTime(g_cleanUp.pageMs.back() / 1000.0);
    }
}

void printPairs(const char* setUp, const Pairs& pairs, double target)
{
    if (pairs.pageMs.empty() || pairs.pageMs.size() != pairs.bareMs.size()) {
        return;
    }
    std::vector<double> ratios;
    for (size_t i = 0; i < pairs.pageMs.size(); ++i) {
        ratios.push_back(pairs.bareMs[i] > 0.0 ? pairs.pageMs[i] / pairs.bareMs[i] : 0.0);
    }
    std::printf("%s: page %.1f ms, bare %.1f ms; page / bare median %.2f (spread %.2f to %.2f over %zu pairs; "
                "target at most %.1f); longest 10 ms timer pause: page %.1f ms, bare %.1f ms\n",
                setUp, median(pairs.pageMs), median(pairs.bareMs), median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                ratios.size(), target, *std::max_element(pairs.pagePauseMs.begin(), pairs.pagePauseMs.end()),
                *std::max_element(pairs.barePauseMs.begin(), pairs.barePauseMs.end()));
}

} // namespace

BENCHMARK(statistics)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions);
BENCHMARK(cleanUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    qInstallMessageHandler(silentMessages);
    QTemporaryDir dir;
    SettingsManager* settings = SettingsManager::instance();
    LibraryManager* library = LibraryManager::instance();
    const QString statisticsFolder = dir.filePath(QStringLiteral("statistics"));
    const QString storeFolder = dir.filePath(QStringLiteral("store"));
    QDir().mkpath(statisticsFolder);
    QDir().mkpath(storeFolder);
    library->setDbFolder(statisticsFolder);
    library->setTrackStorePath(statisticsFolder);
    if (!dir.isValid() || settings->init(dir.filePath(QStringLiteral("RAVIX.ini"))) != SettingsManager::Success ||
        !library->open() || !insertTracks(kStatisticsTrackCount, false)) {
        std::fprintf(stderr, "could not fill a library of %d tracks\n", kStatisticsTrackCount);
        return 1;
    }
    settings->playerSettings.trackStorePath = statisticsFolder;
    SettingsWindow window;
    g_window = &window;
    g_storeFolder = storeFolder;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    library->close();
    g_window = nullptr;

    printPairs("Statistics refresh, 100 000 tracks, one connection, file in a temporary folder, offscreen",
               g_statistics, 1.2);
    printPairs("Clean-up, 10 000 tracks with their files and 10 000 orphans of 16 bytes in 256 shards, both boxes "
               "answered at once, offscreen",
               g_cleanUp, 1.5);
    return 0;
}
