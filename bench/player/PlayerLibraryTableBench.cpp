// The player's library table load: PlayerWindow::loadLibrary (the library's getAllTracks, the
// player's records and populateLibraryTable's fill of ten columns per row) at 10 000 tracks
// with three tags each, against getAllTracks alone on the same database, run as pairs whose
// order alternates, each on a fresh, never shown window on the offscreen platform (7 pairs
// unless --benchmark_repetitions says otherwise). The bare QSqlQuery read of the same rows and
// tag links is printed beside them. Prints the median of loadLibrary / getAllTracks, what the
// table fill adds; target at most 3. Both sides check the rows they produced.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <QApplication>
#include <QTableWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "../support/BenchSummary.h"
#include "../support/LibraryFill.h"
#include "library/LibraryManager.h"
#include "player/PlayerWindow.h"

using BenchSummary::median;
using BenchSummary::silentMessages;
using LibraryFill::kTrackCount;

namespace {

constexpr int kRepetitions = 7;

std::vector<double> g_loadMs;
std::vector<double> g_getAllMs;
std::vector<double> g_bareMs;

double elapsedMs(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void libraryTableLoad(benchmark::State& state)
{
    LibraryManager* library = LibraryManager::instance();
    for (auto _ : state) {
        // Made outside the clock: the window's panels are not what is measured.
        auto window = std::make_unique<PlayerWindow>();
        auto* table = window->findChild<QTableWidget*>(QStringLiteral("libraryTable"));
        const bool isLoadFirst = g_loadMs.size() % 2 == 0;
        double loadMs = 0.0;
        double getAllMs = 0.0;
        for (int side = 0; side < 2; ++side) {
            const auto start = std::chrono::steady_clock::now();
            if ((side == 0) == isLoadFirst) {
                window->loadLibrary();
                loadMs = elapsedMs(start);
                if (!table || table->rowCount() != kTrackCount || !table->item(kTrackCount - 1, 8) ||
                    table->item(kTrackCount - 1, 8)->text().isEmpty()) {
                    state.SkipWithError("loadLibrary did not fill every row with its tags");
                    return;
                }
            } else {
                const QList<LibraryTrack> tracks = library->getAllTracks();
                getAllMs = elapsedMs(start);
                if (tracks.size() != kTrackCount) {
                    state.SkipWithError("getAllTracks did not read every track");
                    return;
                }
            }
        }
        int linkCount = 0;
        const auto bareStart = std::chrono::steady_clock::now();
        LibraryFill::bareRead(&linkCount);
        g_bareMs.push_back(elapsedMs(bareStart));
        g_loadMs.push_back(loadMs);
        g_getAllMs.push_back(getAllMs);
        state.SetIterationTime(loadMs / 1000.0);
    }
}

} // namespace

BENCHMARK(libraryTableLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    qInstallMessageHandler(silentMessages);
    QTemporaryDir dir;
    LibraryManager* library = LibraryManager::instance();
    if (!LibraryFill::openFilledLibrary(library, dir)) {
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    library->close();

    if (!g_loadMs.empty() && g_loadMs.size() == g_getAllMs.size()) {
        const std::vector<double> ratios = BenchSummary::ratios(g_loadMs, g_getAllMs);
        std::printf("Player library table, %d tracks with %d tags each (stored files absent), window never shown, "
                    "offscreen: loadLibrary %.1f ms, getAllTracks %.1f ms, bare QSqlQuery read of the same rows "
                    "and links %.1f ms; loadLibrary / getAllTracks median %.2f (spread %.2f to %.2f over %zu "
                    "pairs; target at most 3)\n",
                    kTrackCount, LibraryFill::kTagsPerTrack, median(g_loadMs), median(g_getAllMs), median(g_bareMs),
                    median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()), ratios.size());
    }
    return 0;
}
