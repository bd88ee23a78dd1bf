/*
 * Gives encoder tests a synthetic input signal, ways to inspect the encoded bytes, and a way to
 * drive an encoder across threads. Tones come from sineBlock. Encoded output goes through external
 * processes, or through readOggPages, whose pages then feed oggPackets and oggSerials.
 * ThreadedEncoder sends blocks to the encoder by queued signal and gathers the results in an
 * EmissionCollector, which lives on the thread that created it. That thread has to run its event
 * loop for emissions to arrive, and start() must succeed before blocks are sent.
 */
#include "EncoderTestTools.h"

#include <cmath>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include "encoders/AACEncoder.h"
#include "encoders/CodecEncoder.h"
#include "encoders/MP3Encoder.h"
#include "encoders/OPUSEncoder.h"
#include "encoders/VorbisEncoder.h"

namespace {

constexpr int kToolTimeoutMs = 30000;
constexpr double kToneAmplitude = 0.5;

// Fixed part of a page header, whose last byte, at offset 26, holds the number of lacing values
// that follow.
constexpr int kOggHeaderBytes = 27;
constexpr int kOggCrcOffset = 22;

// Builds the value from the highest byte down, so bytes 01 02 00 00 give 0x0201 = 513. The caller
// must have checked that four bytes exist at offset.
quint32 readLE32(const QByteArray& bytes, int offset)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i) {
        // The unsigned cast keeps a byte of 0x80 or above from being sign-extended and setting all
        // the higher bits.
        value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
    }
    return value;
}

// Ogg's CRC-32: polynomial 0x04c11db7, not reflected, initial value 0.
quint32 oggCrc(const QByteArray& page)
{
    quint32 crc = 0;
    for (int i = 0; i < page.size(); ++i) {
        // The checksum is stored inside the page it covers, so its four bytes count as zero here.
        const auto byte = static_cast<quint32>(i >= kOggCrcOffset && i < kOggCrcOffset + 4
                                                   ? 0
                                                   : static_cast<unsigned char>(page.at(i)));
        // With no reflection, each byte enters at the top of the register and bits leave from the
        // left.
        crc ^= byte << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
        }
    }
    return crc;
}

} // namespace

namespace EncoderTestTools {

// The same value goes to every channel. Phase follows the absolute frame number, so a block of
// 1024 frames from 0 and the next from 1024 join without a jump, provided the caller advances
// firstFrame by the frames already made.
QByteArray sineBlock(int frameCount, int channelCount, int sampleRate, double toneHz, long long firstFrame)
{
    QByteArray block(frameCount * channelCount * static_cast<int>(sizeof(float)), Qt::Uninitialized);
    auto* samples = reinterpret_cast<float*>(block.data());
    for (int frame = 0; frame < frameCount; ++frame) {
        const double t = static_cast<double>(firstFrame + frame) / sampleRate;
        const auto value = static_cast<float>(kToneAmplitude * std::sin(2.0 * M_PI * toneHz * t));
        for (int channel = 0; channel < channelCount; ++channel) {
            samples[frame * channelCount + channel] = value;
        }
    }
    return block;
}

QString writeFile(const QString& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(dir).filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
    }
    return path;
}

Decoded decode(const QString& path, int channelCount)
{
    QProcess ffmpeg;
    // Raw floats go to standard output ("-"), and -nostdin stops ffmpeg from reading the test's
    // own input. The samples interleave by channelCount, so later analysis must use the same
    // count.
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                            QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("f32le"),
                                            QStringLiteral("-ac"), QString::number(channelCount), QStringLiteral("-")});
    Decoded result;
    // This also returns false when the program could not be started, so a missing tool ends here
    // too, with exitCode still -1.
    if (!ffmpeg.waitForFinished(kToolTimeoutMs)) {
        ffmpeg.kill();
        ffmpeg.waitForFinished();
        result.errorOutput = QStringLiteral("ffmpeg did not finish");
        return result;
    }
    // After a crash the process's exit code means nothing, so -1 marks it as a failure.
    result.exitCode = ffmpeg.exitStatus() == QProcess::NormalExit ? ffmpeg.exitCode() : -1;
    result.errorOutput = QString::fromUtf8(ffmpeg.readAllStandardError());
    const QByteArray raw = ffmpeg.readAllStandardOutput();
    // Integer division drops a trailing partial sample, and the copy below takes its length from
    // the resized vector, so it stays within both buffers.
    result.samples.resize(raw.size() / static_cast<int>(sizeof(float)));
    std::memcpy(result.samples.data(), raw.constData(), static_cast<size_t>(result.samples.size()) * sizeof(float));
    return result;
}

