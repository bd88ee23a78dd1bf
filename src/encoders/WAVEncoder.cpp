/*
 * Scales float samples to signed integers, writes them low byte first and assembles the RIFF
 * header that describes them. A successful init sets the active flag, and encode refuses blocks
 * until it is set. For each block encode picks one scaling function and one sample width from the
 * bit depth and runs a single loop. No audio is held between calls, so closing only clears the
 * flag. getHeader depends on the parameters and the size it is given, not on the flag.
 */
#include "encoders/WAVEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QDebug>
#include <QtEndian>

namespace {

constexpr int kHeaderBytes = 44;
// The RIFF size counts everything after its own field, 8 bytes in.
constexpr quint64 kRiffSizeOffsetBytes = 8;
constexpr quint64 kLargestFileSize = 4294967295ULL;
constexpr quint32 kFormatChunkBytes = 16;
constexpr quint16 kFormatTagPcm = 1;
constexpr int kBitsPerByte = 8;

// encode sends every depth other than 16 and 24 to its four-byte branch while sizing the output
// from bitDepth, so init has to turn away anything not listed here.
bool isSupportedBitDepth(int bitDepth)
{
    return bitDepth == 16 || bitDepth == 24 || bitDepth == 32;
}

// Positive samples scale by the largest positive value and negative ones by the magnitude
// of the smallest, so both full-scale ends are reached exactly. fmin and fmax return the
// limit for NaN, which therefore lands on the negative end instead of wrapping.
int32_t toInteger(float sample, float positiveScale, float negativeScale)
{
    if (sample > 0.0f) {
        // With the 16-bit scales, 0.5 gives 16383.5, which lround takes to 16384, and 1.5 is held
        // at 32767.
        return static_cast<int32_t>(std::lround(std::fmin(sample * positiveScale, positiveScale)));
    }
    // Zero takes this path too and stays 0; -1.0 gives -32768 and -2.0 is held there.
    return static_cast<int32_t>(std::lround(std::fmax(sample * negativeScale, -negativeScale)));
}

// 32-bit samples are scaled in double precision: a float cannot hold 2147483647.
int32_t toInteger32(float sample)
{
    constexpr double kPositiveScale = 2147483647.0;
    constexpr double kNegativeScale = 2147483648.0;
    const double value = sample;
    if (value > 0.0) {
        return static_cast<int32_t>(std::llround(std::fmin(value * kPositiveScale, kPositiveScale)));
    }
    return static_cast<int32_t>(std::llround(std::fmax(value * kNegativeScale, -kNegativeScale)));
}

// One loop per sample width, so the width is fixed at compile time instead of being decided
// again for every sample and every byte.
template <int BytesPerSample, typename Convert>
void writeSamples(const float* samples, uchar* out, qint64 sampleCount, Convert convert)
{
    for (qint64 i = 0; i < sampleCount; ++i) {
        // The unsigned copy keeps the two's complement bits. -2 becomes 0xFFFFFFFE, and three-byte
        // output writes FE FF FF; the byte left out is only sign extension.
        const auto bits = static_cast<uint32_t>(convert(samples[i]));
        for (int byte = 0; byte < BytesPerSample; ++byte) {
            *out++ = static_cast<uchar>(bits >> (byte * kBitsPerByte));
        }
    }
}

void appendLittleEndian32(QByteArray& header, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    header.append(bytes, sizeof(bytes));
}

void appendLittleEndian16(QByteArray& header, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    header.append(bytes, sizeof(bytes));
}

} // namespace

WAVEncoder::WAVEncoder(QObject* parent)
    : QObject(parent)
{
    qDebug() << "WAVEncoder constructor called";
}

WAVEncoder::~WAVEncoder()
{
    qDebug() << "WAVEncoder destructor called";
}

int WAVEncoder::init()
{
    if (!isSupportedBitDepth(bitDepth)) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Invalid bit depth: %1").arg(bitDepth),
                     int(ErrorCode::InvalidBitDepth), LogLevel::Critical);
        return int(ErrorCode::InvalidBitDepth);
    }
    active = 1;
    return int(ErrorCode::NoError);
}

int WAVEncoder::reInit()
{
    // Cleared first because a failing init leaves the flag as it was; encode must not go on with a
    // rejected bit depth.
    active = 0;
    return init();
}

int WAVEncoder::close()
{
    active = 0;
    return int(ErrorCode::NoError);
}

