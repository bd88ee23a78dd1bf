// RAVIX's stand-in for the fdk-aac encoder where that library is not installed: the entry
// points the AAC encoder calls, on FFmpeg's native AAC encoder. It encodes AAC-LC only; the
// HE-AAC object types answer as unsupported. Input is 32-bit integer PCM in frames of 1024;
// output is one ADTS frame per access unit, its header written here.

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "FdkAacInterface.h"

// C linkage keeps the names unmangled, and default visibility exports them even from a build that
// hides its symbols.
#define RAVIX_AACCOMPAT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kFrameLength = 1024;
constexpr int kAdtsHeaderBytes = 7;
// libavcodec keeps every access unit within 6144 bits per channel.
constexpr int kMaxAccessUnitBytesPerChannel = 6144 / 8;
// ADTS counts a frame's length in 13 bits.
constexpr int kMaxAdtsFrameBytes = 8191;
// 2 to the power of 31, so the most negative 32-bit sample becomes exactly -1.0.
constexpr float kIntegerScale = 2147483648.0f;
constexpr int kDefaultBitRatePerChannel = 64000;
constexpr int kMaxChannels = 2;

// The position in this list is what goes into the ADTS header and the AudioSpecificConfig, so the
// order is part of the format: 48000 is index 3 and 44100 is index 4.
constexpr int kSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

int sampleRateIndex(int sampleRate)
{
    for (int i = 0; i < static_cast<int>(sizeof(kSampleRates) / sizeof(kSampleRates[0])); ++i) {
        if (kSampleRates[i] == sampleRate) {
            return i;
        }
    }
    // open answers this with kInvalidConfig, so no unlisted rate reaches the header code.
    return -1;
}

// The record tests read; written on the encoding thread, read on the test's.
std::mutex g_recordMutex;
// One record for the whole process: it shows the latest initialisation and the latest input of
// whichever handle came last.
FdkAac::CompatRecord g_record {};

} // namespace

// The state behind one handle. The settings gather here until initialize turns them into
// libavcodec objects; sendPending and receivePackets then move audio through those. A rebuild
// starts from nothing: samples still pending and packets not yet fetched are dropped.
struct FdkAac::Encoder {
    std::uint32_t maxChannels = kMaxChannels;

    // Settings as given; applied by the next initialisation.
    int objectType = kAotAacLc;
    int sampleRate = 0;
    int channelMode = 0;
    int channelOrder = 0;
    int bitRate = 0;
    bool isBitRateModeSet = false;
    int bitRateMode = 0;
    int transmux = kTransmuxRaw;
    int afterburner = 0;
    int bandwidth = 0;
    // True from the start, so the first encode call initialises. Only a successful initialisation
    // clears it, so a failed one is tried again on the next call.
    bool isDirty = true;

    // Valid while initialised.
    int channels = 0;
    int rateIndex = 0;
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Interleaved input that does not yet fill a frame.
    std::vector<std::int32_t> pending;
    // Set once the end of input has been signalled; from then on new samples are refused until
    // release resets it.
    bool isDraining = false;
    // Set when libavcodec has reported the end of its output; later end-of-input calls then answer
    // kEncodeEof without asking it again.
    bool isDrained = false;

    ~Encoder() { release(); }

    void release()
    {
        // The three free functions accept null and reset the pointer to null, so release can run
        // repeatedly and on a half-built state.
        avcodec_free_context(&context);
        av_frame_free(&frame);
        av_packet_free(&packet);
        pending.clear();
        isDraining = false;
        isDrained = false;
    }

    FdkAac::Error initialize()
    {
        // open overwrites the three pointers without looking at them, so the objects of an earlier
        // run have to be freed first.
        release();
        FdkAac::Error result = open();
        if (result != kOk) {
            // open returns as soon as a step fails and leaves what it had allocated to this call.
            release();
        } else {
            isDirty = false;
        }
        // Failures are recorded as well, with the settings as requested: a bitRate of 0 stays 0
        // here even though the context was given the default.
        const std::lock_guard<std::mutex> lock(g_recordMutex);
        ++g_record.initCount;
        g_record.initResult = result;
        g_record.objectType = objectType;
        g_record.sampleRate = sampleRate;
        g_record.channelMode = channelMode;
        g_record.channelOrder = channelOrder;
        g_record.bitRate = bitRate;
        g_record.isBitRateModeSet = isBitRateModeSet ? 1 : 0;
        g_record.bitRateMode = bitRateMode;
        g_record.transmux = transmux;
        g_record.afterburner = afterburner;
        g_record.bandwidth = bandwidth;
        return result;
    }

