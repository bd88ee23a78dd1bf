// CPU time per second of audio of the Encoder facade, 48 kHz stereo in 50 ms blocks through
// encodeSlot with one receiver, against the codec library encoding the same PCM directly with
// the same settings:
// - MP3, 128 kbit/s CBR, against LAME;
// - Opus, 96 kbit/s CBR, complexity 10, against libopus with one packet per page through
//   libogg's ogg_stream_flush;
// - Vorbis, VBR quality 0.4, against libvorbis and libogg with pages taken as the codec takes
//   them;
// - AAC, 128 kbit/s through the compatibility library, against FFmpeg's native AAC encoder.
// - FLAC, native stream, 16 bits, compression level 5, against libFLAC's stream encoder
//   writing to memory through its write callback, converting the floats itself.
// Prints the ratio facade / direct for each; the target is at most 1.05.
//
// WAV (16 bits, 48 kHz stereo, 50 ms blocks): the facade called directly with one receiver,
// against a bare loop doing the same float-to-PCM arithmetic and copying its output into a
// QByteArray of the same size, so the facade's own per-block cost shows; median ratio of five
// paired runs with the spread, target at most 1.1. Then the production path: blocks sent from
// a processing thread through the queued hop to the encoder's thread and the encoded bytes
// through the queued hop back to a receiving thread, printed as wall-clock microseconds per
// block, without a ratio goal.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QObject>
#include <QSemaphore>
#include <QThread>

#include <FLAC/stream_encoder.h>
#include <benchmark/benchmark.h>
#include <lame/lame.h>
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <vorbis/vorbisenc.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "encoders/AACEncoder.h"
#include "encoders/Encoder.h"
#include "encoders/FLACEncoder.h"
#include "encoders/OPUSEncoder.h"
#include "encoders/VorbisEncoder.h"

