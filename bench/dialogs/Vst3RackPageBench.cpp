// The VST3 page of the effects dialog against the bare rack: an add, a move up and a remove
// through the page, each timed on the GUI thread from the call to the end of the main window's
// reaction with the table refreshed, and the same three operations called on the rack node
// itself with the same bundle. The graph is the main window's playback-only one (no audio
// device), running on the processing thread, offscreen; the bundle is Debian's ZamEQ2.
//
// The page adds by a drop of two bundles, so no editor is asked for: each add is half the drop.

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include <QApplication>
#include <QFileInfo>
#include <QPushButton>
#include <QStringList>

#include <benchmark/benchmark.h>

#include "../support/BenchSummary.h"
#include "../support/GuiBenchMain.h"
#include "EngineWindow.h"
#include "TestEnvironment.h"
#include "audio/effects/APVst3FxNode.h"
#include "audio/effects/ui/Vst3PluginTableWidget.h"
#include "core/SettingsManager.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/main/MainWindow.h"

namespace {

using Clock = std::chrono::steady_clock;

const QString kBundle = QStringLiteral("/usr/lib/vst3/ZamEQ2.vst3");
// Slots in the rack before each round, so moves and removes work amid others.
constexpr int kStandingSlots = 3;
constexpr int kRounds = 10;

double microsecondsOf(const std::function<void()>& operation)
{
    const Clock::time_point start = Clock::now();
    operation();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Samples {
    std::vector<double> add;
    std::vector<double> move;
    std::vector<double> remove;
};

struct Rig {
    EngineTest::EngineWindow engine;
    EffectsWindow* effects = nullptr;
    APVst3FxNode* rack = nullptr;
    Vst3PluginTableWidget* table = nullptr;
    Samples page;
    Samples bare;

    bool isReady()
    {
        if (!engine.isValid() || !QFileInfo::exists(kBundle)) {
            return false;
        }
        effects = engine.window()->effectsWindow();
        rack = engine.window()->engine()->node<APVst3FxNode>(QStringLiteral("vst3 rack"));
        table = effects->findChild<Vst3PluginTableWidget*>(QStringLiteral("vstPluginTable"));
        if (!rack || !table) {
            return false;
        }
        emit table->pluginFilesDropped(QStringList(kStandingSlots, kBundle));
        return rack->getPluginCount() == kStandingSlots && rack->isPluginLoaded(0);
    }

    void clickRemove(int row)
    {
        table->selectRow(row);
        effects->findChild<QPushButton*>(QStringLiteral("vstRemoveButton"))->click();
    }

    // Two adds at the end, the last one moved up, both removed: the rack as it was.
    void pageRound()
    {
        page.add.push_back(microsecondsOf([this] { emit table->pluginFilesDropped({kBundle, kBundle}); }) / 2.0);
        const int last = rack->getPluginCount() - 1;
        table->selectRow(last);
        auto* moveUp = effects->findChild<QPushButton*>(QStringLiteral("vstMoveUpButton"));
        page.move.push_back(microsecondsOf([moveUp] { moveUp->click(); }));
        table->selectRow(last);
        auto* remove = effects->findChild<QPushButton*>(QStringLiteral("vstRemoveButton"));
        page.remove.push_back(microsecondsOf([remove] { remove->click(); }));
        clickRemove(last - 1);
    }

    // The same on the rack node, behind the page's back and undone within the round.
    void bareRound()
    {
        const QString classUid = SettingsManager::instance()->vst3FxSettings.plugins.value(0).pluginClassUid;
        double addTime = 0.0;
        for (const char* slotId : {"bench-a", "bench-b"}) {
            addTime += microsecondsOf(
                [this, slotId, &classUid] { rack->addPlugin(QString::fromLatin1(slotId), kBundle, classUid); });
        }
        bare.add.push_back(addTime / 2.0);
        const int last = rack->getPluginCount() - 1;
        bare.move.push_back(microsecondsOf([this, last] { rack->movePlugin(last, last - 1); }));
        bare.remove.push_back(microsecondsOf([this, last] { rack->removePlugin(last); }));
        rack->removePlugin(last - 1);
    }
};

Rig* rig = nullptr;

void BM_PageAddMoveRemove(benchmark::State& state)
{
    for (auto _ : state) {
        rig->pageRound();
    }
}

void BM_BareAddMoveRemove(benchmark::State& state)
{
    for (auto _ : state) {
        rig->bareRound();
    }
}

void reportLine(const char* operation, const std::vector<double>& page, const std::vector<double>& bare,
                double target)
{
    if (page.empty() || bare.empty()) {
        printf("%s: not measured in this run.\n", operation);
        return;
    }
    const double pageMedian = BenchSummary::median(page);
    const double bareMedian = BenchSummary::median(bare);
    printf("%s: median %.1f us through the page, %.1f us on the bare rack, ratio page / bare %.2f (target at most "
           "%.1f).\n",
           operation, pageMedian, bareMedian, bareMedian > 0.0 ? pageMedian / bareMedian : 0.0, target);
}

void report()
{
    printf("\nVST3 rack page with ZamEQ2, %d rounds, offscreen, the main window's playback-only graph running, %d "
           "slots standing:\n",
           kRounds, kStandingSlots);
    // The page's add lists the bundle's classes with a module load of its own.
    reportLine("Add", rig->page.add, rig->bare.add, 2.5);
    reportLine("Move up", rig->page.move, rig->bare.move, 1.5);
    reportLine("Remove", rig->page.remove, rig->bare.remove, 1.5);
}

} // namespace

BENCHMARK(BM_PageAddMoveRemove)->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(BM_BareAddMoveRemove)->Unit(benchmark::kMillisecond)->Iterations(kRounds);

int main(int argc, char* argv[])
{
    return GuiBenchMain::runWithRig(argc, argv, rig,
                                    "No rack with ZamEQ2 loaded (zam-plugins missing, or the main window built "
                                    "no graph).",
                                    report);
}
