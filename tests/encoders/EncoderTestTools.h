#pragma once

#include <memory>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include "encoders/Encoder.h"

class CodecEncoder;

// Shared by the encoder tests: test tones made in code, the independent ffmpeg, ffprobe and
// codec-tool checks of what the encoders wrote, a reader of Ogg pages, and an encoder run on
// its own thread as the station engine runs it.
namespace EncoderTestTools {

constexpr int kToneHz = 997;

// frameCount interleaved frames of a sine at half scale, continuing at frame firstFrame.
QByteArray sineBlock(int frameCount, int channelCount, int sampleRate, double toneHz, long long firstFrame);

// Writes bytes to a file in dir and returns its path.
QString writeFile(const QString& dir, const QString& name, const QByteArray& bytes);

struct Decoded {
    int exitCode = -1;
    QString errorOutput;
    QVector<float> samples;
};

// Decodes a file to interleaved floats of its own channel count with ffmpeg; errorOutput
// holds what ffmpeg reported at level error.
Decoded decode(const QString& path, int channelCount);

// ffprobe's "key=value" lines for the first audio stream: codec_name, profile, sample_rate and
// channels.
QStringList probeStream(const QString& path);

// Tone frequency of one channel, from its zero crossings over the middle of the signal.
double toneFrequency(const QVector<float>& samples, int channelCount, int channel, int sampleRate);
double rms(const QVector<float>& samples);

struct ToolResult {
    int exitCode = -1;
    QString standardOutput;
    QString errorOutput;
};

// Runs a command-line checker (opusinfo, ogginfo, ...) to its end, bounded in time.
ToolResult runTool(const QString& program, const QStringList& arguments);

// One Ogg page as it stands in the byte stream.
struct OggPage {
    static constexpr int kContinued = 0x01;
    static constexpr int kBeginOfStream = 0x02;
    static constexpr int kEndOfStream = 0x04;

    int flags = 0;
    qint64 granulePosition = 0;
    quint32 serial = 0;
    quint32 sequence = 0;
    bool isCrcValid = false;
    QList<int> lacing;
    QByteArray body;
    // Sizes of the packet parts on this page, split by the lacing values; the last one is
    // unfinished when the lacing ends with 255.
    QList<int> segmentSizes() const;
    // Packets that end on this page (the first may have begun on an earlier page).
    int completedPacketCount() const;
    bool isBeginOfStream() const { return (flags & kBeginOfStream) != 0; }
    bool isEndOfStream() const { return (flags & kEndOfStream) != 0; }
};

struct OggPages {
    QList<OggPage> pages;
    // Empty when every byte belonged to a well-formed page; else what went wrong and where.
    QString error;
};

// Splits a byte stream into Ogg pages: capture pattern, version, flags, granule position,
// serial, sequence, CRC and segment table. Stops at the first malformed page.
OggPages readOggPages(const QByteArray& bytes);

// The packets of one logical stream, joined across pages, in order.
QList<QByteArray> oggPackets(const QList<OggPage>& pages, quint32 serial);

// The serial numbers of the logical streams, in the order their first pages appear.
QList<quint32> oggSerials(const QList<OggPage>& pages);

// A codec object with the shared frame, constructed directly (no facade), for tests that run
// the same case over every frame codec.
std::unique_ptr<CodecEncoder> createFrameCodec(Encoder::Codec codec);

} // namespace EncoderTestTools

// Receives an encoder's emissions on the thread it lives in (queued from the encoder thread).
class EmissionCollector : public QObject
{
    Q_OBJECT

public:
    struct Emission {
        QByteArray bytes;
        Encoder* sender = nullptr;
        int codecState = -1;
    };

    QList<Emission> emissions;
    QByteArray allBytes() const;

public slots:
    void collectSlot(QByteArray encBuf, Encoder* sender, int codecState);
};

// Stands in for the graph's signal sink: its signal reaches encodeSlot queued.
class BlockSender : public QObject
{
    Q_OBJECT

signals:
    void blockSignal(QByteArray pcmBuf, int channelCount, int frameCount);
};

// An encoder of the given codec on a thread of its own, fed and read the way the station
// engine does. Set codec parameters through encoder->frameCodec() before start.
class ThreadedEncoder
{
public:
    explicit ThreadedEncoder(Encoder::Codec codec, int channelCount = 2);
    ~ThreadedEncoder();

    ThreadedEncoder(const ThreadedEncoder&) = delete;
    ThreadedEncoder& operator=(const ThreadedEncoder&) = delete;

    // init, then the move to the thread and the queued connections; false when init failed.
    bool start();
    void send(const QByteArray& block, int frameCount);
    // Sends one block and waits until its emission has arrived here; false on time-out.
    bool sendAndWait(const QByteArray& block, int frameCount, int timeoutMs = 20000);

    QThread thread;
    Encoder* encoder;
    BlockSender sender;
    EmissionCollector collector;

private:
    int m_channelCount;
};