namespace {

// The facade and direct benchmarks take their format from these three values. 2400 frames at 48000
// Hz last 50 ms, and the block count below, 48000 / 2400 = 20, is a whole second only while the
// rate divides evenly by the block length.
constexpr int kRate = 48000;
constexpr int kStereo = 2;
constexpr int kBlockFrames = 2400;
constexpr int kBlocksPerSecond = kRate / kBlockFrames;
// Used only by directLame, in kbit/s. facadeMP3 sets nothing on its encoder, so the MP3 ratio
// compares like with like only while this and kQuality equal what the facade uses by default.
constexpr int kBitRate = 128;
constexpr int kQuality = 2;
// Size of the scratch buffers the direct sides write into, far above what one block needs: a
// 16-bit WAV block takes 2400 * 2 * 2 = 9600 bytes. Each write starts again at offset 0, so the
// size bounds one block, packet or page and not the whole run.
constexpr int kOutputBytes = 384000;
constexpr int kOpusBitRate = 96;
constexpr int kOpusComplexity = 10;
// 20 ms at 48 kHz, per channel. A 2400-frame block holds two and a half of these, which is why
// directOpus joins the blocks before it cuts them into frames.
constexpr int kOpusFrameSamples = 960;
// Upper limit handed to libopus for one packet. At 96 kbit/s CBR a 20 ms packet needs about 240
// bytes, so the limit doesn't shape the result.
constexpr int kOpusMaxPacketBytes = 7680;
constexpr float kVorbisQuality = 0.4f;
constexpr int kAacBitRate = 128;
constexpr int kAacFrameLength = 1024;

// One second of a tone with a little noise, so LAME has real work, as 50 ms blocks.
std::vector<QByteArray> oneSecondOfBlocks()
{
    std::vector<QByteArray> blocks;
    // The fixed seed makes each call return identical samples, so the two sides of a comparison
    // encode the same signal although each builds its own copy.
    unsigned int noise = 12345;
    for (int block = 0; block < kBlocksPerSecond; ++block) {
        // Left uninitialized because the loops below write all 4800 floats (19200 bytes).
        QByteArray pcm(kBlockFrames * kStereo * static_cast<int>(sizeof(float)), Qt::Uninitialized);
        auto* samples = reinterpret_cast<float*>(pcm.data());
        for (int frame = 0; frame < kBlockFrames; ++frame) {
            // Time runs on across blocks, so no step appears at a block edge. Both tones have a
            // whole number of cycles per second, so their phase also continues when the benchmarks
            // feed the same second again.
            const double t = static_cast<double>(block * kBlockFrames + frame) / kRate;
            for (int channel = 0; channel < kStereo; ++channel) {
                // A linear congruential generator that relies on unsigned wrap-around. The upper
                // 16 bits, 0 to 65535, map to -1.0 up to just below 1.0 and are then scaled to
                // 0.05, so with the 0.4 tone the peak stays within 0.45 and nothing clips.
                noise = noise * 1103515245u + 12345u;
                const double hiss = (static_cast<double>(noise >> 16) / 32768.0 - 1.0) * 0.05;
                // Interleaved layout: 997 Hz in the left channel and 1197 Hz in the right, so the
                // channels differ and stereo coding has something to do.
                samples[frame * kStereo + channel] =
                    static_cast<float>(0.4 * std::sin(2.0 * M_PI * (997.0 + 200.0 * channel) * t) + hiss);
            }
        }
        blocks.push_back(pcm);
    }
    return blocks;
}

// The facade with its codec set up, fed one second of blocks per iteration.
void runFacade(benchmark::State& state, Encoder& encoder)
{
    const std::vector<QByteArray> blocks = oneSecondOfBlocks();
    // Initialization happens once, outside the timed loop. The callers must therefore have set
    // their codec options before they call this function, and the encoder's state carries on from
    // one iteration to the next as in one long stream.
    if (encoder.init() != Encoder::ErrorCode::NoError) {
        state.SkipWithError("Encoder::init failed");
        return;
    }
    long long receivedBytes = 0;
    // Context object for the connection. It is declared after the counter and so destroyed before
    // it, which drops the connection while the captured reference is still valid; the encoder
    // itself outlives this function.
    QObject receiver;
    QObject::connect(&encoder, &Encoder::encodedDataAvailable, &receiver,
                     [&receivedBytes](const QByteArray& bytes, Encoder*, int) { receivedBytes += bytes.size(); });
    for (auto _ : state) {
        for (const QByteArray& block : blocks) {
            encoder.encodeSlot(block, kStereo, kBlockFrames);
        }
    }
    // Gives the byte total a visible use, so the compiler can't discard the counting.
    benchmark::DoNotOptimize(receivedBytes);
    state.SetLabel("per second of audio");
}

void facadeMP3(benchmark::State& state)
{
    // No codec options are set here, so this measures the facade's default MP3 settings.
    Encoder encoder(Encoder::Codec::MP3);
    runFacade(state, encoder);
}

void directLame(benchmark::State& state)
{
    const std::vector<QByteArray> blocks = oneSecondOfBlocks();
    lame_global_flags* lame = lame_init();
    lame_set_num_channels(lame, kStereo);
    lame_set_in_samplerate(lame, kRate);
    lame_set_out_samplerate(lame, kRate);
    lame_set_brate(lame, kBitRate);
    lame_set_quality(lame, kQuality);
    // Constant bit rate, so the value set with lame_set_brate applies to each frame.
    lame_set_VBR(lame, vbr_off);
    // LAME takes over the settings above at this call, so they all have to come before it.
    if (lame_init_params(lame) < 0) {
        lame_close(lame);
        state.SkipWithError("lame_init_params failed");
        return;
    }
    std::vector<unsigned char> out(kOutputBytes);
    long long producedBytes = 0;
    for (auto _ : state) {
        for (const QByteArray& block : blocks) {
            // The length argument counts frames per channel, not floats: 2400 for a buffer of
            // 4800. LAME works in frames of 1152 samples, so it holds back what doesn't fill one
            // and the returned byte count varies from block to block. Nothing is flushed at the
            // end, so that tail isn't part of the timing.
            producedBytes += lame_encode_buffer_interleaved_ieee_float(
                lame, reinterpret_cast<const float*>(block.constData()), kBlockFrames, out.data(), kOutputBytes);
        }
    }
    benchmark::DoNotOptimize(producedBytes);
    lame_close(lame);
    state.SetLabel("per second of audio");
}

void facadeOpus(benchmark::State& state)
{
    Encoder encoder(Encoder::Codec::Opus);
    auto* opus = dynamic_cast<OPUSEncoder*>(encoder.frameCodec());
    opus->bitRate = kOpusBitRate;
    opus->bitRateMode = OPUSEncoder::BitRateMode::CBR;
    // The facade's quality scale runs against libopus's complexity: 10 - 10 = 0 here stands for
    // the complexity 10 that directOpus sets.
    opus->quality = 10 - kOpusComplexity;
    runFacade(state, encoder);
}

void directOpus(benchmark::State& state)
{
    const std::vector<QByteArray> blocks = oneSecondOfBlocks();
    // The second as one run of samples: 20 blocks of 2400 frames are 50 frames of 960.
    std::vector<float> pcm;
    // Done before timing starts. The third Opus frame covers samples 1920 to 2879 and so crosses
    // the block edge at 2400; a contiguous buffer lets each frame be passed by pointer without
    // copying in the loop.
    for (const QByteArray& block : blocks) {
        const auto* samples = reinterpret_cast<const float*>(block.constData());
        pcm.insert(pcm.end(), samples, samples + kBlockFrames * kStereo);
    }
    int error = 0;
    OpusEncoder* opus = opus_encoder_create(kRate, kStereo, OPUS_APPLICATION_AUDIO, &error);
    if (opus == nullptr) {
        state.SkipWithError("opus_encoder_create failed");
        return;
    }
    // libopus takes bits per second, while the facade gets the plain 96, hence the factor of 1000.
    opus_encoder_ctl(opus, OPUS_SET_BITRATE(kOpusBitRate * 1000));
    opus_encoder_ctl(opus, OPUS_SET_VBR(0));
    opus_encoder_ctl(opus, OPUS_SET_COMPLEXITY(kOpusComplexity));
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);
    std::vector<unsigned char> packet(kOpusMaxPacketBytes);
    std::vector<char> out(kOutputBytes);
    // Granule position and packet number live outside the timed loop because the Ogg stream isn't
    // reset between iterations; both have to keep rising along with it.
    long long granule = 0;
    long long packetNumber = 0;
    long long producedBytes = 0;
    // 96000 floats / 2 channels / 960 = 50 frames, with no remainder to carry over.
    const int frameCount = static_cast<int>(pcm.size()) / kStereo / kOpusFrameSamples;
    for (auto _ : state) {
        for (int frame = 0; frame < frameCount; ++frame) {
            // The offset counts floats, so frame n starts at n * 1920, while the frame size
            // argument counts samples per channel.
            const int bytes = opus_encode_float(opus, pcm.data() + static_cast<size_t>(frame) * kOpusFrameSamples * kStereo,
                                                kOpusFrameSamples, packet.data(), kOpusMaxPacketBytes);
            // Advanced before it is stored, since an Ogg granule position tells where the packet
            // ends: 960 for the first packet, 1920 for the second.
            granule += kOpusFrameSamples;
            ogg_packet op {};
            op.packet = packet.data();
            op.bytes = bytes;
            op.granulepos = granule;
            op.packetno = packetNumber++;
            // libogg copies the payload into the stream, so the packet buffer can be reused for
            // the next frame.
            ogg_stream_packetin(&stream, &op);
            ogg_page page;
            // Flush, unlike pageout, emits a page even when little data is waiting, which gives
            // one page per packet. The page only points into the stream's own memory, so it is
            // copied out before the stream is used again.
            while (ogg_stream_flush(&stream, &page) != 0) {
                std::memcpy(out.data(), page.header, static_cast<size_t>(page.header_len));
                std::memcpy(out.data() + page.header_len, page.body, static_cast<size_t>(page.body_len));
                producedBytes += page.header_len + page.body_len;
            }
        }
    }
    benchmark::DoNotOptimize(producedBytes);
    ogg_stream_clear(&stream);
    opus_encoder_destroy(opus);
    state.SetLabel("per second of audio");
}

