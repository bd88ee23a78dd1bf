// Band steps of the effects dialog until the equaliser node on the processing thread applied
// them, against bare queued calls of the node's slot, and the processing blocks the thread
// missed during the dialog's drag. The graph is the main window's playback-only one (no audio
// device) at 48 kHz with 10 ms blocks, the smallest the settings offer.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include <QApplication>
#include <QMetaObject>

#include <benchmark/benchmark.h>

#include "../support/BenchSummary.h"
#include "EngineWindow.h"
#include "TestEnvironment.h"
#include "audio/effects/APCompressorNode.h"
#include "audio/effects/APEqualizerNode.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/SliderSpinBoxWidget.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSteps = 100;
constexpr auto kStepInterval = std::chrono::milliseconds(10);
constexpr auto kApplyTimeout = std::chrono::milliseconds(500);
constexpr double kBlockSeconds = 0.01;
constexpr int kBand = 5; // 1 kHz

// The processing thread's block times, written by the compressor's level report of each block.
struct BlockClock {
    static constexpr int kCapacity = 4096;
    std::vector<Clock::time_point> times = std::vector<Clock::time_point>(kCapacity);
    std::atomic<int> count{0};
    std::atomic<bool> recording{false};

    void record()
    {
        if (!recording.load(std::memory_order_acquire)) {
            return;
        }
        const int index = count.load(std::memory_order_relaxed);
        if (index < kCapacity) {
            times[size_t(index)] = Clock::now();
            count.store(index + 1, std::memory_order_release);
        }
    }

    // Blocks that came later than one and a half block durations after the one before count as
    // the whole durations they left out.
    int missed() const
    {
        int missing = 0;
        const int last = count.load(std::memory_order_acquire);
        for (int index = 1; index < last; ++index) {
            const double gap = std::chrono::duration<double>(times[size_t(index)] - times[size_t(index - 1)]).count();
            if (gap > 1.5 * kBlockSeconds) {
                missing += int(std::lround(gap / kBlockSeconds)) - 1;
            }
        }
        return missing;
    }
};

// Waits on the GUI thread, without running its events, until the node holds the value; the
// time from start on, in microseconds, or -1 when it never did.
double waitUntilApplied(APEqualizerNode* equalizer, double value, Clock::time_point start)
{
    while (Clock::now() - start < kApplyTimeout) {
        if (equalizer->getEQValue(kBand) == value) {
            return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        }
        std::this_thread::yield();
    }
    return -1.0;
}

// One drag of kSteps steps in one second, each step's time to the node; alternating values so
// every step is a change.
std::vector<double> drag(APEqualizerNode* equalizer, const std::function<void(double)>& step)
{
    std::vector<double> times;
    Clock::time_point next = Clock::now();
    for (int index = 0; index < kSteps; ++index) {
        std::this_thread::sleep_until(next);
        next += kStepInterval;
        const double value = -6.0 + 0.1 * (index % 120);
        const Clock::time_point start = Clock::now();
        step(value);
        const double time = waitUntilApplied(equalizer, value, start);
        if (time >= 0) {
            times.push_back(time);
        }
    }
    return times;
}

struct Rig {
    EngineTest::EngineWindow engine{[](SettingsManager& settings) {
        settings.audioSettings.sampleRate = 48000;
        settings.audioSettings.globalAudioBufferDuration = kBlockSeconds;
        settings.equalizerSettings.isEnabled = true;
        settings.compressorSettings.isEnabled = true;
    }};
    APEqualizerNode* equalizer = nullptr;
    SliderSpinBoxWidget* band = nullptr;
    BlockClock blocks;

    bool isReady()
    {
        if (!engine.isValid()) {
            return false;
        }
        MainWindow* window = engine.window();
        equalizer = window->node<APEqualizerNode>(QStringLiteral("equalizer"));
        auto* compressor = window->node<APCompressorNode>(QStringLiteral("compressor"));
        band = window->effectsWindow()->findChild<SliderSpinBoxWidget*>(QStringLiteral("EQ1000HzSlider"));
        if (!equalizer || !compressor || !band) {
            return false;
        }
        QObject::connect(compressor, &APCompressorNode::newCompressorLevelAvailableSignal, compressor,
                         [this](float) { blocks.record(); }, Qt::DirectConnection);
        return true;
    }
};

Rig* rig = nullptr;

// A step of the band control as its slider reports it: through the dialog's slot, which writes
// the record and emits the signal the main window forwards. (Moving the control by setValue
// would send the spin box's rounded value first and the slider's quantised one after it.)
void dialogStep(double value)
{
    emit rig->band->valueChanged(value);
}

void BM_DialogBandStep(benchmark::State& state)
{
    for (auto _ : state) {
        const std::vector<double> times = drag(rig->equalizer, dialogStep);
        benchmark::DoNotOptimize(times.data());
    }
}

void BM_QueuedSetEQValue(benchmark::State& state)
{
    for (auto _ : state) {
        const std::vector<double> times = drag(rig->equalizer, [](double value) {
            QMetaObject::invokeMethod(rig->equalizer, "setEQValue", Qt::QueuedConnection, Q_ARG(int, kBand),
                                      Q_ARG(double, value));
        });
        benchmark::DoNotOptimize(times.data());
    }
}

void report()
{
    rig->blocks.recording.store(true, std::memory_order_release);
    const std::vector<double> dialog = drag(rig->equalizer, dialogStep);
    rig->blocks.recording.store(false, std::memory_order_release);
    const std::vector<double> bare = drag(rig->equalizer, [](double value) {
        QMetaObject::invokeMethod(rig->equalizer, "setEQValue", Qt::QueuedConnection, Q_ARG(int, kBand),
                                  Q_ARG(double, value));
    });
    if (dialog.empty() || bare.empty()) {
        printf("\nEffects dialog band steps: the node applied no step (dialog %zu, bare %zu of %d).\n", dialog.size(),
               bare.size(), kSteps);
        return;
    }
    const double dialogMedian = BenchSummary::median(dialog);
    const double bareMedian = BenchSummary::median(bare);
    const int blocks = rig->blocks.count.load();
    printf("\nEffects dialog band steps, %d in one second at 48 kHz with 10 ms blocks: median step to applied %.1f us "
           "through the dialog (%zu applied), %.1f us by bare queued setEQValue (%zu applied), ratio %.2f (target at "
           "most 1.5). Blocks missed by the processing thread during the drag: %d of %d seen (goal 0).\n",
           kSteps, dialogMedian, dialog.size(), bareMedian, bare.size(), dialogMedian / bareMedian,
           rig->blocks.missed(), blocks);
}

} // namespace

BENCHMARK(BM_DialogBandStep)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_QueuedSetEQValue)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char* argv[])
{
    RavixTest::TestEnvironment environment;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Rig theRig;
    qInstallMessageHandler(BenchSummary::silentMessages);
    if (!theRig.isReady()) {
        fprintf(stderr, "The main window built no graph with an equaliser and a compressor.\n");
        return 1;
    }
    rig = &theRig;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report();
    fflush(stdout);
    rig = nullptr;
    return 0;
}
