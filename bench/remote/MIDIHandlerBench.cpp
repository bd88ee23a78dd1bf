// The MIDI command handler's cost per message with the 32 default commands registered and
// enabled, for the control change that matches the last command (the player's crossfader, the
// longest search), beside FloatSlider::setFloatValue called directly with the same values on
// the same slider. Then a 1000-event burst through the scripted backend, the wrapper's real
// 25 ms poll and a queued connection: how many polls drain it and how long an event takes
// from the poll that reads it to the slider's change, as a fraction of the poll interval.

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <set>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <benchmark/benchmark.h>

#include "../support/BenchSummary.h"
#include "ScriptedMIDIBackend.h"
#include "TestEnvironment.h"
#include "core/SettingsManager.h"
#include "remote/MIDICommandHandler.h"
#include "remote/PortMIDIWrapper.h"
#include "ui/widgets/FloatSlider.h"
#include "ui/widgets/SliderSpinBoxWidget.h"

namespace {

// Every message carries this controller number. The bindings keep the stored default numbers, so
// it has to stay equal to the crossfader's number or the messages miss the slider.
constexpr uint8_t kLastNumber = 32;
constexpr int kMessagesPerRun = 20000;
constexpr int kRuns = 15;
// The "10 expected" in printBurst's output is fixed text that goes with this count, so change both
// together.
constexpr int kBurst = 1000;

// The default list, each command enabled on a control change of its default number, each
// with a control of its kind; the player's crossfader is the last.
struct Bindings {
    // Declared first and so destroyed last: the handler is gone before the parent deletes the
    // widgets its commands point to.
    QWidget parent;
    MIDICommandHandler handler;
    // Each slider made in the constructor overwrites this, so the one from the last slider command
    // stays.
    FloatSlider* crossfader = nullptr;

    Bindings()
    {
        SettingsManager* store = SettingsManager::instance();
        store->setDefaultMIDICommands();
        // Each command is a copy, so the changes below reach the handler but not the stored list.
        for (MIDICommandHandler::MIDICommand command : store->midiControlSettings.MIDICommands) {
            if (command.controlType == MIDICommandHandler::Button) {
                command.widget = new QPushButton(&parent);
            } else if (command.controlType == MIDICommandHandler::GainControl) {
                auto* gain = new SliderSpinBoxWidget(&parent);
                gain->setMinimum(-18.0);
                gain->setMaximum(18.0);
                command.widget = gain;
            } else {
                auto* slider = new FloatSlider(&parent);
                command.widget = slider;
                crossfader = slider;
            }
            command.isEnabled = true;
            command.softTakeover = false;
            command.mode = MIDICommandHandler::Absolute;
            command.channel = 0;
            command.messageType = MIDICommandHandler::kControlChange;
            handler.registerCommand(command);
        }
    }
};

// Built on the first call, which must come after QApplication exists because it makes widgets. The
// callers fetch it before their timing starts, and all share one crossfader.
Bindings& bindings()
{
    static Bindings made;
    return made;
}

double handlerRun()
{
    Bindings& b = bindings();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kMessagesPerRun; ++i) {
        // The value sweeps 0 to 127 and wraps, so no message repeats the value before it.
        b.handler.commandHandlerSlot(1, MIDICommandHandler::kControlChange, kLastNumber, uint8_t(i % 128));
    }
    return double(clock.nsecsElapsed()) / kMessagesPerRun;
}

double directRun()
{
    FloatSlider* slider = bindings().crossfader;
    const double lo = slider->floatMinimum();
    const double range = slider->floatMaximum() - lo;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kMessagesPerRun; ++i) {
        // Step 0 gives the minimum and step 127 the maximum; on a range of 0 to 1, step 64 gives
        // about 0.504.
        slider->setFloatValue(float(lo + range * (i % 128) / 127.0));
    }
    return double(clock.nsecsElapsed()) / kMessagesPerRun;
}

void BM_HandlerMessage(benchmark::State& state)
{
    Bindings& b = bindings();
    uint8_t value = 0;
    for (auto _ : state) {
        b.handler.commandHandlerSlot(1, MIDICommandHandler::kControlChange, kLastNumber, value);
        // Wraps at 128 because MIDI data bytes hold 7 bits, while uint8_t would run on to 255.
        value = uint8_t((value + 1) % 128);
    }
}
BENCHMARK(BM_HandlerMessage);