void facadeVorbis(benchmark::State& state)
{
    Encoder encoder(Encoder::Codec::Vorbis);
    auto* vorbis = dynamic_cast<VorbisEncoder*>(encoder.frameCodec());
    // VBR mode and the quality have to match the vorbis_encode_init_vbr call in directVorbis,
    // otherwise the ratio compares different amounts of work.
    vorbis->bitRateMode = VorbisEncoder::BitRateMode::VBR;
    vorbis->vbrQuality = kVorbisQuality;
    runFacade(state, encoder);
}

void directVorbis(benchmark::State& state)
{
    const std::vector<QByteArray> blocks = oneSecondOfBlocks();
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, kStereo, kRate, kVorbisQuality) != 0) {
        vorbis_info_clear(&info);
        state.SkipWithError("vorbis_encode_init_vbr failed");
        return;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    // The order matters: the analysis state is built on the initialized info, and the block on the
    // analysis state. The teardown at the end goes the other way round.
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);
    ogg_packet headers[3];
    // Vorbis needs its identification, comment and setup packets ahead of the audio, so they enter
    // the stream first.
    vorbis_analysis_headerout(&dsp, &comment, &headers[0], &headers[1], &headers[2]);
    for (ogg_packet& header : headers) {
        ogg_stream_packetin(&stream, &header);
    }
    std::vector<char> out(kOutputBytes);
    ogg_page page;
    ogg_packet packet;
    long long producedBytes = 0;
    // Captures the page by reference and so copies whichever page was filled in last. Each page
    // overwrites the one before in the scratch buffer; only the byte total is kept.
    const auto takePage = [&out, &page, &producedBytes]() {
        std::memcpy(out.data(), page.header, static_cast<size_t>(page.header_len));
        std::memcpy(out.data() + page.header_len, page.body, static_cast<size_t>(page.body_len));
        producedBytes += page.header_len + page.body_len;
    };
    // Pushes the headers out before timing starts, so their cost isn't counted and the audio
    // begins on a fresh page, as the Vorbis mapping in Ogg requires.
    while (ogg_stream_flush(&stream, &page) != 0) {
        takePage();
    }
    for (auto _ : state) {
        for (const QByteArray& pcm : blocks) {
            const auto* samples = reinterpret_cast<const float*>(pcm.constData());
            // libvorbis wants one array per channel and owns the memory, so the pointers are
            // fetched anew for each block and the interleaved samples are split into them. The
            // wrote call below then tells it how many frames were filled in.
            float** buffer = vorbis_analysis_buffer(&dsp, kBlockFrames);
            for (int frame = 0; frame < kBlockFrames; ++frame) {
                buffer[0][frame] = samples[frame * kStereo];
                buffer[1][frame] = samples[frame * kStereo + 1];
            }
            vorbis_analysis_wrote(&dsp, kBlockFrames);
            // Analysis blocks have their own sizes, so one 2400-frame write can yield none, one or
            // several of them. The loop drains all that are ready before more input arrives.
            while (vorbis_analysis_blockout(&dsp, &block) == 1) {
                // No packet is taken here: with nullptr the result stays in the block and goes
                // through the bitrate manager, which hands packets out in the flushpacket loop.
                vorbis_analysis(&block, nullptr);
                vorbis_bitrate_addblock(&block);
                while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
                    ogg_stream_packetin(&stream, &packet);
                    // Pageout returns a page only once libogg finds enough data gathered, so
                    // several packets usually share one page, in contrast to the flush per packet
                    // in directOpus.
                    while (ogg_stream_pageout(&stream, &page) != 0) {
                        takePage();
                    }
                }
            }
        }
    }
    benchmark::DoNotOptimize(producedBytes);
    ogg_stream_clear(&stream);
    // The block and the analysis state go before the info they were set up from.
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    state.SetLabel("per second of audio");
}