int WAVEncoder::encode(const float* pcmBuf, char* encBuf, int frameCount, int encBufSize)
{
    if (active != 1) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Encoder is not active"), int(ErrorCode::NotActive),
                     LogLevel::Critical);
        return 0;
    }
    // A negative count is the caller's mistake; a negative result would read as a codec code.
    Q_ASSERT(frameCount >= 0);
    // An empty block returns 0 without recording an error, so a 0 result alone does not mean
    // failure.
    if (frameCount <= 0) {
        return 0;
    }
    const int bytesPerSample = bitDepth / kBitsPerByte;
    // Widened to 64 bits before multiplying, so the size check sees the true size. 1024 stereo
    // frames at 24 bits are 2048 samples and 6144 bytes.
    const qint64 sampleCount = qint64(frameCount) * channelCount;
    const qint64 neededByteCount = sampleCount * bytesPerSample;
    if (neededByteCount > encBufSize) {
        setLastError(methodName(Q_FUNC_INFO)
                         + QStringLiteral(": Encode buffer too small: need %1 but have %2").arg(neededByteCount).arg(encBufSize),
                     int(ErrorCode::BufferTooSmall), LogLevel::Critical);
        return 0;
    }

    auto* out = reinterpret_cast<uchar*>(encBuf);
    switch (bitDepth) {
    case 16:
        writeSamples<2>(pcmBuf, out, sampleCount, [](float sample) { return toInteger(sample, 32767.0f, 32768.0f); });
        break;
    case 24:
        writeSamples<3>(pcmBuf, out, sampleCount,
                        [](float sample) { return toInteger(sample, 8388607.0f, 8388608.0f); });
        break;
    default:
        writeSamples<4>(pcmBuf, out, sampleCount, [](float sample) { return toInteger32(sample); });
        break;
    }
    // Fits an int, since it was found no larger than encBufSize.
    return static_cast<int>(neededByteCount);
}

int WAVEncoder::getInputSampleRate(int& rate) const
{
    rate = sampleRate;
    return int(ErrorCode::NoError);
}

int WAVEncoder::getOutputSampleRate(int& rate) const
{
    rate = sampleRate;
    return int(ErrorCode::NoError);
}

int WAVEncoder::getChannelCount(int& count) const
{
    count = channelCount;
    return int(ErrorCode::NoError);
}

int WAVEncoder::isActive() const
{
    return active;
}

void WAVEncoder::setActive(int isActiveValue)
{
    active = isActiveValue;
}

QByteArray WAVEncoder::getHeader(quint64 totalFileSize) const
{
    const quint64 size = std::min(totalFileSize, kLargestFileSize);
    // A size below 44 has no room for the header, so both size fields become 0 instead of
    // wrapping. A file of 1044 bytes gets 1036 and 1000.
    const bool holdsHeader = size >= quint64(kHeaderBytes);
    const auto riffSize = static_cast<quint32>(holdsHeader ? size - kRiffSizeOffsetBytes : 0);
    const auto dataSize = static_cast<quint32>(holdsHeader ? size - kHeaderBytes : 0);
    // Bytes in one frame over all channels: two channels at 24 bits give 6, and at 48000 Hz the
    // byte rate below becomes 288000.
    const auto blockAlign = static_cast<quint16>(channelCount * bitDepth / kBitsPerByte);

    QByteArray header;
    header.reserve(kHeaderBytes);
    // The appends follow the file's order and add up to kHeaderBytes: 12 for the RIFF part, 24 for
    // the format chunk and 8 for the head of the data chunk.
    header.append("RIFF", 4);
    appendLittleEndian32(header, riffSize);
    header.append("WAVE", 4);
    header.append("fmt ", 4);
    appendLittleEndian32(header, kFormatChunkBytes);
    appendLittleEndian16(header, kFormatTagPcm);
    appendLittleEndian16(header, static_cast<quint16>(channelCount));
    appendLittleEndian32(header, static_cast<quint32>(sampleRate));
    appendLittleEndian32(header, static_cast<quint32>(blockAlign) * static_cast<quint32>(sampleRate));
    appendLittleEndian16(header, blockAlign);
    appendLittleEndian16(header, static_cast<quint16>(bitDepth));
    header.append("data", 4);
    appendLittleEndian32(header, dataSize);
    return header;
}