void BM_DirectSetFloatValue(benchmark::State& state)
{
    FloatSlider* slider = bindings().crossfader;
    int value = 0;
    for (auto _ : state) {
        slider->setFloatValue(float(value) / 127.0F);
        value = (value + 1) % 128;
    }
}
BENCHMARK(BM_DirectSetFloatValue);

void printRatio()
{
    std::vector<double> handler;
    std::vector<double> direct;
    // The two sides alternate, so a slow drift of the machine falls on both medians alike.
    for (int run = 0; run < kRuns; ++run) {
        handler.push_back(handlerRun());
        direct.push_back(directRun());
    }
    const auto spread = [](const std::vector<double>& values) {
        return *std::max_element(values.begin(), values.end()) - *std::min_element(values.begin(), values.end());
    };
    const double handlerMedian = BenchSummary::median(handler);
    const double directMedian = BenchSummary::median(direct);
    printf("handler per message: median %.1f ns, spread %.1f ns\n", handlerMedian, spread(handler));
    printf("setFloatValue directly: median %.1f ns, spread %.1f ns\n", directMedian, spread(direct));
    printf("ratio handler / direct: %.2f (target at most 1.5)\n", handlerMedian / directMedian);
}

// Sends the burst through the whole path: script, wrapper poll, queued signal, handler, slider.
// One listener stamps each event as it is read, another takes the oldest stamp when the slider
// changes, which pairs them in order of arrival.
void printBurst()
{
    Bindings& b = bindings();
    auto script = std::make_shared<ScriptedMIDIBackend::Script>();
    ScriptedMIDIBackend::Device device;
    device.name = "Bench Controller";
    script->devices = {device};
    PortMIDIWrapper wrapper(std::make_unique<ScriptedMIDIBackend>(script));
    wrapper.evalAvailableDevices();
    wrapper.openDevice(QStringLiteral("Bench Controller"));
    QObject::connect(&wrapper, &PortMIDIWrapper::newMIDIMessageSignal, &b.handler,
                     &MIDICommandHandler::commandHandlerSlot, Qt::QueuedConnection);
    QElapsedTimer clock;
    clock.start();
    std::deque<qint64> readAt;
    std::set<int> polls;
    std::vector<double> latencies;
    // Sender and context share a thread, so this runs inside the emit, before the queued handler
    // call, although it was connected later. Events read under the same read count share one set
    // entry, so the set's size counts the polls that delivered something.
    QObject::connect(&wrapper, &PortMIDIWrapper::newMIDIMessageSignal, &wrapper, [&] {
        readAt.push_back(clock.nsecsElapsed());
        polls.insert(script->readCalls);
    });
    QObject::connect(b.crossfader, &FloatSlider::floatValueChanged, b.crossfader, [&] {
        // A change without a stamp is not counted, and front() needs a non-empty queue.
        if (!readAt.empty()) {
            latencies.push_back(double(clock.nsecsElapsed() - readAt.front()));
            readAt.pop_front();
        }
    });
    // Alternating ends, so every message changes the slider.
    for (int i = 0; i < kBurst; ++i) {
        // 0xB0 is the MIDI status byte of a control change on the first channel. The first value,
        // 0, is a change too, since printRatio's last direct run ends on step 19999 % 128 = 31.
        script->deliver(0xB0, kLastNumber, i % 2 ? 127 : 0);
    }
    QElapsedTimer limit;
    limit.start();
    // If some changes never come, the loop gives up after 10 s and the printed count shows how
    // many arrived.
    while (latencies.size() < size_t(kBurst) && limit.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::sort(latencies.begin(), latencies.end());
    // With 1000 sorted latencies this is index 990, the tenth largest.
    const double p99 = latencies.empty() ? 0.0 : latencies[latencies.size() * 99 / 100];
    printf("burst of %d events: %zu polls (10 expected), %zu changes\n", kBurst, polls.size(), latencies.size());
    // The latencies are in nanoseconds, so the interval is scaled from milliseconds: 5 000 000 ns
    // of a 25 ms poll prints 0.200.
    printf("p99 poll-to-change time: %.3f of the poll interval (target at most 1.2)\n",
           p99 / (PortMIDIWrapper::kPollIntervalMs * 1e6));
}

} // namespace

int main(int argc, char* argv[])
{
    // Declared before the application, so it is in place when QApplication starts and outlives it.
    RavixTest::TestEnvironment environment;
    QApplication app(argc, argv);
    qInstallMessageHandler(BenchSummary::silentMessages);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs before printBurst, whose listener on the shared crossfader would otherwise add its cost
    // to both sides.
    printRatio();
    printBurst();
    return 0;
}