void facadeAAC(benchmark::State& state)
{
    Encoder encoder(Encoder::Codec::AAC);
    auto* aac = dynamic_cast<AACEncoder*>(encoder.frameCodec());
    // The cast gives null when the encoder's frame codec is not an AACEncoder. Skipping marks the
    // run as failed, RatioReporter then stores no time for it, and the AAC ratio line is left out.
    if (aac == nullptr) {
        state.SkipWithError("no AAC library");
        return;
    }
    aac->bitRate = kAacBitRate;
    runFacade(state, encoder);
}

void directAAC(benchmark::State& state)
{
    const std::vector<QByteArray> blocks = oneSecondOfBlocks();
    std::vector<float> pcm;
    // AAC frames of 1024 samples don't line up with 2400-frame blocks, so the second is joined
    // into one run here, outside the timing.
    for (const QByteArray& block : blocks) {
        const auto* samples = reinterpret_cast<const float*>(block.constData());
        pcm.insert(pcm.end(), samples, samples + kBlockFrames * kStereo);
    }
    // Asked for by name because an FFmpeg build may hold more than one AAC encoder, and a lookup
    // by codec id could return another than the native one.
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    AVCodecContext* context = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (context == nullptr) {
        state.SkipWithError("no native AAC encoder");
        return;
    }
    // The native encoder takes planar floats, one plane per channel, so the loop below has to
    // separate the interleaved samples.
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->sample_rate = kRate;
    av_channel_layout_default(&context->ch_layout, kStereo);
    context->bit_rate = kAacBitRate * 1000;
    context->profile = FF_PROFILE_AAC_LOW;
    // Shifts this context's messages by 48 - 32 = 16 levels, so its info messages count as debug
    // output and stay hidden at FFmpeg's default log level.
    context->log_level_offset = AV_LOG_DEBUG - AV_LOG_INFO;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        state.SkipWithError("avcodec_open2 failed");
        return;
    }
    // Format, sample count and channel layout have to be set before av_frame_get_buffer, which
    // derives the plane sizes from them.
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = kRate;
    frame->nb_samples = kAacFrameLength;
    av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
    av_frame_get_buffer(frame, 0);
    std::vector<char> out(kOutputBytes);
    long long producedBytes = 0;
    // 48000 frames are not a whole number of 1024: the rest carries into the next second.
    size_t position = 0;
    const size_t totalFrames = pcm.size() / kStereo;
    for (auto _ : state) {
        for (size_t done = 0; done + kAacFrameLength <= totalFrames; done += kAacFrameLength) {
            // The encoder may still hold a reference to the buffer sent last time. In that case
            // this call gives the frame a new buffer, so the plane pointers must be read after it
            // and not kept across frames.
            av_frame_make_writable(frame);
            auto* left = reinterpret_cast<float*>(frame->extended_data[0]);
            auto* right = reinterpret_cast<float*>(frame->extended_data[1]);
            for (int i = 0; i < kAacFrameLength; ++i) {
                // Wraps within the second: a frame starting at position 47104 takes the last 896
                // samples and then the first 128 from the beginning.
                const size_t index = ((position + static_cast<size_t>(i)) % totalFrames) * kStereo;
                left[i] = pcm[index];
                right[i] = pcm[index + 1];
            }
            position = (position + kAacFrameLength) % totalFrames;
            avcodec_send_frame(context, frame);
            // The encoder delays its output, so a frame sent in need not give a packet at once.
            // The loop takes what is ready and ends when FFmpeg asks for more input.
            while (avcodec_receive_packet(context, packet) == 0) {
                std::memcpy(out.data(), packet->data, static_cast<size_t>(packet->size));
                producedBytes += packet->size;
                av_packet_unref(packet);
            }
        }
    }
    benchmark::DoNotOptimize(producedBytes);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    state.SetLabel("per second of audio");
}

