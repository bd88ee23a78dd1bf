// The Link audio source node decoding a received Ogg Opus stream (60 s, 48 kHz stereo,
// 128 kbit/s): pages cut at "OggS" and grouped to about 1 KiB per push, one push per tick,
// into a 48 kHz stereo node whose ticks are driven back to back on the node's own thread.
// Against it, FFmpeg decoding the same bytes directly from memory (a read-only custom I/O
// context, the ogg demuxer, the same decoder, swresample to planar float at 48 kHz).
// Prints the median ratio of CPU time node / direct over the repetitions, its spread, and the
// target of at most 1.2.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QMetaObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include "../support/BenchSummary.h"
#include "link/APSrtSourceNode.h"

using BenchSummary::silentMessages;

namespace {

// Both sides are held to this rate and channel count: the node is built with them and the direct
// path resamples to them.
constexpr int kGraphRate = 48000;
constexpr int kStereo = 2;
// One tick stands for 0.05 s of audio, which is 2400 frames at 48 kHz.
constexpr float kBlockDuration = 0.05f;
// Must match the d=60 in makeStream's ffmpeg source, because nodeDecode derives its number of
// ticks from it.
constexpr double kStreamSeconds = 60.0;
// A lower bound for closing a group, not a cap: pages are never split to fit it.
constexpr int kGroupBytes = 1024;
constexpr int kRepetitions = 5;

// makeStream fills both globals once, before the benchmarks run. Joined in order, the groups give
// exactly the bytes of g_stream, so both sides decode the same input.
QByteArray g_stream;
QList<QByteArray> g_groups;

// Blocks until ffmpeg has written the file, then loads it and cuts it into groups. Returns false
// when ffmpeg is missing, fails or takes over two minutes, or when the file is unreadable or
// empty.
bool makeStream(const QString& path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                  "aevalsrc=0.4*sin(2*PI*440*t)+0.05*random(0)|0.4*sin(2*PI*660*t)+0.05*random(1):s=48000:d=60",
                  "-c:a", "libopus", "-b:a", "128k", path});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    g_stream = file.readAll();
    // Whole pages, as the Link server passes whole encoder outputs on, about 1 KiB a push.
    QByteArray group;
    qsizetype pageStart = 0;
    while (pageStart < g_stream.size()) {
        // Searching from pageStart + 1 skips the marker that opens the current page. With no
        // further marker the page runs to the end of the stream.
        qsizetype next = g_stream.indexOf("OggS", pageStart + 1);
        if (next < 0) {
            next = g_stream.size();
        }
        group += g_stream.mid(pageStart, next - pageStart);
        // Pages of 500, 400 and 300 bytes go out as one 1200-byte group. The last group is kept
        // whatever its size, or the tail of the stream would be lost.
        if (group.size() >= kGroupBytes || next == g_stream.size()) {
            g_groups.append(group);
            group.clear();
        }
        pageStart = next;
    }
    return !g_groups.isEmpty();
}

void nodeDecode(benchmark::State& state)
{
    // 0.05f is slightly more than 0.05, so the division gives just under 1200 and truncates to
    // 1199. The 40 extra ticks below more than cover the lost one.
    const int streamTicks = int(kStreamSeconds / double(kBlockDuration));
    for (auto _ : state) {
        // Building, starting and destroying the node are timed in each iteration, as
        // decodeDirectly's setup and cleanup are on the other side.
        APSrtSourceNode node(kGraphRate, kStereo, kBlockDuration);
        node.setCodecHint(QStringLiteral("opus"), kGraphRate, kStereo);
        node.startDecoding();
        // Every page pushed, then enough ticks to play all of it out.
        const int ticks = std::max(int(g_groups.size()), streamTicks) + 40;
        // With no more than 1199 groups this makes 1239 ticks. Once the groups run out, the
        // remaining ticks only play out what was pushed.
        for (int tick = 0; tick < ticks; ++tick) {
            if (tick < g_groups.size()) {
                node.pushData(g_groups[tick]);
            }
            // A direct connection runs the slot on this thread before the call returns, so no
            // event loop or real timer paces the decoding. The slot is looked up by name at run
            // time, so the string must follow any rename.
            QMetaObject::invokeMethod(&node, "timerSlot", Qt::DirectConnection);
        }
    }
}

// Read cursor over bytes it does not own. Both the bytes and this struct must outlive the
// AVIOContext that holds a pointer to it.
struct MemoryReader
{
    const QByteArray* bytes;
    qsizetype position;
};

// FFmpeg's read callback. For 70000 bytes and requests of 32768, it returns 32768, 32768 and 4464,
// then end of file.
int readMemory(void* opaque, uint8_t* buffer, int size)
{
    auto* reader = static_cast<MemoryReader*>(opaque);
    const qsizetype count = std::min<qsizetype>(size, reader->bytes->size() - reader->position);
    // FFmpeg expects AVERROR_EOF at the end, not a count of 0.
    if (count <= 0) {
        return AVERROR_EOF;
    }
    std::memcpy(buffer, reader->bytes->constData() + reader->position, size_t(count));
    reader->position += count;
    return int(count);
}

