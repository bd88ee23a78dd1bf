#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

class Encoder;

// Shared by the encoder tests: test tones made in code, and the independent ffmpeg and
// ffprobe checks of what the encoders wrote.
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

// ffprobe's "key=value" lines for the first audio stream.
QStringList probeStream(const QString& path);

// Tone frequency of one channel, from its zero crossings over the middle of the signal.
double toneFrequency(const QVector<float>& samples, int channelCount, int channel, int sampleRate);
double rms(const QVector<float>& samples);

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