// An odd count, so the median is the ratio of an actual run and not an average of two.
constexpr int kWavRuns = 5;
// 20 seconds are 400 blocks per run, which makes the measured span long compared with the cost of
// reading the clock.
constexpr int kWavSecondsPerRun = 20;

// What the WAV benchmarks found, printed after all benchmarks ran.
struct WavSummary
{
    // One ratio per paired run, in the order measured. The benchmark functions return nothing, so
    // they leave their results here for printWavSummary.
    std::vector<double> facadeOverBare;
    // Zero means the queued benchmark didn't run or failed, and its summary line is then left out.
    double queuedMicrosecondsPerBlock = 0.0;
};
WavSummary g_wavSummary;

// CPU time of the calling thread only: time in which the thread is descheduled, and work done on
// other threads, isn't counted. Only the difference between two readings from the same thread has
// a meaning.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The 16-bit arithmetic the WAV codec does per sample: saturating, the positive and negative
// ends each reached exactly.
inline int16_t toPcm16(float sample)
{
    // Positive and negative samples use different factors because the 16-bit range is uneven: 1.0
    // gives 32767 and -1.0 gives -32768. Zero takes the second path and stays 0.
    if (sample > 0.0f) {
        // The limit is applied before rounding and narrowing, since a larger value wouldn't fit
        // the type: 2.0 scales to 65534 and is held at 32767.
        return static_cast<int16_t>(std::lround(std::fmin(sample * 32767.0f, 32767.0f)));
    }
    return static_cast<int16_t>(std::lround(std::fmax(sample * 32768.0f, -32768.0f)));
}

// The baseline for the WAV ratio: one pass over the second of blocks, returning the bytes produced
// so the caller can compare them with the facade's total. The buffer must hold at least one
// converted block, 9600 bytes.
long long bareWavLoop(const std::vector<QByteArray>& blocks, std::vector<char>& out)
{
    long long byteCount = 0;
    for (const QByteArray& block : blocks) {
        const auto* samples = reinterpret_cast<const float*>(block.constData());
        const int sampleCount = kBlockFrames * kStereo;
        auto* pcm = reinterpret_cast<unsigned char*>(out.data());
        for (int i = 0; i < sampleCount; ++i) {
            // Going through an unsigned type keeps the byte split free of sign extension. The low
            // byte comes first, as WAV wants: -2 becomes 0xFFFE and is stored as FE FF.
            const auto bits = static_cast<uint16_t>(toPcm16(samples[i]));
            pcm[2 * i] = static_cast<unsigned char>(bits);
            pcm[2 * i + 1] = static_cast<unsigned char>(bits >> 8);
        }
        // Allocates and copies once per block on purpose, so that the baseline also pays for
        // handing over its output as a QByteArray.
        const QByteArray encoded(out.data(), sampleCount * 2);
        byteCount += encoded.size();
    }
    return byteCount;
}

// Five paired runs of the facade's direct call and the bare loop, each over the same audio.
void wavFacadeAgainstBareLoop(benchmark::State& state)
{
    const std::vector<QByteArray> blocks = oneSecondOfBlocks();
    Encoder encoder(Encoder::Codec::WAV);
    if (encoder.init() != Encoder::ErrorCode::NoError) {
        state.SkipWithError("Encoder::init failed");
        return;
    }
    long long facadeBytes = 0;
    QObject receiver;
    QObject::connect(&encoder, &Encoder::encodedDataAvailable, &receiver,
                     [&facadeBytes](const QByteArray& bytes, Encoder*, int) { facadeBytes += bytes.size(); });
    std::vector<char> out(kOutputBytes);
    for (auto _ : state) {
        // If the benchmark iterates more than once, only the last set of five runs is kept.
        g_wavSummary.facadeOverBare.clear();
        for (int run = 0; run < kWavRuns; ++run) {
            // Reset for each run, so that the total below can be compared with that of one bare
            // run.
            facadeBytes = 0;
            const double facadeStart = threadCpuSeconds();
            for (int second = 0; second < kWavSecondsPerRun; ++second) {
                for (const QByteArray& block : blocks) {
                    encoder.encodeSlot(block, kStereo, kBlockFrames);
                }
            }
            const double facadeSeconds = threadCpuSeconds() - facadeStart;
            long long bareBytes = 0;
            // The bare loop runs directly after the facade, so slow changes in clock speed or load
            // touch both halves of a pair and largely cancel out in the ratio.
            const double bareStart = threadCpuSeconds();
            for (int second = 0; second < kWavSecondsPerRun; ++second) {
                bareBytes += bareWavLoop(blocks, out);
            }
            const double bareSeconds = threadCpuSeconds() - bareStart;
            // Both sides should deliver 400 blocks * 9600 bytes = 3840000 bytes. Any other total
            // from the facade would mean the two did different work, so the benchmark stops
            // without storing a ratio for that run.
            if (facadeBytes != bareBytes) {
                state.SkipWithError("the facade and the bare loop produced different byte counts");
                return;
            }
            g_wavSummary.facadeOverBare.push_back(bareSeconds > 0.0 ? facadeSeconds / bareSeconds : 0.0);
        }
    }
    state.SetLabel("facade direct call against bare loop, paired runs");
}

