// Cost of the processing graph: (a) one 2400-frame stereo block at 48 kHz through each node
// type, each also given as a multiple of one memcpy of that block measured in the same run;
// (b) the loop figure: one 50 ms block through a station-shaped graph of about 30 nodes,
// blocks back to back on one thread without receivers, and through the built-in effect chain
// behind a buffer source, each given as its ratio to real time; (c) the figure that counts:
// the processing thread's CPU time while the station graph runs at real pace, fed by two
// device threads, read by the monitor reader and five queued receivers (goal at most 0.5 % of
// one core), also with input 1 at 44.1 kHz through the resampler; (d) the resampler node
// against libsamplerate converting the same blocks directly (goal at most 1.1 times).
//
// --real_pace_seconds=N (or RAVIX_REAL_PACE_SECONDS) sets the length of each real-pace run,
// 20 s by default.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QThread>

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <samplerate.h>

#include "DeviceThreads.h"
#include "ProbeNodes.h"
#include "ProcessingThread.h"
#include "StationGraph.h"
#include "TestNodes.h"
#include "audio/effects/APCompressorNode.h"
#include "audio/effects/APDuckerNode.h"
#include "audio/effects/APEqualizerNode.h"
#include "audio/effects/APLimiterNode.h"
#include "audio/effects/APVst3FxNode.h"
#include "audio/effects/LoudnessMeter.h"
#include "audio/graph/APMonoToStereoNode.h"
#include "audio/graph/APStereoToMonoNode.h"

using namespace GraphTest;

namespace {

constexpr float kBlockDuration = 0.05f;
constexpr int kGraphRate = 48000;
constexpr int kBlockFrames = 2400;
constexpr int kChannels = 2;
const std::string kMemcpyName = "memcpy of one block";
const std::string kStationName = "station graph";
const std::string kEffectChainName =
    "effect chain (gain at -3 dB; equalizer, compressor, ducker and limiter active)";
// The chain runs several times, so its ratio is a median with a spread.
constexpr int kEffectChainRepetitions = 5;
// Ten bands all away from 0 dB.
const QString kBenchPreset = QStringLiteral("Rock");
constexpr double kBenchGainDb = -3.0;

// Takes every block and does nothing with it, in either channel format.
class NullSinkNode : public APBaseNode
{
public:
    NullSinkNode() { setPortCounts(1, 0); }

    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override
    {
        return acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::Any);
    }

    void inSlot(APBaseNode* srcNode, int srcPortNum) override
    {
        benchmark::DoNotOptimize(acceptedInput(srcNode, srcPortNum));
    }
};

void fillWithSine(FeedSourceNode* source)
{
    for (size_t c = 0; c < source->channels.size(); ++c) {
        for (size_t f = 0; f < source->channels[c].size(); ++f) {
            source->channels[c][f] = 0.25f * float(std::sin(0.05 * double(f) + double(c)));
        }
    }
}

// One node under test between test sources and null sinks on every output.
struct NodeRig {
    AudioProcessor processor{kBlockDuration};
    std::vector<FeedSourceNode*> sources;

    FeedSourceNode* addSource(int sampleRate, int channelCount)
    {
        auto* source = processor.createNode<FeedSourceNode>(sampleRate, channelCount, QStringLiteral("source"));
        fillWithSine(source);
        sources.push_back(source);
        return source;
    }

    void sinkEveryOutput(APBaseNode* node)
    {
        for (int port = 0; port < node->getNodeParams().outputPortCount; ++port) {
            auto* sink = processor.createNode<NullSinkNode>(QStringLiteral("sink"));
            processor.connectNodes(node, port, sink, 0);
        }
    }

    void pushAll()
    {
        for (FeedSourceNode* source : sources) {
            source->push();
        }
    }
};