QStringList probeStream(const QString& path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("a:0"),
                   QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name,profile,sample_rate,channels"),
                   QStringLiteral("-of"), QStringLiteral("default=nw=1"), path});
    if (!ffprobe.waitForFinished(kToolTimeoutMs)) {
        ffprobe.kill();
        ffprobe.waitForFinished();
        return {};
    }
    // The output ends with a newline, which would otherwise add an empty last entry. A time-out
    // gives an empty list.
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A sine crosses zero twice per period, so half the crossings over the elapsed time is the
// frequency. One second at 48000 Hz uses frames 12000 to 35999, or about 0.5 s; a 997 Hz tone
// crosses about 997 times there, so one crossing more or less shifts the result by about 1 Hz.
double toneFrequency(const QVector<float>& samples, int channelCount, int channel, int sampleRate)
{
    const int frameCount = samples.size() / channelCount;
    // Skip the encoder's delay and the fade of the last frame.
    const int first = frameCount / 4;
    const int last = frameCount * 3 / 4;
    int crossings = 0;
    for (int frame = first + 1; frame < last; ++frame) {
        const float previous = samples[(frame - 1) * channelCount + channel];
        const float current = samples[frame * channelCount + channel];
        if ((previous < 0.0f) != (current < 0.0f)) {
            ++crossings;
        }
    }
    // Counts the intervals between compared frames, one fewer than the frames. Empty input makes
    // this negative, and the result is then 0.
    const double seconds = static_cast<double>(last - first - 1) / sampleRate;
    return seconds > 0.0 ? crossings / 2.0 / seconds : 0.0;
}

