#pragma once

#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "EffectChain.h"

namespace EffectTest {

// One line of sox's stats for a raw interleaved float file ("RMS lev dB", "Pk lev dB", ...):
// the figure of each channel, so levels are checked by a tool that is not ours. Empty when
// sox fails or has no such line.
inline QList<double> soxLevels(const QString& statName, const QString& path, int sampleRate, int channelCount)
{
    QProcess sox;
    sox.start(QStringLiteral("sox"), {QStringLiteral("-t"), QStringLiteral("f32"), QStringLiteral("-r"),
                                      QString::number(sampleRate), QStringLiteral("-c"),
                                      QString::number(channelCount), path, QStringLiteral("-n"),
                                      QStringLiteral("stats")});
    if (!sox.waitForFinished(30000) || sox.exitCode() != 0) {
        return {};
    }
    const QStringList lines = QString::fromUtf8(sox.readAllStandardError()).split('\n');
    for (const QString& line : lines) {
        if (line.startsWith(statName)) {
            const QStringList fields = line.mid(statName.size()).split(' ', Qt::SkipEmptyParts);
            QList<double> levels;
            // With more than one channel the first column is the overall figure.
            for (int k = channelCount > 1 ? 1 : 0; k < fields.size(); ++k) {
                levels.append(fields.at(k).toDouble());
            }
            return levels;
        }
    }
    return {};
}

// The blocks one after another as a raw interleaved float file, each sample times scale: sox
// clips what lies beyond full scale, so louder signals are scaled down before it reads them.
inline bool writeRaw(const QString& path, const QList<Channels>& blocks, float scale = 1.0f)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    for (const Channels& block : blocks) {
        std::vector<float> interleaved;
        for (size_t f = 0; f < block[0].size(); ++f) {
            for (const std::vector<float>& channel : block) {
                interleaved.push_back(channel[f] * scale);
            }
        }
        const qint64 bytes = qint64(interleaved.size() * sizeof(float));
        if (file.write(reinterpret_cast<const char*>(interleaved.data()), bytes) != bytes) {
            return false;
        }
    }
    return true;
}

} // namespace EffectTest