// A node with inputCount inputs of channelCount channels at sampleRate, driven block by block.
void runNode(benchmark::State& state, const std::function<APBaseNode*(AudioProcessor&)>& create, int inputCount = 1,
             int channelCount = kChannels, int sampleRate = kGraphRate)
{
    NodeRig rig;
    APBaseNode* node = create(rig.processor);
    for (int input = 0; input < inputCount; ++input) {
        rig.processor.connectNodes(rig.addSource(sampleRate, channelCount), 0, node, input);
    }
    rig.sinkEveryOutput(node);
    for (auto _ : state) {
        rig.pushAll();
    }
}

void memcpyOfOneBlock(benchmark::State& state)
{
    std::vector<float> from(kBlockFrames * kChannels, 0.25f);
    std::vector<float> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * sizeof(float));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}

void bufferSourceWriteAndTrigger(benchmark::State& state)
{
    AudioProcessor processor(kBlockDuration);
    auto* source = processor.createNode<APBufferSourceNode>(kGraphRate, kChannels, QStringLiteral("input1"));
    auto* sink = processor.createNode<NullSinkNode>(QStringLiteral("sink"));
    processor.connectNodes(source, 0, sink, 0);
    std::vector<std::vector<float>> device(kChannels, std::vector<float>(kBlockFrames, 0.25f));
    const float* channels[kChannels] = {device[0].data(), device[1].data()};
    for (auto _ : state) {
        source->writeAudioData(channels, kBlockFrames);
        source->triggerProcessingChainSlot();
    }
}

void signalSink(benchmark::State& state)
{
    AudioProcessor processor(kBlockDuration);
    auto* source = processor.createNode<TestSourceNode>(kGraphRate, kChannels, kBlockDuration, 1, true,
                                                        QStringLiteral("interleaved"));
    auto* sink = processor.createNode<APSignalSinkNode>(QStringLiteral("stream"));
    processor.connectNodes(source, 0, sink, 0);
    for (auto _ : state) {
        source->emitBlock(0);
    }
}

// Both inputs of the station, written and triggered once per iteration on this thread.
void stationGraph(benchmark::State& state)
{
    AudioProcessor processor(kBlockDuration);
    auto graph = buildStationGraph(processor, StationRates());
    if (!graph.isConnected) {
        state.SkipWithError("the station graph refused a connection");
        return;
    }
    graph.watchdog->start();
    std::vector<std::vector<float>> device(kChannels, std::vector<float>(kBlockFrames));
    for (int c = 0; c < kChannels; ++c) {
        for (int f = 0; f < kBlockFrames; ++f) {
            device[size_t(c)][size_t(f)] = 0.25f * float(std::sin(0.05 * f + c));
        }
    }
    const float* channels[kChannels] = {device[0].data(), device[1].data()};
    for (auto _ : state) {
        graph.input1->writeAudioData(channels, kBlockFrames);
        graph.input1->triggerProcessingChainSlot();
        graph.input2->writeAudioData(channels, kBlockFrames);
        graph.input2->triggerProcessingChainSlot();
    }
    state.counters["nodes"] = graph.nodeCount;
    graph.watchdog->stop();
}

// The equaliser switched in and through its two fade blocks, with a preset that moves every
// band.
void switchInEqualizer(APEqualizerNode* equalizer, const std::function<void()>& pushOneBlock)
{
    equalizer->loadPreset(kBenchPreset);
    equalizer->enable(true);
    pushOneBlock();
    pushOneBlock();
}

// The in-place effects work on their source's buffers, so each iteration first puts the sine
// back (one memcpy of the block): gain after gain would sink into denormals, and boost after
// boost would climb to infinity, both far slower than real audio.
void gainNode(benchmark::State& state, double gainDb)
{
    NodeRig rig;
    auto* gain = rig.processor.createNode<APGainNode>(QStringLiteral("gain"));
    gain->setLogGain(gainDb);
    FeedSourceNode* source = rig.addSource(kGraphRate, kChannels);
    rig.processor.connectNodes(source, 0, gain, 0);
    rig.sinkEveryOutput(gain);
    const std::vector<std::vector<float>> sine = source->channels;
    for (auto _ : state) {
        for (size_t c = 0; c < sine.size(); ++c) {
            std::copy(sine[c].begin(), sine[c].end(), source->channels[c].begin());
        }
        rig.pushAll();
    }
}