// Averages over all channels together. A half-scale sine gives about 0.354.
double rms(const QVector<float>& samples)
{
    if (samples.isEmpty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (float sample : samples) {
        sum += static_cast<double>(sample) * sample;
    }
    return std::sqrt(sum / samples.size());
}

ToolResult runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    ToolResult result;
    if (!process.waitForFinished(kToolTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.errorOutput = program + QStringLiteral(" did not finish");
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardOutput = QString::fromUtf8(process.readAllStandardOutput());
    result.errorOutput = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// A value of 255 means the packet goes on, and a smaller one ends it: 255, 10, 255 gives 265 and
// an unfinished 255. A packet of exactly 255 bytes is laced as 255, 0, so the zero matters.
QList<int> OggPage::segmentSizes() const
{
    QList<int> sizes;
    int size = 0;
    bool isOpen = false;
    for (int value : lacing) {
        size += value;
        isOpen = true;
        if (value < 255) {
            sizes.append(size);
            size = 0;
            isOpen = false;
        }
    }
    if (isOpen) {
        sizes.append(size);
    }
    return sizes;
}

int OggPage::completedPacketCount() const
{
    int count = 0;
    for (int value : lacing) {
        if (value < 255) {
            ++count;
        }
    }
    return count;
}

// Each length is checked before the bytes it covers are read. On an error, the pages read so far
// stay in the result.
OggPages readOggPages(const QByteArray& bytes)
{
    OggPages result;
    int offset = 0;
    while (offset < bytes.size()) {
        const QString where = QStringLiteral("page %1 at byte %2: ").arg(result.pages.size()).arg(offset);
        if (bytes.size() - offset < kOggHeaderBytes) {
            result.error = where + QStringLiteral("truncated header");
            return result;
        }
        if (bytes.mid(offset, 4) != "OggS" || bytes.at(offset + 4) != 0) {
            result.error = where + QStringLiteral("no capture pattern or version 0");
            return result;
        }
        OggPage page;
        page.flags = static_cast<unsigned char>(bytes.at(offset + 5));
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined. A field of all ones becomes -1.
        page.granulePosition = static_cast<qint64>(static_cast<quint64>(readLE32(bytes, offset + 6))
                                                   | static_cast<quint64>(readLE32(bytes, offset + 10)) << 32);
        page.serial = readLE32(bytes, offset + 14);
        page.sequence = readLE32(bytes, offset + 18);
        const quint32 crc = readLE32(bytes, offset + kOggCrcOffset);
        const int segmentCount = static_cast<unsigned char>(bytes.at(offset + 26));
        if (bytes.size() - offset < kOggHeaderBytes + segmentCount) {
            result.error = where + QStringLiteral("truncated segment table");
            return result;
        }
        int bodyBytes = 0;
        for (int i = 0; i < segmentCount; ++i) {
            const int value = static_cast<unsigned char>(bytes.at(offset + kOggHeaderBytes + i));
            page.lacing.append(value);
            bodyBytes += value;
        }
        const int pageBytes = kOggHeaderBytes + segmentCount + bodyBytes;
        if (bytes.size() - offset < pageBytes) {
            result.error = where + QStringLiteral("truncated body");
            return result;
        }
        page.body = bytes.mid(offset + kOggHeaderBytes + segmentCount, bodyBytes);
        // A checksum mismatch is only recorded on the page; it neither stops the reading nor sets
        // error, so tests must look at isCrcValid themselves.
        page.isCrcValid = oggCrc(bytes.mid(offset, pageBytes)) == crc;
        result.pages.append(page);
        offset += pageBytes;
    }
    return result;
}

QList<QByteArray> oggPackets(const QList<OggPage>& pages, quint32 serial)
{
    QList<QByteArray> packets;
    // Lives outside the page loop so that a packet ending in 255 on one page continues on the
    // stream's next one. Data still open after the last page is not returned.
    QByteArray open;
    for (const OggPage& page : pages) {
        if (page.serial != serial) {
            continue;
        }
        int offset = 0;
        for (int value : page.lacing) {
            open += page.body.mid(offset, value);
            offset += value;
            if (value < 255) {
                packets.append(open);
                open.clear();
            }
        }
    }
    return packets;
}

QList<quint32> oggSerials(const QList<OggPage>& pages)
{
    QList<quint32> serials;
    for (const OggPage& page : pages) {
        if (!serials.contains(page.serial)) {
            serials.append(page.serial);
        }
    }
    return serials;
}

// Returns null for a codec not listed, and for AAC when its library is unavailable, so callers
// must check before use.
std::unique_ptr<CodecEncoder> createFrameCodec(Encoder::Codec codec)
{
    switch (codec) {
    case Encoder::Codec::MP3:
        return std::make_unique<MP3Encoder>();
    case Encoder::Codec::Opus:
        return std::make_unique<OPUSEncoder>();
    case Encoder::Codec::Vorbis:
        return std::make_unique<VorbisEncoder>();
    case Encoder::Codec::FLAC:
        return std::make_unique<FLACEncoder>();
    case Encoder::Codec::AAC:
        // The facade binds the library before it creates the codec; so does this.
        AACEncoder::loadLibrary();
        return AACEncoder::isLibraryAvailable() ? std::make_unique<AACEncoder>() : nullptr;
    default:
        return nullptr;
    }
}

} // namespace EncoderTestTools

QByteArray EmissionCollector::allBytes() const
{
    QByteArray bytes;
    for (const Emission& emission : emissions) {
        bytes += emission.bytes;
    }
    return bytes;
}

// The queued connection runs this on the collector's own thread, which is why emissions needs no
// lock.
void EmissionCollector::collectSlot(QByteArray encBuf, Encoder* sender, int codecState)
{
    emissions.append({encBuf, sender, codecState});
}

ThreadedEncoder::ThreadedEncoder(Encoder::Codec codec, int channelCount)
    : encoder(new Encoder(codec))
    , m_channelCount(channelCount)
{
}

// The order matters: no new blocks are queued, the event loop ends, and wait() ensures nothing is
// still running in the encoder when it is deleted. This also works when start() failed or was
// never called, as waiting on an unstarted thread returns at once.
ThreadedEncoder::~ThreadedEncoder()
{
    QObject::disconnect(&sender, nullptr, encoder, nullptr);
    thread.quit();
    thread.wait();
    delete encoder;
}

// init runs on the calling thread, before the move. On failure the thread is not started and
// nothing is connected.
bool ThreadedEncoder::start()
{
    if (encoder->init() != Encoder::ErrorCode::NoError) {
        return false;
    }
    encoder->moveToThread(&thread);
    thread.start();
    QObject::connect(&sender, &BlockSender::blockSignal, encoder, &Encoder::encodeSlot, Qt::QueuedConnection);
    QObject::connect(encoder, &Encoder::encodedDataAvailable, &collector, &EmissionCollector::collectSlot,
                     Qt::QueuedConnection);
    return true;
}

void ThreadedEncoder::send(const QByteArray& block, int frameCount)
{
    emit sender.blockSignal(block, m_channelCount, frameCount);
}

bool ThreadedEncoder::sendAndWait(const QByteArray& block, int frameCount, int timeoutMs)
{
    // Taken before sending, so with 3 emissions collected it waits for a fourth. The count does
    // not tell emissions apart, so those of earlier blocks should have arrived first.
    const int expected = collector.emissions.size() + 1;
    send(block, frameCount);
    // qWaitFor processes events while it waits, which lets the queued collectSlot calls run on
    // this thread; a plain blocking wait would never see them.
    return QTest::qWaitFor([this, expected] { return collector.emissions.size() >= expected; }, timeoutMs);
}