    FdkAac::Error open()
    {
        if (objectType != kAotAacLc) {
            return kUnsupportedParameter;
        }
        if (transmux != kTransmuxRaw && transmux != kTransmuxAdts) {
            return kUnsupportedParameter;
        }
        // The channel mode is used directly as the channel count, so only 1 and 2 can pass, and a
        // handle opened for one channel refuses 2.
        channels = channelMode;
        rateIndex = sampleRateIndex(sampleRate);
        if (channels < 1 || channels > kMaxChannels || static_cast<std::uint32_t>(channels) > maxChannels
            || rateIndex < 0) {
            return kInvalidConfig;
        }
        const AVCodec* codec = avcodec_find_encoder_by_name("aac");
        if (codec == nullptr) {
            return kInitAacError;
        }
        context = avcodec_alloc_context3(codec);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (context == nullptr || frame == nullptr || packet == nullptr) {
            return kMemoryError;
        }
        context->sample_fmt = AV_SAMPLE_FMT_FLTP;
        context->sample_rate = sampleRate;
        av_channel_layout_default(&context->ch_layout, channels);
        // libavcodec has no VBR levels of this kind: the mode is kept, the bit rate applies.
        context->bit_rate = bitRate > 0 ? bitRate : kDefaultBitRatePerChannel * channels;
        context->profile = FF_PROFILE_AAC_LOW;
        // The encoder's progress notes and its close-time remarks would reach the program's
        // standard error; its errors still do.
        context->log_level_offset = AV_LOG_DEBUG - AV_LOG_INFO;
        // Without a positive bandwidth the cutoff stays at libavcodec's own choice.
        if (bandwidth > 0) {
            context->cutoff = bandwidth;
        }
        // The codec's frame size has to match, because aacEncEncode cuts the input into blocks of
        // kFrameLength and the frame below is sized for that.
        if (avcodec_open2(context, codec, nullptr) < 0 || context->frame_size != kFrameLength) {
            return kInitAacError;
        }
        // av_frame_get_buffer sizes the planes from the format, the sample count and the channel
        // layout, so these are set before it. The frame is then reused for every send.
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = sampleRate;
        frame->nb_samples = kFrameLength;
        if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0) {
            return kMemoryError;
        }
        pending.reserve(static_cast<size_t>(kFrameLength) * channels * 2);
        return kOk;
    }

    // Sends the first frameCount frames of pending (padded to nothing: libavcodec accepts a
    // shorter last frame) and drops them from pending.
    FdkAac::Error sendPending(int frameCount)
    {
        // libavcodec may still hold a reference to the samples sent last. This gives the frame a
        // buffer of its own in that case, so refilling it cannot alter audio already handed over.
        if (av_frame_make_writable(frame) < 0) {
            return kEncodeError;
        }
        // Set on every send because the last frame may be shorter. frameCount must not exceed
        // kFrameLength, the size the planes were allocated for.
        frame->nb_samples = frameCount;
        for (int channel = 0; channel < channels; ++channel) {
            auto* plane = reinterpret_cast<float*>(frame->extended_data[channel]);
            for (int i = 0; i < frameCount; ++i) {
                // Splits the interleaved samples into one plane per channel: in stereo, sample 3
                // of channel 1 comes from pending[7]. A value of 1073741824 becomes 0.5.
                plane[i] = static_cast<float>(pending[static_cast<size_t>(i) * channels + channel]) / kIntegerScale;
            }
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(frameCount) * channels);
        // A full encoder would count as an error here too. The input loop of aacEncEncode avoids
        // that by fetching the ready packets after each frame.
        return avcodec_send_frame(context, frame) < 0 ? kEncodeError : kOk;
    }

    void writeAdtsHeader(std::uint8_t* out, int frameBytes) const
    {
        // The two-bit profile field holds the object type less one, so AAC-LC, type 2 in MPEG-4,
        // is written as 1.
        const int profile = objectType - 1;
        out[0] = 0xff;
        // MPEG-4, layer 0, no CRC.
        out[1] = 0xf1;
        // AAC-LC in stereo at 44100 Hz gives 0x40 for the profile and 0x10 for rate index 4,
        // together 0x50. The channel count's top bit goes here and its lower two into the next
        // byte.
        out[2] = static_cast<std::uint8_t>((profile << 6) | (rateIndex << 2) | (channels >> 2));
        // The length includes the header and is spread over three bytes as 2, 8 and 3 bits. For
        // 371 bytes in stereo they are 0x80, 0x2e and 0x7f.
        out[3] = static_cast<std::uint8_t>(((channels & 3) << 6) | (frameBytes >> 11));
        out[4] = static_cast<std::uint8_t>((frameBytes >> 3) & 0xff);
        // Buffer fullness 0x7ff: variable rate.
        out[5] = static_cast<std::uint8_t>(((frameBytes & 7) << 5) | 0x1f);
        // The six low bits of the buffer fullness, then two zero bits that stand for a single raw
        // data block in the frame.
        out[6] = 0xfc;
    }

    // Moves every packet libavcodec has ready into out, after what is there already.
    FdkAac::Error receivePackets(std::uint8_t* out, int outSize, int& written, bool takeOne, bool& isEof)
    {
        for (;;) {
            const int result = avcodec_receive_packet(context, packet);
            // The usual way out: libavcodec wants more input first. The first frames can end here
            // without a packet, as the encoder works with a delay.
            if (result == AVERROR(EAGAIN)) {
                return kOk;
            }
            if (result == AVERROR_EOF) {
                isEof = true;
                return kOk;
            }
            if (result < 0) {
                return kEncodeError;
            }
            const int header = transmux == kTransmuxAdts ? kAdtsHeaderBytes : 0;
            const int frameBytes = packet->size + header;
            // Checked before anything is written, so the packets already in out stay whole and
            // counted in written. The one that does not fit is released and cannot be fetched
            // again. The ADTS limit holds for raw output too.
            if (frameBytes > kMaxAdtsFrameBytes || out == nullptr || outSize - written < frameBytes) {
                av_packet_unref(packet);
                return kEncodeError;
            }
            if (header > 0) {
                writeAdtsHeader(out + written, frameBytes);
            }
            std::memcpy(out + written + header, packet->data, static_cast<size_t>(packet->size));
            written += frameBytes;
            av_packet_unref(packet);
            // Returning here leaves isEof false, so a draining caller learns of the end only from
            // a later call that finds no packet.
            if (takeOne) {
                return kOk;
            }
        }
    }
};