void equalizerActive(benchmark::State& state)
{
    NodeRig rig;
    auto* equalizer = rig.processor.createNode<APEqualizerNode>(QStringLiteral("equalizer"));
    FeedSourceNode* source = rig.addSource(kGraphRate, kChannels);
    rig.processor.connectNodes(source, 0, equalizer, 0);
    rig.sinkEveryOutput(equalizer);
    const std::vector<std::vector<float>> sine = source->channels;
    auto refillAndPush = [&] {
        for (size_t c = 0; c < sine.size(); ++c) {
            std::copy(sine[c].begin(), sine[c].end(), source->channels[c].begin());
        }
        rig.pushAll();
    };
    switchInEqualizer(equalizer, refillAndPush);
    for (auto _ : state) {
        refillAndPush();
    }
}

void loudnessMeter(benchmark::State& state)
{
    LoudnessMeter meter;
    meter.setSampleRate(kGraphRate);
    std::vector<float> block(size_t(kBlockFrames) * kChannels);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = 0.25f * float(std::sin(0.05 * double(i / kChannels) + double(i % kChannels)));
    }
    for (auto _ : state) {
        meter.process(block.data(), kChannels, kBlockFrames);
        benchmark::DoNotOptimize(meter.getShortTermLoudness());
    }
}

// The compressor, switched in and through its two fade blocks, with the station's settings;
// a full-scale sine is 2 dB over its threshold, so every block is compressed.
void switchInCompressor(APCompressorNode* compressor, const std::function<void()>& pushOneBlock)
{
    compressor->setRatio(4.0f);
    compressor->enable(true);
    pushOneBlock();
    pushOneBlock();
}

// The limiter with the station's stored settings and a pre-gain that drives it 12 dB into the
// ceiling, switched in and through its fade-out, warm-up and fade-in blocks.
void switchInLimiter(APLimiterNode* limiter, const std::function<void()>& pushOneBlock)
{
    limiter->setAttackTime(0.0001f);
    limiter->setReleaseTime(0.01f);
    limiter->setCeiling(-0.1f);
    limiter->setPreGain(12.0f);
    limiter->enable(true);
    for (int b = 0; b < 3; ++b) {
        pushOneBlock();
    }
}

// A node whose in-place work the refill undoes each iteration: its source holds a full-scale
// sine, put back before every block.
template<typename Node>
void dynamicsNode(benchmark::State& state,
                  const std::function<void(Node*, const std::function<void()>&)>& switchIn)
{
    NodeRig rig;
    auto* node = rig.processor.createNode<Node>(QStringLiteral("dynamics"));
    FeedSourceNode* source = rig.addSource(kGraphRate, kChannels);
    for (std::vector<float>& channel : source->channels) {
        for (float& sample : channel) {
            sample *= 4.0f;
        }
    }
    rig.processor.connectNodes(source, 0, node, 0);
    rig.sinkEveryOutput(node);
    const std::vector<std::vector<float>> sine = source->channels;
    auto refillAndPush = [&] {
        for (size_t c = 0; c < sine.size(); ++c) {
            std::copy(sine[c].begin(), sine[c].end(), source->channels[c].begin());
        }
        rig.pushAll();
    };
    switchIn(node, refillAndPush);
    for (auto _ : state) {
        refillAndPush();
    }
}

// The ducker with a side chain above its knee, one block of each input per iteration.
void duckerKeyed(benchmark::State& state)
{
    NodeRig rig;
    auto* ducker = rig.processor.createNode<APDuckerNode>(QStringLiteral("ducker"));
    FeedSourceNode* main = rig.addSource(kGraphRate, kChannels);
    FeedSourceNode* key = rig.addSource(kGraphRate, kChannels);
    rig.processor.connectNodes(main, 0, ducker, 0);
    rig.processor.connectNodes(key, 0, ducker, 1);
    rig.sinkEveryOutput(ducker);
    for (auto _ : state) {
        rig.pushAll();
    }
}

