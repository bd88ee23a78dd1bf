// The file source node on a 60 s MP3 and a 60 s FLAC (44.1 kHz stereo) played into a 48 kHz
// stereo node, ticks driven back to back on the node's own thread:
// (a) CPU time per second of audio against FFmpeg decoding and converting the same file to
//     planar float at 48 kHz directly; prints node / direct, target at most 1.2;
// (b) the longest single tick on the thread's CPU clock, as a share of the block duration, at
//     50 ms and 10 ms blocks; target at most 10 %, since a long tick stalls every other source.

#include <time.h>

#include <algorithm>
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

#include "audio/devices/APFileSourceNode.h"

namespace {

constexpr int kGraphRate = 48000;
constexpr int kStereo = 2;
constexpr double kFileSeconds = 60.0;
constexpr int kMaxTicks = 100000;

QTemporaryDir* g_dir = nullptr;
const char* const kFiles[] = {"sixty.mp3", "sixty.flac"};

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

// Plays the whole file through the node's tick; returns the longest tick in CPU milliseconds.
double playThroughNode(APFileSourceNode& node, const QString& path)
{
    if (node.openFile(path, false) != APFileSourceNode::NoError) {
        return -1.0;
    }
    node.play();
    double longestMs = 0.0;
    for (int tick = 0; tick < kMaxTicks && node.isActive(); ++tick) {
        const double startMs = threadCpuMs();
        QMetaObject::invokeMethod(&node, "timerSlot", Qt::DirectConnection);
        longestMs = std::max(longestMs, threadCpuMs() - startMs);
    }
    node.closeFile();
    return longestMs;
}

void nodeDecode(benchmark::State& state)
{
    const QString path = filePath(int(state.range(0)));
    APFileSourceNode node(kGraphRate, kStereo, 0.05f);
    for (auto _ : state) {
        if (playThroughNode(node, path) < 0.0) {
            state.SkipWithError("openFile failed");
            return;
        }
    }
    state.SetLabel(kFiles[state.range(0)]);
}

// The same file decoded with FFmpeg's send/receive calls and converted by swresample to planar
// float at 48 kHz, the work the node cannot avoid.
bool decodeDirectly(const QString& path, std::vector<std::vector<float>>& buffers)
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
    const QString path = filePath(int(state.range(0)));
    std::vector<std::vector<float>> buffers(kStereo);
    for (auto _ : state) {
        if (!decodeDirectly(path, buffers)) {
            state.SkipWithError("FFmpeg could not decode the file");
            return;
        }
    }
    state.SetLabel(kFiles[state.range(0)]);
}

void longestTick(benchmark::State& state)
{
    const QString path = filePath(int(state.range(0)));
    const float blockDuration = float(state.range(1)) / 1000.0f;
    APFileSourceNode node(kGraphRate, kStereo, blockDuration);
    double longestMs = 0.0;
    for (auto _ : state) {
        longestMs = std::max(longestMs, playThroughNode(node, path));
    }
    state.counters["longestTickMs"] = longestMs;
    state.counters["shareOfBlock"] = longestMs / (double(blockDuration) * 1000.0);
    state.SetLabel(kFiles[state.range(0)]);
}

// Keeps each run's CPU time and counters for the summary printed at the end.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const bool isMean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if (!run.error_occurred && (run.run_type == Run::RT_Iteration || isMean)) {
                cpuMs[run.run_name.str()] = run.GetAdjustedCPUTime();
                const auto share = run.counters.find("shareOfBlock");
                if (share != run.counters.end()) {
                    tickShare[run.run_name.str()] = share->second.value;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> cpuMs;
    std::map<std::string, double> tickShare;
};

void silentMessages(QtMsgType, const QMessageLogContext&, const QString&)
{
}

} // namespace

BENCHMARK(nodeDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(directDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(longestTick)
    ->Args({0, 50})
    ->Args({0, 10})
    ->Args({1, 50})
    ->Args({1, 10})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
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

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (int file = 0; file < 2; ++file) {
        const auto node = reporter.cpuMs.find("nodeDecode/" + std::to_string(file));
        const auto direct = reporter.cpuMs.find("directDecode/" + std::to_string(file));
        if (node != reporter.cpuMs.end() && direct != reporter.cpuMs.end() && direct->second > 0.0) {
            std::printf("%s: CPU time per second of audio: node %.3f ms, direct FFmpeg %.3f ms, node / direct %.3f "
                        "(target at most 1.2)\n",
                        kFiles[file], node->second / kFileSeconds, direct->second / kFileSeconds,
                        node->second / direct->second);
        }
        for (const int blockMs : {50, 10}) {
            const std::string run =
                "longestTick/" + std::to_string(file) + "/" + std::to_string(blockMs) + "/iterations:1";
            const auto share = reporter.tickShare.find(run);
            if (share != reporter.tickShare.end()) {
                std::printf("%s: longest tick at %d ms blocks: %.1f %% of the block (target at most 10 %%)\n",
                            kFiles[file], blockMs, share->second * 100.0);
            }
        }
    }
    return 0;
}
