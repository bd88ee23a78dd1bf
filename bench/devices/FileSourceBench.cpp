// The file source node playing into a 48 kHz stereo node, ticks driven back to back on the
// node's own thread, each measurement repeated (5 runs unless --benchmark_repetitions says
// otherwise) and summarised as the median with the spread (lowest to highest run):
// (a) a 60 s MP3 and a 60 s FLAC (44.1 kHz stereo): CPU time per second of audio against
//     FFmpeg decoding and converting the same file to planar float at 48 kHz directly; prints
//     node / direct, target at most 1.2. Both sides check that they delivered the same number
//     of frames, so neither can look fast by stopping early;
// (b) the longest single tick on the thread's CPU clock, as a share of the block duration, at
//     50 ms and 10 ms blocks, for those two files and for legal files at both ends of the rate
//     range (8000 Hz FLAC with 65535-sample frames, 384000 Hz FLAC with 4096-sample frames);
//     target at most 10 %, since a long tick stalls every other source on the processing thread.

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include "../support/BenchSummary.h"
#include "audio/devices/APFileSourceNode.h"

using BenchSummary::median;
using BenchSummary::silentMessages;

namespace {

constexpr int kGraphRate = 48000;
constexpr int kStereo = 2;
constexpr double kFileSeconds = 60.0;
constexpr int kMaxTicks = 100000;
constexpr int kRepetitions = 5;
constexpr int kFileCount = 4;
// The files the ratio of (a) is measured on; the others only have their ticks timed.
constexpr int kRatioFileCount = 2;

QTemporaryDir* g_dir = nullptr;
const char* const kFiles[kFileCount] = {"sixty.mp3", "sixty.flac", "rate8000.flac", "rate384000.flac"};
// Frames FFmpeg delivers for each file at 48 kHz, decoded once before the measurements.
long long g_referenceFrames[kFileCount] = {};

QString filePath(int index)
{
    return g_dir->filePath(QLatin1String(kFiles[index]));
}

// 60 s of two tones with a little noise, so both codecs have real work.
bool makeFiles()
{
    const QString source = g_dir->filePath(QStringLiteral("sixty.wav"));
    const QStringList common = {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                QStringLiteral("-y")};
    const QList<QStringList> commands = {
        common + QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("aevalsrc=0.4*sin(2*PI*440*t)+0.05*random(0)|0.4*sin(2*PI*660*t)+0.05*"
                                            "random(1):s=44100:d=60"),
                             source},
        common + QStringList{QStringLiteral("-i"), source, QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                             QStringLiteral("-b:a"), QStringLiteral("192k"), filePath(0)},
        common + QStringList{QStringLiteral("-i"), source, filePath(1)},
    };
    // One FLAC frame may hold 65535 samples: at 8000 Hz that is 8 s at the graph's rate, the
    // worst case of a legal file. The 384000 Hz file has the encoder's usual frames.
    const QList<QPair<int, int>> legalExtremes = {{8000, 2}, {384000, 3}};
    for (const auto& [rate, index] : legalExtremes) {
        const QString wav = g_dir->filePath(QStringLiteral("rate%1.wav").arg(rate));
        QProcess sox;
        sox.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
                                          QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                                          QStringLiteral("16"), wav, QStringLiteral("synth"), QStringLiteral("20"),
                                          QStringLiteral("sine"), QStringLiteral("997"), QStringLiteral("sine"),
                                          QStringLiteral("440")});
        QProcess flac;
        if (!sox.waitForFinished(120000) || sox.exitCode() != 0) {
            return false;
        }
        const QString blockSize = rate == 8000 ? QStringLiteral("65535") : QStringLiteral("4096");
        flac.start(QStringLiteral("flac"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--lax"),
                                            QStringLiteral("-b"), blockSize, QStringLiteral("-o"), filePath(index),
                                            wav});
        if (!flac.waitForFinished(120000) || flac.exitCode() != 0) {
            return false;
        }
    }
    for (const QStringList& arguments : commands) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
        if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
            return false;
        }
    }
    return true;
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Playback
{
    bool isOpened = false;
    double longestTickMs = 0.0;
    long long frameCount = 0;
};

// Frames of audio in a finishing block: up to the last sample that is not padding. The test
// files carry noise or two tones, so their last frame is not exactly zero.
int framesBeforePadding(APFileSourceNode& node)
{
    const APBaseNode::OutputPort* port = node.getOutputPort(0);
    int frameCount = 0;
    for (const float* channel : port->channelPointers) {
        for (int i = node.getNodeParams().outputFrameCount; i > frameCount; --i) {
            if (channel[i - 1] != 0.0f) {
                frameCount = i;
                break;
            }
        }
    }
    return frameCount;
}