// The built-in effects in graph order behind a buffer source, the ducker keyed by a second
// one; both written and triggered once per iteration as two devices deliver.
void effectChain(benchmark::State& state)
{
    AudioProcessor processor(kBlockDuration);
    auto* source = processor.createNode<APBufferSourceNode>(kGraphRate, kChannels, QStringLiteral("input1"));
    auto* key = processor.createNode<APBufferSourceNode>(kGraphRate, kChannels, QStringLiteral("input2"));
    auto* gain = processor.createNode<APGainNode>(QStringLiteral("gain"));
    auto* equalizer = processor.createNode<APEqualizerNode>(QStringLiteral("equalizer"));
    auto* compressor = processor.createNode<APCompressorNode>(QStringLiteral("compressor"));
    auto* ducker = processor.createNode<APDuckerNode>(QStringLiteral("ducker"));
    auto* limiter = processor.createNode<APLimiterNode>(QStringLiteral("limiter"));
    auto* sink = processor.createNode<NullSinkNode>(QStringLiteral("sink"));
    processor.connectNodes(source, 0, gain, 0);
    processor.connectNodes(gain, 0, equalizer, 0);
    processor.connectNodes(equalizer, 0, compressor, 0);
    processor.connectNodes(compressor, 0, ducker, 0);
    processor.connectNodes(key, 0, ducker, 1);
    processor.connectNodes(ducker, 0, limiter, 0);
    processor.connectNodes(limiter, 0, sink, 0);
    gain->setLogGain(kBenchGainDb);
    std::vector<std::vector<float>> device(kChannels, std::vector<float>(kBlockFrames));
    for (int c = 0; c < kChannels; ++c) {
        for (int f = 0; f < kBlockFrames; ++f) {
            device[size_t(c)][size_t(f)] = 0.25f * float(std::sin(0.05 * f + c));
        }
    }
    const float* channels[kChannels] = {device[0].data(), device[1].data()};
    auto deliver = [&] {
        source->writeAudioData(channels, kBlockFrames);
        source->triggerProcessingChainSlot();
        key->writeAudioData(channels, kBlockFrames);
        key->triggerProcessingChainSlot();
    };
    switchInEqualizer(equalizer, deliver);
    switchInCompressor(compressor, deliver);
    switchInLimiter(limiter, deliver);
    for (auto _ : state) {
        deliver();
    }
}

void registerEffectBenchmarks()
{
    benchmark::RegisterBenchmark("gain (-3 dB, with refill)", gainNode, kBenchGainDb);
    benchmark::RegisterBenchmark("gain (0 dB, skipped, with refill)", gainNode, 0.0);
    benchmark::RegisterBenchmark("equalizer (active, ten bands away from 0 dB, with refill)", equalizerActive);
    benchmark::RegisterBenchmark("loudness meter (process, interleaved)", loudnessMeter);
    benchmark::RegisterBenchmark("compressor (RMS, compressing, with refill)", dynamicsNode<APCompressorNode>,
                                 switchInCompressor);
    benchmark::RegisterBenchmark("limiter (+12 dB into the ceiling, with refill)", dynamicsNode<APLimiterNode>,
                                 switchInLimiter);
    benchmark::RegisterBenchmark("ducker (side chain above the knee)", duckerKeyed);
    benchmark::RegisterBenchmark(kEffectChainName.c_str(), effectChain)->Repetitions(kEffectChainRepetitions);
}

template<typename Node, typename... Args>
std::function<APBaseNode*(AudioProcessor&)> maker(Args... args)
{
    return [args...](AudioProcessor& processor) { return processor.createNode<Node>(args..., QStringLiteral("node")); };
}

