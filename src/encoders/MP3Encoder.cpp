/*
 * Encodes float PCM to MP3 with LAME. privateInit builds a complete LAME handle from the settings
 * before it takes the place of m_lame; from then on encodeFromRing empties the input ring into
 * m_readBuffer and lets LAME write straight into the caller's buffer. LAME holds some audio back
 * between calls, so flush has to fetch the rest before privateClose frees the handle. The getters
 * at the end ask LAME for the values in use.
 */
#include "encoders/MP3Encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QtDebug>

#include <lame/lame.h>

namespace {

constexpr int kRingByteCount = 1536000;
// As many floats as the ring has room for: 384000, or 192000 stereo frames.
constexpr int kReadBufferSamples = kRingByteCount / 4;
constexpr int kHzPerKHz = 1000;

// LAME's documented bound for one call: 1.25 bytes per sample and channel plus 7200.
constexpr double kLameBytesPerFrame = 1.25;
constexpr int kLameExtraBytes = 7200;

// Rounded, not truncated: 15.3 kHz held as a float is 15299.999 Hz.
int filterHz(float kHz)
{
    return static_cast<int>(std::lround(static_cast<double>(kHz) * kHzPerKHz));
}

const CodecEncoder::FrameErrorCodes kFrameCodes {
    MP3Encoder::NotInitialized,
    MP3Encoder::InitFailed,
    MP3Encoder::EmptyCall,
    MP3Encoder::RingWriteFailed,
    // LAME resamples itself; the frame's converter is never opened for MP3.
    MP3Encoder::InitFailed,
};

} // namespace

MP3Encoder::MP3Encoder(QObject* parent)
    : CodecEncoder(QStringLiteral("MP3Encoder"), kFrameCodes, kRingByteCount, RingMode::Refuse, parent)
    , m_readBuffer(kReadBufferSamples, 0.0f)
{
    supportedBitRates = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    supportedSampleRates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
}

MP3Encoder::~MP3Encoder()
{
    qDebug("MP3Encoder destructor");
    std::lock_guard<std::mutex> lock(mutex);
    // Either sign of an open encoder is enough, so a handle left in m_lame is freed whatever the
    // state says.
    if (state != 0 || m_lame != nullptr) {
        privateClose();
    }
}

// Works on a local handle until LAME has accepted the settings. A failure therefore leaves m_lame
// and the state as they were, and a running encoder goes on.
int MP3Encoder::privateInit()
{
    lame_global_flags* lame = lame_init();
    if (lame == nullptr) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Init failed with error: %1").arg(-1), InitFailed,
                     LogLevel::Critical);
        return InitFailed;
    }
    lame_set_num_channels(lame, channelCount);
    lame_set_in_samplerate(lame, inputSampleRate);
    lame_set_out_samplerate(lame, outputSampleRate);
    lame_set_brate(lame, bitRate);
    lame_set_quality(lame, quality);
    lame_set_VBR_q(lame, vbrQuality);
    lame_set_VBR_min_bitrate_kbps(lame, vbrMinBitRate);
    // The same bit rate is given twice: lame_set_brate serves constant bit rate, this one is the
    // mean for ABR.
    lame_set_VBR_mean_bitrate_kbps(lame, bitRate);
    lame_set_VBR_max_bitrate_kbps(lame, vbrMaxBitRate);
    lame_set_VBR_hard_min(lame, vbrForceMinBitRate);
    // Negative means automatic, as EncoderSetup::lameStereoMode returns it; LAME then picks the
    // mode itself.
    if (stereoMode >= 0) {
        lame_set_mode(lame, static_cast<MPEG_mode>(stereoMode));
    }
    switch (bitRateMode) {
    case BitRateMode::CBR:
        lame_set_VBR(lame, vbr_off);
        break;
    case BitRateMode::VBR:
        lame_set_VBR(lame, vbr_mtrh);
        break;
    case BitRateMode::ABR:
        lame_set_VBR(lame, vbr_abr);
        break;
    }
    // 0 stands for a filter that was not set, and LAME keeps its own choice. A set value comes in
    // kHz, so 15.3 is passed on as 15300.
    if (lowpassFreq > 0.0f) {
        lame_set_lowpassfreq(lame, filterHz(lowpassFreq));
    }
    if (lowpassWidth > 0.0f) {
        lame_set_lowpasswidth(lame, filterHz(lowpassWidth));
    }
    if (highpassFreq > 0.0f) {
        lame_set_highpassfreq(lame, filterHz(highpassFreq));
    }
    if (highpassWidth > 0.0f) {
        lame_set_highpasswidth(lame, filterHz(highpassWidth));
    }

    // Must follow the setters: this call checks them together and settles what was left open. A
    // negative result means that LAME refused them.
    const int result = lame_init_params(lame);
    if (result < 0) {
        lame_close(lame);
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Init failed with error: %1").arg(result), InitFailed,
                     LogLevel::Critical);
        return InitFailed;
    }

    // A second init without close replaces the running handle instead of leaking it.
    if (m_lame != nullptr) {
        lame_close(m_lame);
    }
    m_lame = lame;

    // Worst case of one call: the whole ring of the narrowest layout, scaled up when LAME
    // raises the rate.
    const int channels = std::max(1, lame_get_num_channels(m_lame));
    const int ringFrames = kReadBufferSamples / channels;
    const double rateFactor = std::max(1.0, static_cast<double>(lame_get_out_samplerate(m_lame))
                                                / std::max(1, lame_get_in_samplerate(m_lame)));
    // In stereo without a higher output rate this is 1.25 * 192000 + 7200 = 247200 bytes. From
    // 22050 to 44100 Hz the factor is 2 and the sum 487200.
    reserveOutputScratch(static_cast<int>(std::ceil(kLameBytesPerFrame * ringFrames * rateFactor)) + kLameExtraBytes);

    state = 1;
    return NoError;
}