// Only creates the state; the libavcodec objects come with the first encode call. The caller owns
// the handle and returns it through aacEncClose.
RAVIX_AACCOMPAT_EXPORT FdkAac::Error aacEncOpen(FdkAac::Handle* handle, std::uint32_t encModules,
                                                std::uint32_t maxChannels)
{
    (void)encModules;
    if (handle == nullptr) {
        return FdkAac::kInvalidHandle;
    }
    auto* encoder = new (std::nothrow) FdkAac::Encoder;
    if (encoder == nullptr) {
        *handle = nullptr;
        return FdkAac::kMemoryError;
    }
    // 0 keeps the default of two. A larger number does not allow more channels, because open
    // checks kMaxChannels as well.
    if (maxChannels > 0) {
        encoder->maxChannels = maxChannels;
    }
    *handle = encoder;
    return FdkAac::kOk;
}

RAVIX_AACCOMPAT_EXPORT FdkAac::Error aacEncClose(FdkAac::Handle* handle)
{
    if (handle == nullptr) {
        return FdkAac::kInvalidHandle;
    }
    // Deleting null does nothing, so a second close through the same variable still returns kOk.
    delete *handle;
    *handle = nullptr;
    return FdkAac::kOk;
}

// Apart from the bit rate mode, values are stored unchecked and judged when they are applied: an
// unlisted sample rate is accepted here and makes the next aacEncEncode fail.
RAVIX_AACCOMPAT_EXPORT FdkAac::Error aacEncoder_SetParam(FdkAac::Handle encoder, std::uint32_t param,
                                                         std::uint32_t value)
{
    if (encoder == nullptr) {
        return FdkAac::kInvalidHandle;
    }
    const int number = static_cast<int>(value);
    switch (param) {
    case FdkAac::kParamAot:
        encoder->objectType = number;
        break;
    case FdkAac::kParamBitRate:
        encoder->bitRate = number;
        break;
    case FdkAac::kParamBitRateMode:
        if (number < 0 || number > 5) {
            return FdkAac::kUnsupportedParameter;
        }
        encoder->isBitRateModeSet = true;
        encoder->bitRateMode = number;
        break;
    case FdkAac::kParamSampleRate:
        encoder->sampleRate = number;
        break;
    case FdkAac::kParamChannelMode:
        encoder->channelMode = number;
        break;
    case FdkAac::kParamChannelOrder:
        encoder->channelOrder = number;
        break;
    case FdkAac::kParamAfterburner:
        // Accepted and kept; libavcodec has no such switch.
        encoder->afterburner = number;
        break;
    case FdkAac::kParamBandwidth:
        encoder->bandwidth = number;
        break;
    case FdkAac::kParamTransmux:
        encoder->transmux = number;
        break;
    default:
        return FdkAac::kUnsupportedParameter;
    }
    // Set even when the value is the same as before, so an accepted setting in mid-stream restarts
    // the encoder on the next call. A refused one has returned above and leaves the stream alone.
    encoder->isDirty = true;
    return FdkAac::kOk;
}