void registerBenchmarks()
{
    benchmark::RegisterBenchmark(kMemcpyName.c_str(), memcpyOfOneBlock);
    benchmark::RegisterBenchmark("buffer source (write and trigger)", bufferSourceWriteAndTrigger);
    benchmark::RegisterBenchmark("signal sink", signalSink);

    struct Entry {
        const char* name;
        std::function<APBaseNode*(AudioProcessor&)> create;
        int inputCount;
        int channelCount;
        int sampleRate;
    };
    const std::vector<Entry> entries = {
        {"splitter", maker<APSplitterNode>(2), 1, kChannels, kGraphRate},
        {"interleaver", maker<APInterleaverNode>(), 1, kChannels, kGraphRate},
        {"mixer", maker<APMixerNode>(2, APMixerNode::OutputChannelMode::Stereo), 2, kChannels, kGraphRate},
        {"channel selector", maker<APChannelSelectorNode>(APChannelMapping{{1, 1}, {2, 2}}), 1, kChannels, kGraphRate},
        {"buffer sink", maker<APBufferSinkNode>(), 1, kChannels, kGraphRate},
        {"mux", maker<APMuxNode>(2), 1, kChannels, kGraphRate},
        {"stereo-to-mono", maker<APStereoToMonoNode>(), 1, kChannels, kGraphRate},
        {"mono-to-stereo (Copy)", maker<APMonoToStereoNode>(APMonoToStereoNode::Mode::Copy), 1, 1, kGraphRate},
        {"mono-to-stereo (Pan)", maker<APMonoToStereoNode>(APMonoToStereoNode::Mode::Pan), 1, 1, kGraphRate},
        // 2205 frames at 44.1 kHz become the 2400-frame block at 48 kHz.
        {"resampler (44100 to 48000)", maker<APResamplerNode>(kGraphRate), 1, kChannels, 44100},
        {"watchdog", maker<APWatchdogNode>(), 1, kChannels, kGraphRate},
        {"VST3 rack (empty)", maker<APVst3FxNode>(), 1, kChannels, kGraphRate},
    };
    for (const Entry& entry : entries) {
        benchmark::RegisterBenchmark(entry.name, [entry](benchmark::State& state) {
            runNode(state, entry.create, entry.inputCount, entry.channelCount, entry.sampleRate);
        });
    }
    registerEffectBenchmarks();
    benchmark::RegisterBenchmark(kStationName.c_str(), stationGraph);
}

// The console report, then each node as a multiple of the memcpy and the station graph's
// ratio to real time.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                // Each repetition of the effect chain comes as a run of its own, named with a
                // "/repeats:" suffix.
                if (run.benchmark_name().rfind(kEffectChainName, 0) == 0) {
                    effectChainSeconds.push_back(run.real_accumulated_time / double(run.iterations));
                    continue;
                }
                order.push_back(run.benchmark_name());
                secondsPerIteration[run.benchmark_name()] = run.real_accumulated_time / double(run.iterations);
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        const auto reference = secondsPerIteration.find(kMemcpyName);
        if (reference != secondsPerIteration.end() && reference->second > 0.0) {
            out << "\nPer node, as multiples of one memcpy of the block (" << reference->second * 1e9 << " ns):\n";
            for (const std::string& name : order) {
                if (name != kMemcpyName && name != kStationName) {
                    out << "  " << name << ": " << secondsPerIteration[name] / reference->second << " memcpy\n";
                }
            }
        }
        const auto station = secondsPerIteration.find(kStationName);
        if (station != secondsPerIteration.end()) {
            out << "\nStation graph, loop figure (blocks back to back on one thread, no device threads, no "
                   "receivers), one "
                << kBlockDuration * 1000.0f << " ms block: " << station->second * 1e6 << " us, "
                << 100.0 * station->second / double(kBlockDuration)
                << " % of real time; not what a station pays, see the real-pace figure\n";
        }
        reportEffectChain(out);
    }

private:
    void reportEffectChain(std::ostream& out)
    {
        if (effectChainSeconds.empty()) {
            return;
        }
        std::vector<double> sorted = effectChainSeconds;
        std::sort(sorted.begin(), sorted.end());
        const size_t middle = sorted.size() / 2;
        const double median =
            sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2.0;
        const double blockSeconds = double(kBlockDuration);
        out << "Effect chain (buffer source, gain, equalizer, compressor, ducker keyed by a second buffer "
               "source, limiter), one "
            << kBlockDuration * 1000.0f << " ms block, " << sorted.size() << " runs: median " << median * 1e6
            << " us, ratio to real time " << median / blockSeconds << " (spread " << sorted.front() / blockSeconds
            << " to " << sorted.back() / blockSeconds << "; goal at most 0.005)\n";
    }

    std::vector<std::string> order;
    std::map<std::string, double> secondsPerIteration;
    std::vector<double> effectChainSeconds;
};