// A stand-in for the graph's signal sink on the processing thread.
class BlockSender : public QObject
{
    Q_OBJECT

signals:
    // The parameters have to stay compatible with Encoder::encodeSlot, to which this signal is
    // connected. The block is passed by value, and a queued QByteArray shares its data, so the hop
    // doesn't copy the samples.
    void blockSignal(QByteArray pcmBuf, int channelCount, int frameCount);
};

// The production path: processing thread -> queued -> encoder thread -> queued -> receiver.
void wavQueuedPath(benchmark::State& state)
{
    // QCoreApplication keeps a reference to argc and uses argv for as long as it exists, so both
    // are static like the application object.
    static int argc = 1;
    static char name[] = "EncoderBench";
    static char* argv[] = {name, nullptr};
    // Created at most once, however often the benchmark function is called, and only if the
    // process has no application object yet.
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    Q_UNUSED(app)

    const std::vector<QByteArray> blocks = oneSecondOfBlocks();
    QThread processingThread;
    QThread encoderThread;
    QThread receivingThread;
    // On the heap because it has to be deleted on its own thread at the end; the sender and
    // receiver can live on the stack, as their threads are joined before they go out of scope.
    auto* encoder = new Encoder(Encoder::Codec::WAV);
    if (encoder->init() != Encoder::ErrorCode::NoError) {
        delete encoder;
        state.SkipWithError("Encoder::init failed");
        return;
    }
    BlockSender sender;
    QObject receiver;
    QSemaphore receivedBlocks;
    // An object can only be moved away by the thread it lives in, so the moves happen here, after
    // init and before any thread starts.
    encoder->moveToThread(&encoderThread);
    sender.moveToThread(&processingThread);
    receiver.moveToThread(&receivingThread);
    QObject::connect(&sender, &BlockSender::blockSignal, encoder, &Encoder::encodeSlot, Qt::QueuedConnection);
    QObject::connect(
        encoder, &Encoder::encodedDataAvailable, &receiver,
        [&receivedBlocks](const QByteArray&, Encoder*, int) { receivedBlocks.release(); }, Qt::QueuedConnection);
    processingThread.start();
    encoderThread.start();
    receivingThread.start();

    long long sentBlocks = 0;
    double elapsedSeconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int second = 0; second < kWavSecondsPerRun; ++second) {
            // The sender lives on the processing thread, so this call only posts the function and
            // returns; the signals are emitted over there. Capturing by reference holds because
            // that thread is joined before the blocks and the sender are destroyed.
            QMetaObject::invokeMethod(&sender, [&sender, &blocks]() {
                for (const QByteArray& block : blocks) {
                    emit sender.blockSignal(block, kStereo, kBlockFrames);
                }
            });
        }
        const int blockCount = kWavSecondsPerRun * static_cast<int>(blocks.size());
        // Waits for all 20 * 20 = 400 blocks of the batch. This counts on one encodedDataAvailable
        // signal per block sent; with fewer, the wait would not end.
        receivedBlocks.acquire(blockCount);
        sentBlocks += blockCount;
        elapsedSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Wall time of the batches divided by the blocks sent, 1200 over three iterations. Since the
    // three threads overlap, this shows the throughput of the chain and not the delay of a single
    // block.
    g_wavSummary.queuedMicrosecondsPerBlock = sentBlocks > 0 ? elapsedSeconds * 1e6 / double(sentBlocks) : 0.0;

    // The source stops first, then the receiver, so no new blocks reach the encoder while it is
    // taken down.
    processingThread.quit();
    processingThread.wait();
    receivingThread.quit();
    receivingThread.wait();
    QObject::disconnect(encoder, nullptr, nullptr, nullptr);
    // The encoder is deleted on the thread it lives in, and this thread waits until that is done.
    // It needs the encoder thread's event loop, so quitting that thread has to come afterwards.
    QMetaObject::invokeMethod(encoder, [encoder]() { delete encoder; }, Qt::BlockingQueuedConnection);
    encoderThread.quit();
    encoderThread.wait();
    state.SetLabel("queued hops through three threads, wall clock");
}