RAVIX_AACCOMPAT_EXPORT std::uint32_t aacEncoder_GetParam(FdkAac::Handle encoder, std::uint32_t param)
{
    if (encoder == nullptr) {
        return 0;
    }
    switch (param) {
    case FdkAac::kParamAot:
        return static_cast<std::uint32_t>(encoder->objectType);
    case FdkAac::kParamBitRate:
        // With a context this is the rate libavcodec works with, not the request: a setting of 0
        // in stereo was passed on as 64000 * 2 = 128000.
        return static_cast<std::uint32_t>(encoder->context != nullptr ? encoder->context->bit_rate : encoder->bitRate);
    case FdkAac::kParamBitRateMode:
        return static_cast<std::uint32_t>(encoder->bitRateMode);
    case FdkAac::kParamSampleRate:
        return static_cast<std::uint32_t>(encoder->sampleRate);
    case FdkAac::kParamChannelMode:
        return static_cast<std::uint32_t>(encoder->channelMode);
    case FdkAac::kParamChannelOrder:
        return static_cast<std::uint32_t>(encoder->channelOrder);
    case FdkAac::kParamAfterburner:
        return static_cast<std::uint32_t>(encoder->afterburner);
    case FdkAac::kParamBandwidth:
        return static_cast<std::uint32_t>(encoder->bandwidth);
    case FdkAac::kParamTransmux:
        return static_cast<std::uint32_t>(encoder->transmux);
    default:
        return 0;
    }
}

// Applies changed settings, then either drains the encoder or takes in samples and encodes the
// whole frames they complete. The rest waits in pending: 1500 stereo frames yield one block of
// 1024 and leave 952 samples.
RAVIX_AACCOMPAT_EXPORT FdkAac::Error aacEncEncode(FdkAac::Handle encoder, const FdkAac::BufDesc* inBufDesc,
                                                  const FdkAac::BufDesc* outBufDesc, const FdkAac::InArgs* inArgs,
                                                  FdkAac::OutArgs* outArgs)
{
    if (encoder == nullptr) {
        return FdkAac::kInvalidHandle;
    }
    // A failure returns before outArgs is cleared, so the caller must not read results from it
    // then.
    if (encoder->isDirty) {
        const FdkAac::Error result = encoder->initialize();
        if (result != FdkAac::kOk) {
            return result;
        }
    }
    if (outArgs != nullptr) {
        std::memset(outArgs, 0, sizeof(*outArgs));
    }
    // Without arguments the call only applies the settings.
    if (inArgs == nullptr || outArgs == nullptr) {
        return FdkAac::kOk;
    }
    std::uint8_t* out = nullptr;
    int outSize = 0;
    // A missing output buffer is no error yet; it becomes one in receivePackets when a packet is
    // ready and has nowhere to go.
    if (outBufDesc != nullptr && outBufDesc->numBufs > 0 && outBufDesc->bufs != nullptr
        && outBufDesc->bufSizes != nullptr) {
        out = static_cast<std::uint8_t*>(outBufDesc->bufs[0]);
        outSize = std::max(0, outBufDesc->bufSizes[0]);
    }
    int written = 0;
    bool isEof = false;

    // The caller repeats this call: each one delivers at most one access unit, until kEncodeEof
    // says that nothing is left.
    if (inArgs->numInSamples == FdkAac::kEndOfInput) {
        if (encoder->isDrained) {
            return FdkAac::kEncodeEof;
        }
        // The remaining samples and the null frame are sent once only. The null frame starts
        // libavcodec's draining, after which it takes no more input.
        if (!encoder->isDraining) {
            encoder->isDraining = true;
            const int frames = static_cast<int>(encoder->pending.size()) / encoder->channels;
            if (frames > 0 && encoder->sendPending(frames) != FdkAac::kOk) {
                return FdkAac::kEncodeError;
            }
            if (avcodec_send_frame(encoder->context, nullptr) < 0) {
                return FdkAac::kEncodeError;
            }
        }
        const FdkAac::Error result = encoder->receivePackets(out, outSize, written, true, isEof);
        outArgs->numOutBytes = written;
        if (result != FdkAac::kOk) {
            return result;
        }
        if (isEof) {
            encoder->isDrained = true;
            return written > 0 ? FdkAac::kOk : FdkAac::kEncodeEof;
        }
        return FdkAac::kOk;
    }

    if (encoder->isDraining) {
        return FdkAac::kEncodeError;
    }
    if (inBufDesc == nullptr || inBufDesc->numBufs < 1 || inBufDesc->bufs == nullptr || inBufDesc->bufSizes == nullptr
        || inArgs->numInSamples < 0) {
        return FdkAac::kEncodeError;
    }
    const auto* samples = static_cast<const std::int32_t*>(inBufDesc->bufs[0]);
    // The declared count is limited to what the buffer holds: 2048 samples announced with 4096
    // bytes give 1024.
    const int available = std::max(0, inBufDesc->bufSizes[0]) / static_cast<int>(sizeof(std::int32_t));
    const int count = std::min(inArgs->numInSamples, available);
    if (count > 0 && samples == nullptr) {
        return FdkAac::kEncodeError;
    }
    {
        // The lock covers the record alone and is released before encoding. Clearing firstSamples
        // means a short block leaves zeros behind it, not values from an earlier call.
        const std::lock_guard<std::mutex> lock(g_recordMutex);
        g_record.receivedSampleCount = count;
        std::fill(std::begin(g_record.firstSamples), std::end(g_record.firstSamples), 0);
        std::copy(samples, samples + std::min(count, FdkAac::kInspectSampleCount), g_record.firstSamples);
    }
    encoder->pending.insert(encoder->pending.end(), samples, samples + count);
    // Everything moved into pending counts as consumed, even samples that wait for a later call to
    // fill their frame.
    outArgs->numInSamples = count;

    const int frameSamples = kFrameLength * encoder->channels;
    while (static_cast<int>(encoder->pending.size()) >= frameSamples) {
        if (encoder->sendPending(kFrameLength) != FdkAac::kOk) {
            return FdkAac::kEncodeError;
        }
        // Fetched after each frame, so the packets of a large block follow one another in out. The
        // byte count is stored before the result is checked, so a failure still reports what was
        // written.
        const FdkAac::Error result = encoder->receivePackets(out, outSize, written, false, isEof);
        outArgs->numOutBytes = written;
        if (result != FdkAac::kOk) {
            return result;
        }
    }
    return FdkAac::kOk;
}

