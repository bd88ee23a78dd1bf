// The player's load of the library table: LibraryManager::getAllTracks at 10 000 tracks with
// three tags each, against a bare QSqlQuery read of the same 22 columns and the same tag links
// (names joined) on the same connection, run as pairs whose order alternates, each pair
// repeated (7 runs unless --benchmark_repetitions says otherwise). Prints the median of
// getAllTracks / bare read with its spread (lowest to highest pair); target at most 3. Both
// sides check the rows and links they read, so neither can look fast by reading less.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <benchmark/benchmark.h>

#include "../support/BenchSummary.h"
#include "../support/LibraryFill.h"
#include "library/LibraryManager.h"

using BenchSummary::median;
using LibraryFill::bareRead;
using LibraryFill::kTagsPerTrack;
using LibraryFill::kTrackCount;
using BenchSummary::silentMessages;

namespace {

constexpr int kRepetitions = 7;

std::vector<double> g_libraryMs;
std::vector<double> g_bareMs;

double elapsedMs(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void libraryLoad(benchmark::State& state)
{
    LibraryManager* library = LibraryManager::instance();
    for (auto _ : state) {
        // Alternating the order keeps the warmer cache from always helping the same side.
        const bool isLibraryFirst = g_libraryMs.size() % 2 == 0;
        double libraryMs = 0.0;
        double bareMs = 0.0;
        for (int side = 0; side < 2; ++side) {
            const auto start = std::chrono::steady_clock::now();
            if ((side == 0) == isLibraryFirst) {
                const QList<LibraryTrack> tracks = library->getAllTracks();
                libraryMs = elapsedMs(start);
                qsizetype tagCount = 0;
                for (const LibraryTrack& track : tracks) {
                    tagCount += track.tags.size();
                }
                if (tracks.size() != kTrackCount || tagCount != kTrackCount * kTagsPerTrack) {
                    state.SkipWithError("getAllTracks did not read every track and tag");
                    return;
                }
            } else {
                int linkCount = 0;
                const bool isComplete = bareRead(&linkCount);
                bareMs = elapsedMs(start);
                if (!isComplete || linkCount != kTrackCount * kTagsPerTrack) {
                    state.SkipWithError("the bare read did not read every row and link");
                    return;
                }
            }
        }
        g_libraryMs.push_back(libraryMs);
        g_bareMs.push_back(bareMs);
        state.SetIterationTime(libraryMs / 1000.0);
    }
}

} // namespace

BENCHMARK(libraryLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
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

    if (!g_libraryMs.empty() && g_libraryMs.size() == g_bareMs.size()) {
        const std::vector<double> ratios = BenchSummary::ratios(g_libraryMs, g_bareMs);
        std::printf("Library load, %d tracks with %d tags each, one connection, file in a temporary folder: "
                    "getAllTracks %.1f ms, bare QSqlQuery read of the same rows and links %.1f ms; "
                    "getAllTracks / bare median %.2f (spread %.2f to %.2f over %zu pairs; target at most 3)\n",
                    kTrackCount, kTagsPerTrack, median(g_libraryMs), median(g_bareMs), median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                    ratios.size());
    }
    return 0;
}