// Plays the whole file through the node's tick, timing the longest tick in CPU milliseconds
// and counting the frames delivered: whole blocks while it plays, and the part of the
// finishing block before the padding.
Playback playThroughNode(APFileSourceNode& node, const QString& path)
{
    Playback playback;
    if (node.openFile(path, false) != APFileSourceNode::NoError) {
        return playback;
    }
    playback.isOpened = true;
    node.play();
    const int blockFrames = node.getNodeParams().outputFrameCount;
    for (int tick = 0; tick < kMaxTicks && node.isActive(); ++tick) {
        const double startMs = threadCpuMs();
        QMetaObject::invokeMethod(&node, "timerSlot", Qt::DirectConnection);
        playback.longestTickMs = std::max(playback.longestTickMs, threadCpuMs() - startMs);
        playback.frameCount += node.isActive() ? blockFrames : framesBeforePadding(node);
    }
    node.closeFile();
    return playback;
}

// Checks one side's frames against FFmpeg's; false after reporting the difference.
bool hasReferenceFrames(benchmark::State& state, int file, long long frameCount)
{
    if (frameCount == g_referenceFrames[file]) {
        return true;
    }
    const std::string text = std::string(kFiles[file]) + ": " + std::to_string(frameCount) + " frames, FFmpeg "
        + std::to_string(g_referenceFrames[file]);
    state.SkipWithError(text.c_str());
    return false;
}

void nodeDecode(benchmark::State& state)
{
    const int file = int(state.range(0));
    APFileSourceNode node(kGraphRate, kStereo, 0.05f);
    for (auto _ : state) {
        const Playback playback = playThroughNode(node, filePath(file));
        if (!playback.isOpened) {
            state.SkipWithError("openFile failed");
            return;
        }
        if (!hasReferenceFrames(state, file, playback.frameCount)) {
            return;
        }
    }
    state.SetLabel(kFiles[file]);
}

// The same file decoded with FFmpeg's send/receive calls and converted by swresample to planar
// float at 48 kHz, the work the node cannot avoid.
bool decodeDirectly(const QString& path, std::vector<std::vector<float>>& buffers, long long* frameCount)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0) {
        return false;
    }
    const AVCodec* decoder = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVChannelLayout stereo;
    av_channel_layout_default(&stereo, kStereo);
    bool ok = avformat_find_stream_info(format, nullptr) >= 0;
    const int stream = ok ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0) : -1;
    ok = stream >= 0 && (codec = avcodec_alloc_context3(decoder)) != nullptr
         && avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) >= 0
         && avcodec_open2(codec, decoder, nullptr) >= 0
         && swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_FLTP, kGraphRate, &codec->ch_layout,
                                codec->sample_fmt, codec->sample_rate, 0, nullptr) >= 0
         && swr_init(resampler) >= 0;
    std::vector<float*> pointers(kStereo);
    long long frames = 0;
    auto receive = [&]() {
        while (avcodec_receive_frame(codec, frame) >= 0) {
            const int capacity = swr_get_out_samples(resampler, frame->nb_samples);
            for (int c = 0; c < kStereo; ++c) {
                if (int(buffers[size_t(c)].size()) < capacity) {
                    buffers[size_t(c)].resize(size_t(capacity));
                }
                pointers[size_t(c)] = buffers[size_t(c)].data();
            }
            frames += swr_convert(resampler, reinterpret_cast<uint8_t**>(pointers.data()), capacity,
                                  const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            av_frame_unref(frame);
        }
    };
    while (ok && av_read_frame(format, packet) >= 0) {
        const bool isAudio = packet->stream_index == stream;
        const int sent = isAudio ? avcodec_send_packet(codec, packet) : -1;
        av_packet_unref(packet);
        if (sent >= 0) {
            receive();
        }
    }
    if (ok) {
        avcodec_send_packet(codec, nullptr);
        receive();
    }
    benchmark::DoNotOptimize(frames);
    *frameCount = frames;
    av_channel_layout_uninit(&stereo);
    swr_free(&resampler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return ok;
}

void directDecode(benchmark::State& state)
{
    const int file = int(state.range(0));
    std::vector<std::vector<float>> buffers(kStereo);
    for (auto _ : state) {
        long long frameCount = 0;
        if (!decodeDirectly(filePath(file), buffers, &frameCount)) {
            state.SkipWithError("FFmpeg could not decode the file");
            return;
        }
        if (!hasReferenceFrames(state, file, frameCount)) {
            return;
        }
    }
    state.SetLabel(kFiles[file]);
}

void longestTick(benchmark::State& state)
{
    const int file = int(state.range(0));
    const float blockDuration = float(state.range(1)) / 1000.0f;
    APFileSourceNode node(kGraphRate, kStereo, blockDuration);
    double longestMs = 0.0;
    for (auto _ : state) {
        const Playback playback = playThroughNode(node, filePath(file));
        if (!playback.isOpened) {
            state.SkipWithError("openFile failed");
            return;
        }
        if (!hasReferenceFrames(state, file, playback.frameCount)) {
            return;
        }
        longestMs = std::max(longestMs, playback.longestTickMs);
    }
    state.counters["longestTickMs"] = longestMs;
    state.counters["shareOfBlock"] = longestMs / (double(blockDuration) * 1000.0);
    state.SetLabel(kFiles[file]);
}

// Keeps every single run's CPU time and tick share (not the aggregates) for the summary.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                const std::string name = run.run_name.function_name + "/" + run.run_name.args;
                cpuMs[name].push_back(run.GetAdjustedCPUTime());
                const auto share = run.counters.find("shareOfBlock");
                if (share != run.counters.end()) {
                    tickShare[name].push_back(share->second.value);
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, std::vector<double>> cpuMs;
    std::map<std::string, std::vector<double>> tickShare;
};

} // namespace

