// Band steps of the effects dialog until the equaliser node on the processing thread applied
// them, against bare queued calls of the node's slot, and the processing blocks the thread
// missed during the dialog's drag. The graph is the main window's playback-only one (no audio
// device) at 48 kHz with 10 ms blocks, the smallest the settings offer.
//
// Then the gain-reduction meters: reports at a rate far above the graph's own, queued by name
// from a thread of their own into both meters of the shown dialog, against the same reports to
// plain widgets of the meters' size; the figure is the GUI thread's CPU time.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPainter>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include "../support/BenchSummary.h"
#include "../support/GuiBenchMain.h"
#include "EngineWindow.h"
#include "TestEnvironment.h"
#include "audio/effects/APCompressorNode.h"
#include "audio/effects/APEqualizerNode.h"
#include "ui/dialogs/CompMeterWidget.h"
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
constexpr int kReportsPerSecond = 750;
constexpr int kReportSeconds = 10;
constexpr int kFeederPollMs = 50;
constexpr float kMeterRangeDb = 12.0f;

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
        equalizer = window->engine()->node<APEqualizerNode>(QStringLiteral("equalizer"));
        auto* compressor = window->engine()->node<APCompressorNode>(QStringLiteral("compressor"));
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

// The reference for the meters: stores the report and repaints a filled rectangle, no more.
class PlainLevelWidget : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

public slots:
    void updateLevelSlot(float level)
    {
        m_level = level;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::darkGray);
        const float share = std::min(1.0f, -m_level / kMeterRangeDb);
        painter.fillRect(QRect(0, 0, width(), int(float(height()) * share)), Qt::green);
    }

private:
    float m_level = 0.0f;
};

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Queues kReportsPerSecond reports a second to each target by the slot's name, for
// kReportSeconds, from a thread of its own while the GUI thread runs its event loop; returns
// the GUI thread's share of one core over that time, its remaining reports delivered.
double feedReports(QObject* first, QObject* second, const char* slot)
{
    std::atomic<bool> isDone{false};
    const double cpuStart = threadCpuSeconds();
    const Clock::time_point wallStart = Clock::now();
    std::thread feeder([&isDone, first, second, slot] {
        const auto interval = std::chrono::nanoseconds(1000000000 / kReportsPerSecond);
        Clock::time_point next = Clock::now();
        for (int index = 0; index < kReportsPerSecond * kReportSeconds; ++index) {
            std::this_thread::sleep_until(next);
            next += interval;
            const float level = -0.1f * float(index % 120);
            QMetaObject::invokeMethod(first, slot, Qt::QueuedConnection, Q_ARG(float, level));
            QMetaObject::invokeMethod(second, slot, Qt::QueuedConnection, Q_ARG(float, level));
        }
        isDone.store(true, std::memory_order_release);
    });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&loop, &isDone] {
        if (isDone.load(std::memory_order_acquire)) {
            loop.quit();
        }
    });
    poll.start(kFeederPollMs);
    loop.exec();
    feeder.join();
    QCoreApplication::processEvents();
    const double wallSeconds = std::chrono::duration<double>(Clock::now() - wallStart).count();
    return (threadCpuSeconds() - cpuStart) / wallSeconds;
}

// The GUI thread's share of one core with the reports going to the dialog's meters and to the
// plain widgets; negative until measured.
double meterShare = -1.0;
double plainShare = -1.0;

void BM_MeterReportsToDialog(benchmark::State& state)
{
    EffectsWindow* effects = rig->engine.window()->effectsWindow();
    effects->findChild<QTabWidget*>(QStringLiteral("effectsTabWidget"))->setCurrentIndex(0);
    effects->show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        meterShare = feedReports(effects->getCompMeter(), effects->getLimiterMeter(), "updateCompMeterSlot");
    }
    state.counters["gui_cpu_share"] = meterShare;
    effects->hide();
}

void BM_MeterReportsToPlainWidgets(benchmark::State& state)
{
    EffectsWindow* effects = rig->engine.window()->effectsWindow();
    QWidget window;
    PlainLevelWidget first(&window);
    PlainLevelWidget second(&window);
    first.setGeometry(QRect(QPoint(0, 0), effects->getCompMeter()->size()));
    second.setGeometry(QRect(QPoint(first.width(), 0), effects->getLimiterMeter()->size()));
    window.resize(first.width() + second.width(), std::max(first.height(), second.height()));
    window.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        plainShare = feedReports(&first, &second, "updateLevelSlot");
    }
    state.counters["gui_cpu_share"] = plainShare;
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

void reportMeters()
{
    if (meterShare < 0.0 || plainShare <= 0.0) {
        printf("Meter reports: not measured in this run.\n");
        return;
    }
    printf("Meter reports, %d a second to each of the two gain-reduction meters on the shown dialog's Built-in tab for "
           "%d s, queued by name from one feeder thread (offscreen platform, the main window's graph running): GUI "
           "thread %.1f %% of one core (goal at most 10 %%); the same reports to two plain widgets of the meters' size "
           "that store the value and repaint a filled rectangle: %.1f %%; ratio %.2f (target at most 4).\n",
           kReportsPerSecond, kReportSeconds, 100.0 * meterShare, 100.0 * plainShare, meterShare / plainShare);
}

} // namespace

BENCHMARK(BM_DialogBandStep)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_QueuedSetEQValue)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MeterReportsToDialog)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MeterReportsToPlainWidgets)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char* argv[])
{
    return GuiBenchMain::runWithRig(argc, argv, rig,
                                    "The main window built no graph with an equaliser and a compressor.",
                                    [] {
                                        report();
                                        reportMeters();
                                    });
}

#include "EffectsDialogBench.moc"
