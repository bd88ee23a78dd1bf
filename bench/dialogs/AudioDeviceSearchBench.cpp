// The settings dialog's device search ("Update device lists") as the Audio page runs it:
// PortAudio re-initialised, the devices scanned and the three device lists refilled, on the
// JACK fixture's duplex server with four jack_metro clients as further devices. The rebuild
// that ends a search goes to a receiver that only answers, so the figure is the search alone.
//
// Against bare PortAudio doing the same work in the same run:
// - with the probe cache: Pa_Terminate, Pa_Initialize and Pa_GetDeviceInfo for every device;
// - with Shift held (cache ignored): the same, plus the Pa_IsFormatSupported probes the scan
//   makes (every device, the wrapper's candidate rates, input and output).

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <benchmark/benchmark.h>
#include <portaudio.h>

#include "../support/BenchSummary.h"
#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "TestEnvironment.h"
#include "audio/devices/PortAudioWrapper.h"
#include "core/SettingsManager.h"
#include "ui/dialogs/SettingsWindow.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMetronomeCount = 4;
constexpr int kRepetitions = 9;
constexpr float kBlockSeconds = 0.05f;
constexpr double kCachedGoal = 1.5;
constexpr double kShiftGoal = 1.2;

struct Rig {
    QTemporaryDir folder;
    std::vector<std::unique_ptr<EngineTest::MetronomeClient>> metronomes;
    std::unique_ptr<PortAudioWrapper> layer;
    std::unique_ptr<SettingsWindow> dialog;
    std::unique_ptr<RavixTest::DialogAnswerer> answerer;
    QPushButton* searchButton = nullptr;
    int deviceCount = 0;
};
Rig* rig = nullptr;

double millisecondsOf(const std::function<void()>& work)
{
    const Clock::time_point start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void pageSearch(bool isShiftHeld)
{
    // The click's own modifiers are what the page reads, as with the operator's click.
    QTest::mouseClick(rig->searchButton, Qt::LeftButton, isShiftHeld ? Qt::ShiftModifier : Qt::NoModifier);
}

void barePortAudio(bool probesRates)
{
    Pa_Terminate();
    Pa_Initialize();
    const int deviceCount = Pa_GetDeviceCount();
    for (int index = 0; index < deviceCount; ++index) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        if (!probesRates || !info || (info->maxInputChannels < 1 && info->maxOutputChannels < 1)) {
            continue;
        }
        PaStreamParameters parameters{index, 0, paFloat32, info->defaultLowInputLatency, nullptr};
        for (int rate : std::as_const(rig->layer->candidateSampleRates)) {
            parameters.channelCount = info->maxInputChannels;
            Pa_IsFormatSupported(&parameters, nullptr, rate);
            parameters.channelCount = info->maxOutputChannels;
            Pa_IsFormatSupported(nullptr, &parameters, rate);
        }
    }
}

void BM_PageSearchWithProbeCache(benchmark::State& state)
{
    for (auto _ : state) {
        pageSearch(false);
    }
}

void BM_BarePortAudioListing(benchmark::State& state)
{
    for (auto _ : state) {
        barePortAudio(false);
    }
}

void BM_PageSearchWithShift(benchmark::State& state)
{
    for (auto _ : state) {
        pageSearch(true);
    }
}

void BM_BarePortAudioProbing(benchmark::State& state)
{
    for (auto _ : state) {
        barePortAudio(true);
    }
}

// Page and reference in turns, so both see the same machine; the ratio of each pair.
void reportRatio(const char* what, bool isShiftHeld, double goal)
{
    std::vector<double> ratios;
    std::vector<double> pageMs;
    std::vector<double> bareMs;
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        pageMs.push_back(millisecondsOf([isShiftHeld] { pageSearch(isShiftHeld); }));
        bareMs.push_back(millisecondsOf([isShiftHeld] { barePortAudio(isShiftHeld); }));
        ratios.push_back(pageMs.back() / bareMs.back());
    }
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    printf("%s, %d devices (JACK duplex server and %d jack_metro clients), %d pairs: median %.1f ms through the "
           "page, %.1f ms bare; median ratio %.2f (spread %.2f to %.2f), goal at most %.1f.\n",
           what, rig->deviceCount, kMetronomeCount, kRepetitions, BenchSummary::median(pageMs),
           BenchSummary::median(bareMs), BenchSummary::median(ratios), *low, *high, goal);
}

bool setUp(Rig& theRig, const QString& server)
{
    EngineTest::useServer(server);
    for (int index = 1; index <= kMetronomeCount; ++index) {
        auto metronome = std::make_unique<EngineTest::MetronomeClient>(server, QStringLiteral("benchmetro%1").arg(index));
        if (!metronome->start()) {
            return false;
        }
        theRig.metronomes.push_back(std::move(metronome));
    }
    SettingsManager::instance()->init(QString());
    theRig.layer = std::make_unique<PortAudioWrapper>(nullptr, kBlockSeconds);
    theRig.layer->setProbeCacheFilePath(theRig.folder.filePath(QStringLiteral("devices.cache")));
    if (theRig.layer->init() != 0 || theRig.layer->evalAvailableDevices(false, false) != 0) {
        return false;
    }
    theRig.deviceCount = int(theRig.layer->devices.size());
    theRig.dialog = std::make_unique<SettingsWindow>();
    theRig.dialog->setPortAudioWrapper(theRig.layer.get());
    theRig.dialog->setSettingsWidgets();
    // The main window's rebuild left out: the button comes back when the callback runs.
    QObject::connect(theRig.dialog.get(), &SettingsWindow::audioDeviceSettingsChangedSignal,
                     [](const SettingsManager::AudioSettings&, const std::function<void(bool)>& callback) {
                         if (callback) {
                             callback(true);
                         }
                     });
    // No device comes or goes between searches; should one, its box is dismissed.
    theRig.answerer = std::make_unique<RavixTest::DialogAnswerer>();
    theRig.answerer->clickButtonWithText(QStringLiteral("Dismiss"));
    theRig.searchButton = theRig.dialog->findChild<QPushButton*>(QStringLiteral("audioSearchDevicesButton"));
    return theRig.searchButton != nullptr;
}

} // namespace

BENCHMARK(BM_PageSearchWithProbeCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePortAudioListing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageSearchWithShift)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePortAudioProbing)->Unit(benchmark::kMillisecond);

int main(int argc, char* argv[])
{
    RavixTest::TestEnvironment environment;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const QString server = EngineTest::duplexServer();
    if (server.isEmpty()) {
        printf("Audio device search: no JACK servers; run through ctest, whose fixture starts them.\n");
        return 0;
    }
    qInstallMessageHandler(BenchSummary::silentMessages);
    Rig theRig;
    if (!setUp(theRig, server)) {
        fprintf(stderr, "The JACK clients or the device scan did not come up.\n");
        return 1;
    }
    rig = &theRig;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    reportRatio("Device search with the probe cache against Pa_Terminate, Pa_Initialize and Pa_GetDeviceInfo", false,
                kCachedGoal);
    reportRatio("Device search with Shift (cache ignored) against the same with the scan's Pa_IsFormatSupported "
                "probes",
                true, kShiftGoal);
    fflush(stdout);
    for (auto& metronome : theRig.metronomes) {
        metronome->stop();
    }
    rig = nullptr;
    return 0;
}