BENCHMARK(nodeDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(directDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(longestTick)
    ->ArgsProduct({{0, 1, 2, 3}, {50, 10}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The runs of the node and of FFmpeg alone are paired by their number: interleaved, the two
    // runs of a pair meet the same load from whatever else the machine runs. A later argument
    // on the command line still decides.
    std::vector<char*> arguments(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave);
    int argumentCount = int(arguments.size());
    benchmark::Initialize(&argumentCount, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(argumentCount, arguments.data())) {
        return 1;
    }
    // Every open logs a line; the numbers are what this program is for.
    qInstallMessageHandler(silentMessages);
    av_log_set_level(AV_LOG_ERROR);
    QTemporaryDir dir;
    g_dir = &dir;
    if (!dir.isValid() || !makeFiles()) {
        std::fprintf(stderr, "could not generate the 60 s test files with ffmpeg\n");
        return 1;
    }

    std::vector<std::vector<float>> buffers(kStereo);
    for (int file = 0; file < kFileCount; ++file) {
        if (!decodeDirectly(filePath(file), buffers, &g_referenceFrames[file])) {
            std::fprintf(stderr, "FFmpeg could not decode %s\n", kFiles[file]);
            return 1;
        }
    }

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (int file = 0; file < kFileCount; ++file) {
        const std::string arg = "/" + std::to_string(file);
        const std::vector<double>& node = reporter.cpuMs["nodeDecode" + arg];
        const std::vector<double>& direct = reporter.cpuMs["directDecode" + arg];
        if (file < kRatioFileCount && !node.empty() && node.size() == direct.size()) {
            std::vector<double> ratios;
            for (size_t i = 0; i < node.size(); ++i) {
                ratios.push_back(direct[i] > 0.0 ? node[i] / direct[i] : 0.0);
            }
            std::printf("%s, CPU time per second of audio, tick loop against FFmpeg alone: node %.3f ms, direct "
                        "%.3f ms; node / direct median %.3f (spread %.3f to %.3f over %zu runs; target at most "
                        "1.2)\n",
                        kFiles[file], median(node) / kFileSeconds, median(direct) / kFileSeconds, median(ratios),
                        *std::min_element(ratios.begin(), ratios.end()),
                        *std::max_element(ratios.begin(), ratios.end()), ratios.size());
        }
        for (const int blockMs : {50, 10}) {
            const std::vector<double>& shares =
                reporter.tickShare["longestTick" + arg + "/" + std::to_string(blockMs)];
            if (!shares.empty()) {
                std::printf("%s, longest tick on the processing thread's CPU clock at %d ms blocks: median %.1f %% "
                            "of the block (spread %.1f to %.1f %% over %zu runs; target at most 10 %%)\n",
                            kFiles[file], blockMs, median(shares) * 100.0,
                            *std::min_element(shares.begin(), shares.end()) * 100.0,
                            *std::max_element(shares.begin(), shares.end()) * 100.0, shares.size());
            }
        }
    }
    return 0;
}