// Frees the handle without fetching what LAME still holds. A second call finds the null pointer
// and does no harm.
int MP3Encoder::privateClose()
{
    if (m_lame != nullptr) {
        lame_close(m_lame);
        m_lame = nullptr;
    }
    state = 0;
    return NoError;
}

int MP3Encoder::flush(char* out, int outSize)
{
    if (state == 0 || m_lame == nullptr) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Encoder not initialized"), NotInitialized,
                     LogLevel::Critical);
        // The return value is a byte count, so the error is only recorded and 0 says that there is
        // nothing to send.
        return 0;
    }
    // Pads and encodes the samples LAME has held back and returns the number of bytes written to
    // out.
    return lame_encode_flush(m_lame, reinterpret_cast<unsigned char*>(out), outSize);
}

// Returns LAME's result as it is: the bytes written, 0 while LAME is still collecting a full
// frame, or a negative LAME error code.
int MP3Encoder::encodeFromRing(char* out, int outSize)
{
    const int byteCount = rb_read_all(&ring, reinterpret_cast<uint8_t*>(m_readBuffer.data()));
    if (byteCount <= 0) {
        return 0;
    }
    // LAME counts samples per channel: 8192 bytes in stereo are 1024 frames. The check below needs
    // the 2048 single samples instead, so that both channels are covered.
    const int frameCount = byteCount / channelCount / static_cast<int>(sizeof(float));
    // LAME asserts on a NaN or Inf sample and takes the whole program down; such a sample
    // goes out as silence.
    const int sampleCount = byteCount / static_cast<int>(sizeof(float));
    std::replace_if(
        m_readBuffer.begin(), m_readBuffer.begin() + sampleCount, [](float sample) { return !std::isfinite(sample); },
        0.0f);
    auto* mp3 = reinterpret_cast<unsigned char*>(out);
    if (channelCount == 2) {
        return lame_encode_buffer_interleaved_ieee_float(m_lame, m_readBuffer.data(), frameCount, mp3, outSize);
    }
    // Mono: LAME's planar call takes the one channel as both sides.
    return lame_encode_buffer_ieee_float(m_lame, m_readBuffer.data(), m_readBuffer.data(), frameCount, mp3, outSize);
}

// Reads the rate LAME settled on in lame_init_params, which can differ from the requested one.
// Like the getters below, it relies on the handle of an initialised encoder.
int MP3Encoder::privateOutputSampleRate() const
{
    return lame_get_out_samplerate(m_lame);
}

int MP3Encoder::privateInputSampleRate() const
{
    return lame_get_in_samplerate(m_lame);
}

int MP3Encoder::privateBitRate() const
{
    return lame_get_brate(m_lame);
}

int MP3Encoder::privateChannelCount() const
{
    return lame_get_num_channels(m_lame);
}