#ifndef RAVIX_AACCOMPAT_WITHOUT_INFO
RAVIX_AACCOMPAT_EXPORT FdkAac::Error aacEncInfo(FdkAac::Handle encoder, FdkAac::InfoStruct* info)
{
    if (encoder == nullptr || info == nullptr) {
        return FdkAac::kInvalidHandle;
    }
    // The values below come from the initialised state, so an aacEncEncode call has to apply the
    // settings first.
    if (encoder->isDirty) {
        return FdkAac::kInitError;
    }
    std::memset(info, 0, sizeof(*info));
    // The most one access unit can take, 768 * 2 + 7 = 1543 bytes in stereo; the header is counted
    // for raw output too.
    info->maxOutBufBytes = static_cast<std::uint32_t>(kMaxAccessUnitBytesPerChannel * encoder->channels
                                                      + kAdtsHeaderBytes);
    info->inputChannels = static_cast<std::uint32_t>(encoder->channels);
    info->frameLength = kFrameLength;
    info->nDelay = static_cast<std::uint32_t>(encoder->context->initial_padding);
    info->nDelayCore = info->nDelay;
    // AudioSpecificConfig: object type, sampling frequency index, channel configuration.
    const int config = (encoder->objectType << 11) | (encoder->rateIndex << 7) | (encoder->channels << 3);
    // Written high byte first: AAC-LC at 44100 Hz in stereo is 0x1000 + 0x200 + 0x10 = 0x1210, so
    // the bytes are 12 and 10.
    info->confBuf[0] = static_cast<std::uint8_t>(config >> 8);
    info->confBuf[1] = static_cast<std::uint8_t>(config & 0xff);
    info->confSize = 2;
    return FdkAac::kOk;
}
#endif

// Hands out a copy made under the lock, so the reader gets no half-written fields and its copy
// stays unchanged while encoding goes on.
RAVIX_AACCOMPAT_EXPORT void ravixAacCompatInspect(FdkAac::CompatRecord* record)
{
    if (record == nullptr) {
        return;
    }
    const std::lock_guard<std::mutex> lock(g_recordMutex);
    *record = g_record;
}
