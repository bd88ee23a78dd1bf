#include "EncoderTestTools.h"

#include <cmath>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

constexpr int kToolTimeoutMs = 30000;
constexpr double kToneAmplitude = 0.5;

} // namespace

namespace EncoderTestTools {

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
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                            QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("f32le"),
                                            QStringLiteral("-ac"), QString::number(channelCount), QStringLiteral("-")});
    Decoded result;
    if (!ffmpeg.waitForFinished(kToolTimeoutMs)) {
        ffmpeg.kill();
        ffmpeg.waitForFinished();
        result.errorOutput = QStringLiteral("ffmpeg did not finish");
        return result;
    }
    result.exitCode = ffmpeg.exitStatus() == QProcess::NormalExit ? ffmpeg.exitCode() : -1;
    result.errorOutput = QString::fromUtf8(ffmpeg.readAllStandardError());
    const QByteArray raw = ffmpeg.readAllStandardOutput();
    result.samples.resize(raw.size() / static_cast<int>(sizeof(float)));
    std::memcpy(result.samples.data(), raw.constData(), static_cast<size_t>(result.samples.size()) * sizeof(float));
    return result;
}

QStringList probeStream(const QString& path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("a:0"),
                   QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name,sample_rate,channels"),
                   QStringLiteral("-of"), QStringLiteral("default=nw=1"), path});
    if (!ffprobe.waitForFinished(kToolTimeoutMs)) {
        ffprobe.kill();
        ffprobe.waitForFinished();
        return {};
    }
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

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
    const double seconds = static_cast<double>(last - first - 1) / sampleRate;
    return seconds > 0.0 ? crossings / 2.0 / seconds : 0.0;
}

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

} // namespace EncoderTestTools

QByteArray EmissionCollector::allBytes() const
{
    QByteArray bytes;
    for (const Emission& emission : emissions) {
        bytes += emission.bytes;
    }
    return bytes;
}

void EmissionCollector::collectSlot(QByteArray encBuf, Encoder* sender, int codecState)
{
    emissions.append({encBuf, sender, codecState});
}