// Median and range of repeated measurements.
struct Spread {
    double median = 0.0;
    double low = 0.0;
    double high = 0.0;
};

Spread spreadOf(std::vector<double> values)
{
    Spread spread;
    if (values.empty()) {
        return spread;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    spread.median = n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    spread.low = values.front();
    spread.high = values.back();
    return spread;
}

std::string describe(const Spread& spread, const char* unit)
{
    char text[160];
    std::snprintf(text, sizeof(text), "median %.3g%s (spread %.3g to %.3g%s)", spread.median, unit, spread.low,
                  spread.high, unit);
    return text;
}

// Each real-pace run is cut into this many windows, each one measurement.
constexpr int kRealPaceWindows = 5;
constexpr double kDefaultRealPaceSeconds = 20.0;

// The length of each real-pace run: --real_pace_seconds=N, taken out of argv, or the
// environment, or the default.
double takeRealPaceSeconds(int& argc, char* argv[])
{
    double seconds = kDefaultRealPaceSeconds;
    if (const char* fromEnvironment = std::getenv("RAVIX_REAL_PACE_SECONDS")) {
        seconds = std::atof(fromEnvironment);
    }
    const std::string option = "--real_pace_seconds=";
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind(option, 0) == 0) {
            seconds = std::atof(argument.c_str() + option.size());
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return seconds > 0.0 ? seconds : kDefaultRealPaceSeconds;
}

double threadCpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

struct RealPaceResult {
    Spread percentOfRealTime;
    Spread usPerBlock;
    int nodeCount = 0;
    long blocks = 0;
    int monitorTimeouts = 0;
    qint64 overruns = 0;
};

// The station graph as it runs on air: its processing thread at real-time priority where
// allowed, two device threads writing 5 ms buffers and posting their triggers, the monitor
// reader, and one queued receiver per signal sink on an encoder thread of its own. Measures
// the processing thread's CPU time over kRealPaceWindows windows after a warm-up.
RealPaceResult runStationAtRealPace(const StationRates& rates, double seconds)
{
    RealPaceResult result;
    ProcessingThread processing(kBlockDuration);
    clockid_t cpuClock{};
    QMetaObject::invokeMethod(
        &processing.processor,
        [&cpuClock] {
            RealtimePriority::applyToCurrentThread();
            pthread_getcpuclockid(pthread_self(), &cpuClock);
        },
        Qt::BlockingQueuedConnection);
    auto graph = buildStationGraph(processing.processor, rates);
    if (!graph.isConnected) {
        fprintf(stderr, "the station graph refused a connection\n");
        return result;
    }
    result.nodeCount = graph.nodeCount;
    graph.monitorSink->updateChannelMapping({{1, 1}, {2, 2}});

    QThread encoders;
    encoders.setObjectName(QStringLiteral("encoders"));
    QObject receiver;
    receiver.moveToThread(&encoders);
    encoders.start();
    for (APSignalSinkNode* sink : graph.signalSinks) {
        QObject::connect(sink, &APSignalSinkNode::newAudioDataAvailableSignal, &receiver,
                         [](const QByteArray& pcm, int, int) { benchmark::DoNotOptimize(pcm.constData()); },
                         Qt::QueuedConnection);
    }
    std::atomic<long> streamBlocks{0};
    QObject counter;
    QObject::connect(
        graph.streamSink, &APSignalSinkNode::newAudioDataAvailableSignal, &counter,
        [&streamBlocks](const QByteArray&, int, int) { ++streamBlocks; }, Qt::DirectConnection);

    const auto sine = [](qint64 frame, int channel) {
        return 0.25f * float(std::sin(0.0575 * double(frame) + double(channel)));
    };
    graph.watchdog->start();
    graph.input1->setActive(true);
    graph.input2->setActive(true);
    std::vector<double> percents;
    std::vector<double> microseconds;
    {
        MonitorReader monitor(graph.monitorSink, 2);
        // One block per device buffer, the size the program opens its streams with.
        const int buffersPerSecond = int(std::lround(1.0 / double(kBlockDuration)));
        DeviceWriter writer1(graph.input1, rates.input1, 2, postTrigger, sine, buffersPerSecond);
        DeviceWriter writer2(graph.input2, rates.input2, 2, postTrigger, sine, buffersPerSecond);
        // Converters, the mixer's rings and the caches settle first.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto window = std::chrono::duration<double>(seconds / kRealPaceWindows);
        for (int w = 0; w < kRealPaceWindows; ++w) {
            const auto wallStart = std::chrono::steady_clock::now();
            const double cpuStart = threadCpuSeconds(cpuClock);
            const long blocksStart = streamBlocks;
            std::this_thread::sleep_for(window);
            const double cpu = threadCpuSeconds(cpuClock) - cpuStart;
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
            const long blocks = streamBlocks - blocksStart;
            percents.push_back(100.0 * cpu / wall);
            microseconds.push_back(blocks > 0 ? 1e6 * cpu / double(blocks) : 0.0);
            result.blocks += blocks;
        }
        monitor.stop();
        result.monitorTimeouts = monitor.timeouts;
    }
    graph.watchdog->stop();
    result.overruns = graph.input1->getOverrunCount() + graph.input2->getOverrunCount()
        + graph.monitorSink->getOverrunCount();
    processing.processor.reset();
    encoders.quit();
    encoders.wait();
    result.percentOfRealTime = spreadOf(percents);
    result.usPerBlock = spreadOf(microseconds);
    return result;
}

// directUsPerBlock: libsamplerate alone converting one block of the resampled input, measured
// in this run, which with the 48 kHz graph makes the bound of the resampled run.
void reportRealPace(double seconds, double directUsPerBlock)
{
    printf("\nStation graph at real pace: two device threads writing one block per buffer, the monitor reader, five "
           "queued receivers on the signal sinks, effects as landed; processing-thread CPU time "
           "(CLOCK_THREAD_CPUTIME_ID) in %d windows of %.3g s. Goal: at most 0.5 %% of real time on one core.\n",
           kRealPaceWindows, seconds / kRealPaceWindows);
    StationRates rates;
    const struct {
        const char* label;
        int input1Rate;
    } runs[] = {{"both inputs at 48 kHz", 48000}, {"input 1 at 44.1 kHz through the resampler", 44100}};
    double graphUsPerBlock = 0.0;
    double resampledUsPerBlock = 0.0;
    for (const auto& run : runs) {
        rates.input1 = run.input1Rate;
        const RealPaceResult result = runStationAtRealPace(rates, seconds);
        (run.input1Rate == rates.graph ? graphUsPerBlock : resampledUsPerBlock) = result.usPerBlock.median;
        printf("  %s, %d nodes: %s of real time, %s per %.0f ms block (%ld blocks, %d monitor time-outs, %lld "
               "overruns)\n",
               run.label, result.nodeCount, describe(result.percentOfRealTime, " %").c_str(),
               describe(result.usPerBlock, " us").c_str(), double(kBlockDuration) * 1000.0, result.blocks,
               result.monitorTimeouts, static_cast<long long>(result.overruns));
    }
    const double boundUs = directUsPerBlock + graphUsPerBlock;
    printf("  the resampled run against libsamplerate alone (%.3g us per block, the loop above) plus the 48 kHz graph "
           "(%.3g us): %.3g times. Goal: at most 1.1 times.\n",
           directUsPerBlock, graphUsPerBlock, boundUs > 0.0 ? resampledUsPerBlock / boundUs : 0.0);
}

// The resampler node (ring hop and emission included) against libsamplerate converting the
// same 2205-frame stereo blocks from 44.1 to 48 kHz with the same converter type, timed in
// alternation so that both see the same machine. Returns libsamplerate's median per block, us.
double reportResamplerAgainstLibsamplerate()
{
    constexpr int kRepetitions = 9;
    constexpr int kBlocksPerRepetition = 200;
    constexpr int kInputRate = 44100;
    constexpr int kConvertedCapacity = 2 * kBlockFrames;

    NodeRig rig;
    FeedSourceNode* source = rig.addSource(kInputRate, kChannels);
    auto* node = rig.processor.createNode<APResamplerNode>(kGraphRate, QStringLiteral("resampler"));
    rig.processor.connectNodes(source, 0, node, 0);
    rig.sinkEveryOutput(node);

    std::vector<SRC_STATE*> converters;
    std::vector<SRC_DATA> calls(kChannels);
    std::vector<std::vector<float>> converted(kChannels, std::vector<float>(kConvertedCapacity));
    for (int c = 0; c < kChannels; ++c) {
        int error = 0;
        converters.push_back(src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error));
        calls[size_t(c)].src_ratio = double(kGraphRate) / double(kInputRate);
        calls[size_t(c)].end_of_input = 0;
    }
    auto convertDirectly = [&] {
        for (int c = 0; c < kChannels; ++c) {
            SRC_DATA& call = calls[size_t(c)];
            const float* input = source->channels[size_t(c)].data();
            long remaining = long(source->channels[size_t(c)].size());
            while (remaining > 0) {
                call.data_in = input;
                call.input_frames = remaining;
                call.data_out = converted[size_t(c)].data();
                call.output_frames = kConvertedCapacity;
                if (src_process(converters[size_t(c)], &call) != 0
                    || (call.input_frames_used == 0 && call.output_frames_gen == 0)) {
                    break;
                }
                input += call.input_frames_used;
                remaining -= call.input_frames_used;
            }
            benchmark::DoNotOptimize(converted[size_t(c)].data());
        }
    };
    auto secondsFor = [](const std::function<void()>& work) {
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < kBlocksPerRepetition; ++b) {
            work();
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // Both primed, so that start-up delays are not measured.
    secondsFor([&] { source->push(); });
    secondsFor(convertDirectly);

    std::vector<double> ratios;
    std::vector<double> nodeUs;
    std::vector<double> directUs;
    for (int r = 0; r < kRepetitions; ++r) {
        const double nodeSeconds = secondsFor([&] { source->push(); });
        const double directSeconds = secondsFor(convertDirectly);
        ratios.push_back(nodeSeconds / directSeconds);
        nodeUs.push_back(1e6 * nodeSeconds / kBlocksPerRepetition);
        directUs.push_back(1e6 * directSeconds / kBlocksPerRepetition);
    }
    for (SRC_STATE* converter : converters) {
        src_delete(converter);
    }
    printf("\nResampler node, 44100 to 48000 Hz, stereo 2205-frame blocks, against src_process directly "
           "(SRC_SINC_MEDIUM_QUALITY), %d repetitions of %d blocks: %s times (node %s, direct %s per block). Goal: "
           "at most 1.1 times.\n",
           kRepetitions, kBlocksPerRepetition, describe(spreadOf(ratios), "").c_str(),
           describe(spreadOf(nodeUs), " us").c_str(), describe(spreadOf(directUs), " us").c_str());
    return spreadOf(directUs).median;
}

} // namespace

int main(int argc, char* argv[])
{
    // The nodes' construction and deletion lines would bury the report.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type != QtDebugMsg && type != QtInfoMsg) {
            fprintf(stderr, "%s\n", qPrintable(message));
        }
    });
    const double realPaceSeconds = takeRealPaceSeconds(argc, argv);
    // The watchdog arms a timer on its first block, which needs the thread's event dispatcher.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    registerBenchmarks();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    fflush(stdout);
    const double directUsPerBlock = reportResamplerAgainstLibsamplerate();
    reportRealPace(realPaceSeconds, directUsPerBlock);
    return 0;
}
