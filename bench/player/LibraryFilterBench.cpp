// The library filter: one keystroke in the player's search field on a filled library table of
// 10 000 tracks with three tags each. Two words are typed letter by letter ("title", which
// every row holds, and "12345", which narrows to a few rows and then to none), each keystroke
// applied by the filter handler and timed around it; the window is shown on the offscreen
// platform. Beside it, a bare case-insensitive QString::contains over the same five texts of
// the same records, per keystroke. Prints the median and the largest keystroke, the bare median
// and the ratio of the medians; target a median of at most 16 ms.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "../support/BenchSummary.h"
#include "../support/LibraryFill.h"
#include "library/ui/AudioLibraryWidget.h"
#include "library/LibraryManager.h"
#include "player/PlayerWindow.h"

using BenchSummary::median;
using BenchSummary::silentMessages;
using LibraryFill::kTrackCount;

namespace {

const QStringList kWords = {QStringLiteral("title"), QStringLiteral("12345")};

std::unique_ptr<PlayerWindow> g_window;
QList<QStringList> g_records; // title, artist, album, tags, comment
std::vector<double> g_keyMs;
std::vector<double> g_bareMs;

double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1.0e6;
}

void libraryFilterKeystroke(benchmark::State& state)
{
    QLineEdit* filter = g_window->findChild<AudioLibraryWidget*>()->getFilterLineEdit();
    QTableWidget* table = g_window->findChild<QTableWidget*>(QStringLiteral("libraryTable"));
    for (auto _ : state) {
        double iterationMs = 0.0;
        for (const QString& word : kWords) {
            for (int length = 1; length <= word.size(); ++length) {
                const QString text = word.left(length);
                QElapsedTimer timer;
                timer.start();
                // The field's textChanged runs the window's filter handler.
                filter->setText(text);
                const double keyMs = elapsedMs(timer);
                QApplication::processEvents();

                timer.restart();
                int bareCount = 0;
                for (const QStringList& record : std::as_const(g_records)) {
                    bareCount += std::any_of(record.cbegin(), record.cend(), [&text](const QString& field) {
                        return field.contains(text, Qt::CaseInsensitive);
                    });
                }
                const double bareMs = elapsedMs(timer);
                int shown = 0;
                for (int row = 0; row < table->rowCount(); ++row) {
                    shown += table->isRowHidden(row) ? 0 : 1;
                }
                if (shown != bareCount) {
                    state.SkipWithError("the filter showed other rows than the bare search found");
                    return;
                }
                g_keyMs.push_back(keyMs);
                g_bareMs.push_back(bareMs);
                iterationMs += keyMs;
            }
            filter->clear();
            QApplication::processEvents();
        }
        state.SetIterationTime(iterationMs / 1000.0);
    }
}

} // namespace

BENCHMARK(libraryFilterKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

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
    library->setDbFolder(dir.path());
    library->setTrackStorePath(dir.filePath(QStringLiteral("store")));
    if (!dir.isValid() || !library->open() || !LibraryFill::fillLibrary(library)) {
        std::fprintf(stderr, "could not fill a library of %d tracks\n", kTrackCount);
        return 1;
    }
    for (const LibraryTrack& track : library->getAllTracks()) {
        g_records.append({track.title, track.artist, track.album, track.tags.join(QStringLiteral(", ")),
                          track.comment});
    }
    g_window = std::make_unique<PlayerWindow>();
    g_window->loadLibrary();
    g_window->resize(1400, 900);
    g_window->show();
    QApplication::processEvents();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_window.reset();
    library->close();

    if (!g_keyMs.empty()) {
        const double keyMedian = median(g_keyMs);
        const double bareMedian = median(g_bareMs);
        std::printf("Library filter, %d tracks with %d tags each, shown offscreen, %zu keystrokes: median %.2f ms, "
                    "largest %.2f ms (target: median at most 16 ms); bare QString::contains over the same five "
                    "texts median %.2f ms; filter / bare median %.1f\n",
                    kTrackCount, LibraryFill::kTagsPerTrack, g_keyMs.size(), keyMedian,
                    *std::max_element(g_keyMs.begin(), g_keyMs.end()), bareMedian,
                    bareMedian > 0.0 ? keyMedian / bareMedian : 0.0);
    }
    return 0;
}