void printWavSummary()
{
    // Works on a copy, since sorting would lose the order in which the runs were measured.
    std::vector<double> ratios = g_wavSummary.facadeOverBare;
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        const size_t middle = ratios.size() / 2;
        // Middle element for an odd count, mean of the two middle ones for an even count. With
        // five sorted ratios it is index 2, and the first and last elements give the spread.
        const double median = ratios.size() % 2 ? ratios[middle] : (ratios[middle - 1] + ratios[middle]) / 2.0;
        std::printf("WAV, CPU time of the facade's direct call against a bare conversion loop: facade / bare median "
                    "%.3f (spread %.3f to %.3f over %zu paired runs; target at most 1.1)\n",
                    median, ratios.front(), ratios.back(), ratios.size());
    }
    if (g_wavSummary.queuedMicrosecondsPerBlock > 0.0) {
        std::printf("WAV, production path through the queued hops (processing thread, encoder thread, receiver): "
                    "%.1f us per 50 ms block, wall clock (no ratio goal)\n",
                    g_wavSummary.queuedMicrosecondsPerBlock);
    }
}

// Keeps each benchmark's CPU time per iteration for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // With repetitions, the mean replaces the single runs.
            const bool isMean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            // Skipped or failed runs leave no entry, and the printing functions then omit the
            // ratio. Aggregates other than the mean, such as the median or standard deviation,
            // must not overwrite the time.
            if (!run.error_occurred && (run.run_type == Run::RT_Iteration || isMean)) {
                // In each benchmark's own unit, milliseconds for both.
                cpuMs[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
        // The base class still prints the usual console table.
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> cpuMs;
};

void facadeFLAC(benchmark::State& state)
{
    Encoder encoder(Encoder::Codec::FLAC);
    encoder.setFLACEncoderType(FLACEncoder::EncoderType::File);
    // Has to equal the bits per sample in directFLAC. The compression level isn't set here, so the
    // direct side's level 5 must match the one the facade uses.
    encoder.setFLACBitDepth(16);
    runFacade(state, encoder);
}

FLAC__StreamEncoderWriteStatus countFlacBytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                              uint32_t, uint32_t, void* clientData)
{
    // The pointer is the output vector given to FLAC__stream_encoder_init_stream as client data;
    // the two types must stay the same, as the cast can't check them.
    auto* out = static_cast<std::vector<char>*>(clientData);
    // Memory as the facade's output ring: the bytes are copied, then the space is reused.
    if (bytes > out->size()) {
        out->resize(bytes);
    }
    std::memcpy(out->data(), buffer, bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

void directFLAC(benchmark::State& state)
{
    const std::vector<QByteArray> blocks = oneSecondOfBlocks();
    FLAC__StreamEncoder* flac = FLAC__stream_encoder_new();
    // With verification on, libFLAC would decode its own output again and the direct side would
    // look slower than plain encoding.
    FLAC__stream_encoder_set_verify(flac, false);
    // A level sets several encoder parameters at once, so any setter for a single one of them
    // belongs after this call.
    FLAC__stream_encoder_set_compression_level(flac, 5);
    FLAC__stream_encoder_set_channels(flac, kStereo);
    FLAC__stream_encoder_set_bits_per_sample(flac, 16);
    FLAC__stream_encoder_set_sample_rate(flac, kRate);
    // The codec asks for this too.
    FLAC__stream_encoder_set_limit_min_bitrate(flac, true);
    std::vector<char> out(kOutputBytes);
    // Fixes the settings and already writes the stream header through the callback, before timing
    // starts. Without seek and tell callbacks the output is a forward-only stream, so the header
    // isn't rewritten at the end.
    if (FLAC__stream_encoder_init_stream(flac, countFlacBytes, nullptr, nullptr, nullptr, &out)
        != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        FLAC__stream_encoder_delete(flac);
        state.SkipWithError("FLAC__stream_encoder_init_stream failed");
        return;
    }
    // Allocated once and refilled for each block, so the timed loop doesn't pay for allocation.
    std::vector<FLAC__int32> samples(static_cast<size_t>(kBlockFrames) * kStereo);
    for (auto _ : state) {
        for (const QByteArray& block : blocks) {
            const auto* pcm = reinterpret_cast<const float*>(block.constData());
            for (size_t i = 0; i < samples.size(); ++i) {
                const float value = pcm[i];
                // Same uneven scaling and limits as toPcm16. libFLAC takes 32-bit integers but
                // expects them to fit the configured 16 bits, so the limit comes before the
                // conversion.
                const float scaled = value > 0.0f ? std::min(value * 32767.0f, 32767.0f)
                                                  : std::max(value * 32768.0f, -32768.0f);
                samples[i] = static_cast<FLAC__int32>(std::lround(scaled));
            }
            // Takes the number of frames, 2400, and not the 4800 values in the buffer.
            FLAC__stream_encoder_process_interleaved(flac, samples.data(), kBlockFrames);
        }
    }
    // Encodes the samples still held back and calls the write callback again, so the output vector
    // must still exist. It lies outside the timed loop.
    FLAC__stream_encoder_finish(flac);
    FLAC__stream_encoder_delete(flac);
    state.SetLabel("per second of audio");
}

void printOpusRatio(const std::map<std::string, double>& cpuMs)
{
    const auto facade = cpuMs.find("facadeOpus");
    const auto direct = cpuMs.find("directOpus");
    // Both times have to be there, and the divisor above zero. If a command-line filter leaves out
    // one side or a run fails, no line is printed.
    if (facade != cpuMs.end() && direct != cpuMs.end() && direct->second > 0.0) {
        std::printf("CPU time per second of audio, Opus 96 kbit/s CBR, complexity 10: facade %.3f ms, direct "
                    "libopus and libogg %.3f ms, facade / direct %.3f (target at most 1.05)\n",
                    facade->second, direct->second, facade->second / direct->second);
    }
}

// The two names must match the registered function names exactly; after a renaming the lookup
// fails and the line silently disappears.
void printRatio(const std::map<std::string, double>& cpuMs, const char* facadeName, const char* directName,
                const char* what)
{
    const auto facade = cpuMs.find(facadeName);
    const auto direct = cpuMs.find(directName);
    if (facade != cpuMs.end() && direct != cpuMs.end() && direct->second > 0.0) {
        std::printf("CPU time per second of audio, %s: facade %.3f ms, direct %.3f ms, facade / direct %.3f "
                    "(target at most 1.05)\n",
                    what, facade->second, direct->second, facade->second / direct->second);
    }
}

} // namespace

// The macro registers each function under its own name, which RatioReporter uses as the key.
// Milliseconds are set on all of them because the stored times are printed as ms without
// conversion.
BENCHMARK(facadeMP3)->Unit(benchmark::kMillisecond);
BENCHMARK(directLame)->Unit(benchmark::kMillisecond);
BENCHMARK(facadeOpus)->Unit(benchmark::kMillisecond);
BENCHMARK(directOpus)->Unit(benchmark::kMillisecond);
BENCHMARK(facadeVorbis)->Unit(benchmark::kMillisecond);
BENCHMARK(directVorbis)->Unit(benchmark::kMillisecond);
BENCHMARK(facadeAAC)->Unit(benchmark::kMillisecond);
BENCHMARK(directAAC)->Unit(benchmark::kMillisecond);
BENCHMARK(facadeFLAC)->Unit(benchmark::kMillisecond);
BENCHMARK(directFLAC)->Unit(benchmark::kMillisecond);
// One iteration is enough, as the function does its own five paired runs and times them itself.
BENCHMARK(wavFacadeAgainstBareLoop)->Unit(benchmark::kMillisecond)->Iterations(1);
// Real time, because the work happens on three other threads and the benchmark thread mostly
// waits; its CPU time would say little.
BENCHMARK(wavQueuedPath)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv)
{
    // Removes the flags the library knows from the argument list, so whatever is left afterwards
    // is unknown and ends the program with code 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Outlives the run, so the collected times can be read once all benchmarks are through. The
    // ratios are printed after the library's own table and don't affect the exit code, even when a
    // target is missed.
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto facade = reporter.cpuMs.find("facadeMP3");
    const auto direct = reporter.cpuMs.find("directLame");
    if (facade != reporter.cpuMs.end() && direct != reporter.cpuMs.end() && direct->second > 0.0) {
        std::printf("CPU time per second of audio: facade %.3f ms, direct LAME %.3f ms, facade / direct %.3f "
                    "(target at most 1.05)\n",
                    facade->second, direct->second, facade->second / direct->second);
    }
    printOpusRatio(reporter.cpuMs);
    printRatio(reporter.cpuMs, "facadeVorbis", "directVorbis", "Vorbis VBR quality 0.4 against libvorbis and libogg");
    printRatio(reporter.cpuMs, "facadeAAC", "directAAC",
               "AAC 128 kbit/s through the compatibility library against FFmpeg's native AAC encoder");
    printRatio(reporter.cpuMs, "facadeFLAC", "directFLAC", "FLAC 16 bits level 5 against libFLAC's stream encoder");
    printWavSummary();
    return 0;
}

#include "EncoderBench.moc"
