/*
 * Feeds the loudness meter generated blocks and compares its momentary and short-term readings
 * with values worked out by hand, with a second meter given slightly different treatment, or with
 * FFmpeg's ebur128 filter. A meter needs its sample rate before it measures; after that, blocks
 * are processed in stream order and the readings taken between them. Most blocks last 50 ms, so 8
 * of them fill the 400 ms momentary window and 60 the 3 s short-term one. The pink noise cases run
 * sox and ffmpeg as child processes.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "RavixTest.h"
#include "audio/effects/LoudnessMeter.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// What a meter reads with nothing measured or only silence, where the logarithm of the energy
// would have no finite value.
constexpr float kFloorLufs = -70.0f;

// frameCount interleaved frames of a full-scale sine on the channels listed in `on`.
std::vector<float> sineFrames(double frequency, int sampleRate, int channelCount, int frameCount, long firstFrame,
                              const std::vector<bool>& on)
{
    // Zero-filled, so a channel that is off stays silent. The list must have an entry for each
    // channel.
    std::vector<float> frames(size_t(channelCount) * size_t(frameCount), 0.0f);
    for (int f = 0; f < frameCount; ++f) {
        // The phase comes from the absolute frame number, so blocks with consecutive firstFrame
        // values join without a jump that the meter would pick up as extra energy.
        const float sample = float(std::sin(2.0 * kPi * frequency * double(firstFrame + f) / sampleRate));
        for (int c = 0; c < channelCount; ++c) {
            if (on[size_t(c)]) {
                frames[size_t(f) * size_t(channelCount) + size_t(c)] = sample;
            }
        }
    }
    return frames;
}

// The M: and S: values that FFmpeg's ebur128 filter reports closest to the given time.
bool ebur128At(const QString& path, int sampleRate, double seconds, double* momentary, double* shortTerm)
{
    QProcess ffmpeg;
    // The raw file has no header, so format, rate and channel count must be given ahead of the
    // input. The null output discards the audio; only the log on standard error matters.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-f"), QStringLiteral("f32le"),
                  QStringLiteral("-ar"), QString::number(sampleRate), QStringLiteral("-ac"), QStringLiteral("2"),
                  QStringLiteral("-i"), path, QStringLiteral("-af"), QStringLiteral("ebur128"), QStringLiteral("-f"),
                  QStringLiteral("null"), QStringLiteral("-")});
    // Also the way out when ffmpeg cannot be started, as waitForFinished then returns false.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
        return false;
    }
    // Captures the time, the M: value and the S: value of a log line; the loudness values may be
    // negative.
    const QRegularExpression line(QStringLiteral(R"(t:\s*([0-9.]+)\s.*M:\s*(-?[0-9.]+)\s+S:\s*(-?[0-9.]+))"));
    double best = 1e9;
    auto matches = line.globalMatch(QString::fromUtf8(ffmpeg.readAllStandardError()));
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const double distance = std::fabs(match.captured(1).toDouble() - seconds);
        if (distance < best) {
            best = distance;
            *momentary = match.captured(2).toDouble();
            *shortTerm = match.captured(3).toDouble();
        }
    }
    // A reading 10 ms or more away counts as none, and so does a log without matches, as best is
    // then still 1e9. The outputs may already have been written when this returns false.
    return best < 0.01;
}

} // namespace

// Momentary and short-term loudness: the calibration tone, the floor, one channel against two,
// the window rules, and agreement with FFmpeg's meter on pink noise.
class LoudnessMeterTest : public QObject
{
    Q_OBJECT

private slots:
    void fullScaleSineReadsZeroOnceTheWindowsFill();
    void silenceAndNoInputReadTheFloor();
    void oneChannelCountsAsTwo();
    void blockLongerThanTheWindowIsMeasuredWhole();
    void sameRateKeepsFiltersAndWindows();
    void brokenSampleLeavesWithTheWindows_data();
    void brokenSampleLeavesWithTheWindows();
    void agreesWithFfmpegOnPinkNoise_data();
    void agreesWithFfmpegOnPinkNoise();
};

void LoudnessMeterTest::fullScaleSineReadsZeroOnceTheWindowsFill()
{
    // 50 ms at 48 kHz.
    constexpr int kFrames = 2400;
    LoudnessMeter meter;
    meter.setSampleRate(48000);
    for (int b = 1; b <= 80; ++b) {
        // b counts from 1, so the first block starts at frame 0 and b is also the number of blocks
        // processed after the call.
        const std::vector<float> block = sineFrames(997.0, 48000, 2, kFrames, long(b - 1) * kFrames, {true, true});
        meter.process(block.data(), 2, kFrames);
        const float momentary = meter.getMomentaryLoudness();
        const float shortTerm = meter.getShortTermLoudness();
        // 8 * 50 ms = 400 ms: the momentary window is full. The short-term one averages what it
        // has so far, so the filters' start-up still weighs on it and it gets a wider tolerance.
        if (b >= 8) {
            QVERIFY2(std::fabs(momentary) <= 0.01f, qPrintable(QStringLiteral("block %1: M %2").arg(b).arg(momentary)));
            QVERIFY2(std::fabs(shortTerm) <= 0.1f, qPrintable(QStringLiteral("block %1: S %2").arg(b).arg(shortTerm)));
        }
        // 60 * 50 ms = 3 s: the short-term window is full as well and must now be just as close.
        if (b >= 60) {
            QVERIFY2(std::fabs(shortTerm) <= 0.01f, qPrintable(QStringLiteral("block %1: S %2").arg(b).arg(shortTerm)));
        }
    }
}

void LoudnessMeterTest::silenceAndNoInputReadTheFloor()
{
    LoudnessMeter meter;
    QCOMPARE(meter.getMomentaryLoudness(), kFloorLufs);
    QCOMPARE(meter.getShortTermLoudness(), kFloorLufs);
    // Without a rate, and with no frames, a block is ignored.
    const std::vector<float> loud = sineFrames(997.0, 48000, 2, 2400, 0, {true, true});
    meter.process(loud.data(), 2, 2400);
    QCOMPARE(meter.getMomentaryLoudness(), kFloorLufs);
    meter.setSampleRate(48000);
    meter.process(loud.data(), 2, 0);
    QCOMPARE(meter.getMomentaryLoudness(), kFloorLufs);

    // 4800 samples are 2400 stereo frames; 70 such blocks last 3.5 s, longer than both windows.
    const std::vector<float> silence(4800, 0.0f);
    for (int b = 0; b < 70; ++b) {
        meter.process(silence.data(), 2, 2400);
    }
    QCOMPARE(meter.getMomentaryLoudness(), kFloorLufs);
    QCOMPARE(meter.getShortTermLoudness(), kFloorLufs);
}

void LoudnessMeterTest::oneChannelCountsAsTwo()
{
    LoudnessMeter mono;
    LoudnessMeter leftOnly;
    mono.setSampleRate(48000);
    leftOnly.setSampleRate(48000);
    // Ten blocks last 500 ms, enough to fill the momentary window.
    for (int b = 0; b < 10; ++b) {
        const std::vector<float> one = sineFrames(440.0, 48000, 1, 2400, long(b) * 2400, {true});
        const std::vector<float> two = sineFrames(440.0, 48000, 2, 2400, long(b) * 2400, {true, false});
        mono.process(one.data(), 1, 2400);
        leftOnly.process(two.data(), 2, 2400);
    }
    // The same tone on a single channel reads higher as mono than as the left half of a stereo
    // pair: its energy counts double, and 10 * log10(2) = 3.01 dB.
    const float difference = mono.getMomentaryLoudness() - leftOnly.getMomentaryLoudness();
    QVERIFY2(std::fabs(difference - 3.01f) <= 0.01f, qPrintable(QString::number(double(difference))));
}

void LoudnessMeterTest::blockLongerThanTheWindowIsMeasuredWhole()
{
    LoudnessMeter meter;
    meter.setSampleRate(48000);
    // 0.2 s of silence in one block, followed by a 0.5 s tone that is longer than the momentary
    // window by itself.
    const std::vector<float> silence(2 * 9600, 0.0f);
    meter.process(silence.data(), 2, 9600);
    const std::vector<float> halfSecond = sineFrames(997.0, 48000, 2, 24000, 0, {true, true});
    meter.process(halfSecond.data(), 2, 24000);
    // The momentary window keeps only the 0.5 s block, whole; the short-term one both blocks.
    QVERIFY2(std::fabs(meter.getMomentaryLoudness()) <= 0.05f, qPrintable(QString::number(meter.getMomentaryLoudness())));
    // The tone fills 24000 of the 33600 frames, so its 0 LUFS drops by 10 * log10(0.714), to about
    // -1.46.
    const float diluted = float(10.0 * std::log10(24000.0 / 33600.0));
    QVERIFY2(std::fabs(meter.getShortTermLoudness() - diluted) <= 0.05f,
             qPrintable(QString::number(meter.getShortTermLoudness())));
}

void LoudnessMeterTest::sameRateKeepsFiltersAndWindows()
{
    LoudnessMeter touched;
    LoudnessMeter untouched;
    touched.setSampleRate(44100);
    untouched.setSampleRate(44100);
    long frame = 0;
    for (int b = 0; b < 20; ++b, frame += 2205) {
        // The pitch climbs from 60 Hz to 1010 Hz, so the blocks weigh differently and a lost
        // window or filter state would show in the readings.
        const std::vector<float> block = sineFrames(60.0 + b * 50.0, 44100, 2, 2205, frame, {true, true});
        touched.process(block.data(), 2, 2205);
        untouched.process(block.data(), 2, 2205);
        if (b == 9) {
            // Setting the rate it already has, half a second in, must change nothing.
            touched.setSampleRate(44100);
            QCOMPARE(touched.getShortTermLoudness(), untouched.getShortTermLoudness());
        }
    }
    // By now the momentary window holds only blocks that came after the repeated call; the
    // short-term one still reaches back to those before it.
    QCOMPARE(touched.getMomentaryLoudness(), untouched.getMomentaryLoudness());
    QCOMPARE(touched.getShortTermLoudness(), untouched.getShortTermLoudness());

    // A new rate starts again.
    touched.setSampleRate(48000);
    // The floor is back at once, before any block at the new rate.
    QCOMPARE(touched.getShortTermLoudness(), kFloorLufs);
}

void LoudnessMeterTest::brokenSampleLeavesWithTheWindows_data()
{
    QTest::addColumn<float>("sample");
    QTest::addColumn<int>("channel");

    QTest::newRow("NaN, left") << std::numeric_limits<float>::quiet_NaN() << 0;
    QTest::newRow("+Inf, right") << std::numeric_limits<float>::infinity() << 1;
    QTest::newRow("-Inf, left") << -std::numeric_limits<float>::infinity() << 0;
}

// One broken sample once stuck in the filters and read "nan LUFS" until the rate changed.
void LoudnessMeterTest::brokenSampleLeavesWithTheWindows()
{
    QFETCH(float, sample);
    QFETCH(int, channel);

    constexpr int kFrames = 2400;
    LoudnessMeter meter;
    LoudnessMeter clean;
    meter.setSampleRate(48000);
    clean.setSampleRate(48000);
    // Two blocks before, the broken one, then just over 3 s for it to leave both windows.
    for (int b = 0; b < 64; ++b) {
        std::vector<float> block = sineFrames(997.0, 48000, 2, kFrames, long(b) * kFrames, {true, true});
        // The clean meter must get the block before the sample in it is overwritten.
        clean.process(block.data(), 2, kFrames);
        if (b == 2) {
            // Frame 100 of the interleaved block: index 200 for the left channel, 201 for the
            // right.
            block[size_t(2 * 100 + channel)] = sample;
        }
        meter.process(block.data(), 2, kFrames);
        QVERIFY2(std::isfinite(meter.getMomentaryLoudness()) && std::isfinite(meter.getShortTermLoudness()),
                 qPrintable(QStringLiteral("block %1: M %2, S %3")
                                .arg(b)
                                .arg(meter.getMomentaryLoudness())
                                .arg(meter.getShortTermLoudness())));
    }
    // 61 blocks, or 3.05 s, have followed the broken one, so both meters must agree again. Only
    // filters that recovered can pass, since a NaN in a recursive filter feeds itself.
    QVERIFY2(std::fabs(meter.getMomentaryLoudness() - clean.getMomentaryLoudness()) <= 0.01f,
             qPrintable(QString::number(meter.getMomentaryLoudness())));
    QVERIFY2(std::fabs(meter.getShortTermLoudness() - clean.getShortTermLoudness()) <= 0.01f,
             qPrintable(QString::number(meter.getShortTermLoudness())));
}

void LoudnessMeterTest::agreesWithFfmpegOnPinkNoise_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("blockFrames");
    // Both rates use 50 ms blocks: 2400 / 48000 and 2205 / 44100.
    QTest::newRow("48000 Hz, tabulated filters") << 48000 << 2400;
    QTest::newRow("44100 Hz, computed filters") << 44100 << 2205;
}

void LoudnessMeterTest::agreesWithFfmpegOnPinkNoise()
{
    QFETCH(int, sampleRate);
    QFETCH(int, blockFrames);
    constexpr double kSeconds = 5.0;

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("pink.f32"));
    // Six seconds of stereo noise as raw 32-bit floats; -R makes sox generate the same noise on
    // each run. Without sox the status is not 0 and the case fails instead of being skipped.
    const int status = QProcess::execute(
        QStringLiteral("sox"), {QStringLiteral("-R"), QStringLiteral("-n"), QStringLiteral("-r"), QString::number(sampleRate),
                                QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-e"),
                                QStringLiteral("floating-point"), QStringLiteral("-b"), QStringLiteral("32"),
                                QStringLiteral("-t"), QStringLiteral("raw"), path, QStringLiteral("synth"),
                                QStringLiteral("6"), QStringLiteral("pinknoise"), QStringLiteral("gain"),
                                QStringLiteral("-8")});
    QCOMPARE(status, 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Points into bytes, which must outlive the samples.
    const float* samples = reinterpret_cast<const float*>(bytes.constData());
    const int totalFrames = int(bytes.size() / qsizetype(2 * sizeof(float)));

    LoudnessMeter meter;
    meter.setSampleRate(sampleRate);
    // 5 * 48000 / 2400 = 100 blocks, and likewise 100 at 44100 Hz.
    const int blockCount = int(std::lround(kSeconds * sampleRate / blockFrames));
    // Keeps the loop below within the samples that were read.
    QVERIFY(blockCount * blockFrames <= totalFrames);
    for (int b = 0; b < blockCount; ++b) {
        meter.process(samples + size_t(b) * size_t(blockFrames) * 2, 2, blockFrames);
    }

    double momentary = 0.0;
    double shortTerm = 0.0;
    // FFmpeg measures the whole file, so its reading is picked at 5 s, where the meter above
    // stopped.
    QVERIFY2(ebur128At(path, sampleRate, kSeconds, &momentary, &shortTerm), "no ebur128 reading at 5 s");
    QVERIFY2(std::fabs(meter.getMomentaryLoudness() - momentary) <= 0.2,
             qPrintable(QStringLiteral("M %1 against %2").arg(meter.getMomentaryLoudness()).arg(momentary)));
    QVERIFY2(std::fabs(meter.getShortTermLoudness() - shortTerm) <= 0.2,
             qPrintable(QStringLiteral("S %1 against %2").arg(meter.getShortTermLoudness()).arg(shortTerm)));
}

RAVIX_TEST_GUILESS_MAIN(LoudnessMeterTest)
#include "LoudnessMeterTest.moc"