// Each setup step runs only if the earlier ones succeeded, and success and failure share the
// cleanup at the end. The caller owns the buffers, so their memory is reused between iterations.
bool decodeDirectly(std::vector<std::vector<float>>& buffers)
{
    MemoryReader reader{&g_stream, 0};
    constexpr int ioBytes = 32768;
    // Must come from av_malloc, because FFmpeg may free this buffer and put another in its place.
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(ioBytes));
    AVIOContext* io = avio_alloc_context(ioBuffer, ioBytes, 0, &reader, &readMemory, nullptr, nullptr);
    AVFormatContext* format = avformat_alloc_context();
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // On failure this call frees the context and sets format to null, so nothing below may
    // dereference format unless ok is still true.
    bool ok = avformat_open_input(&format, nullptr, av_find_input_format("ogg"), nullptr) >= 0;
    const AVCodec* decoder = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVChannelLayout stereo;
    av_channel_layout_default(&stereo, kStereo);
    ok = ok && avformat_find_stream_info(format, nullptr) >= 0;
    const int stream = ok ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0) : -1;
    // The order matters: the decoder needs the stream's parameters before it opens, and the
    // resampler takes its input layout, format and rate from the opened decoder.
    ok = stream >= 0 && (codec = avcodec_alloc_context3(decoder)) != nullptr
         && avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) >= 0
         && avcodec_open2(codec, decoder, nullptr) >= 0
         && swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_FLTP, kGraphRate, &codec->ch_layout,
                                codec->sample_fmt, codec->sample_rate, 0, nullptr) >= 0
         && swr_init(resampler) >= 0;
    std::vector<float*> pointers(kStereo);
    long long frames = 0;
    while (ok && av_read_frame(format, packet) >= 0) {
        // Packets of other streams get -1, which skips the receive loop. The packet can be
        // released straight after sending, since the decoder keeps its own reference to the data
        // it needs.
        const int sent = packet->stream_index == stream ? avcodec_send_packet(codec, packet) : -1;
        av_packet_unref(packet);
        while (sent >= 0 && avcodec_receive_frame(codec, frame) >= 0) {
            // An upper bound on the samples per channel this frame can yield. Buffers only grow,
            // and the pointers are fetched again because a resize can move the data.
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
    }
    benchmark::DoNotOptimize(frames);
    av_channel_layout_uninit(&stereo);
    swr_free(&resampler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    // The demuxer goes before the I/O context it reads through. Custom I/O is left open by this
    // call, so its buffer and context are freed by hand, the buffer through io->buffer as it may
    // have been replaced.
    avformat_close_input(&format);
    av_freep(&io->buffer);
    avio_context_free(&io);
    return ok && frames > 0;
}

void directDecode(benchmark::State& state)
{
    std::vector<std::vector<float>> buffers(kStereo);
    for (auto _ : state) {
        if (!decodeDirectly(buffers)) {
            state.SkipWithError("FFmpeg could not decode the stream");
            return;
        }
    }
}

// Keeps the CPU time of every repetition for the ratio printed at the end.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // With repetitions, the library also reports aggregates such as mean and median; only
            // the single repetitions may enter the ratio.
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                cpuMs[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, std::vector<double>> cpuMs;
};

} // namespace

BENCHMARK(nodeDecode)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(directDecode)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    qInstallMessageHandler(silentMessages);
    av_log_set_level(AV_LOG_ERROR);
    QTemporaryDir dir;
    if (!dir.isValid() || !makeStream(dir.filePath(QStringLiteral("sixty.opus")))) {
        std::fprintf(stderr, "could not generate the 60 s Ogg Opus stream with ffmpeg\n");
        return 1;
    }

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The keys must equal the benchmark function names. A name that never ran gives an empty
    // vector, which ends in the "no ratio" exit.
    const std::vector<double>& node = reporter.cpuMs["nodeDecode"];
    const std::vector<double>& direct = reporter.cpuMs["directDecode"];
    std::vector<double> ratios;
    // Pairs repetition i of one side with repetition i of the other; a surplus on either side is
    // ignored.
    for (size_t i = 0; i < std::min(node.size(), direct.size()); ++i) {
        if (direct[i] > 0.0) {
            ratios.push_back(node[i] / direct[i]);
        }
    }
    if (ratios.empty()) {
        std::fprintf(stderr, "no ratio: a run failed\n");
        return 1;
    }
    // Sorting puts the lowest ratio in front, the highest at the back and the median of five at
    // index 2.
    std::sort(ratios.begin(), ratios.end());
    std::printf("Ogg Opus 128 kbit/s, 60 s, 1 KiB pushes, ticks back to back on one thread: CPU time node / direct "
                "FFmpeg from memory: median %.3f over %zu repetitions (spread %.3f to %.3f), target at most 1.2\n",
                ratios[ratios.size() / 2], ratios.size(), ratios.front(), ratios.back());
    return 0;
}
