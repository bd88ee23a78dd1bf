/*
 * Feeds known blocks through the compressor and compares the samples, the meter signals and the
 * log with values worked out from its static curve. A typical test builds a CompressorChain, sets
 * parameters on chain.node, calls switchIn to get past the fades, and then passes blocks through
 * chain.run, which returns the processed block. MeterLog listens alongside and is shared between
 * the test thread and the thread that emits the signals, hence its lock. Settings go in before the
 * blocks they should affect. Data rows carry the expected decibels, so a new case on the curve
 * needs only a row.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include <QTemporaryDir>
#include <QtTest>

#include "EffectChain.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "SoxStats.h"
#include "audio/effects/APCompressorNode.h"

using namespace EffectTest;

namespace {

using CompressorChain = NodeChain<APCompressorNode>;

// Has to equal the node's default threshold, since tests compute expected levels from it without
// setting it first. It is compared with a mean square in dB, so the crossing point is a mean
// square of 0.316, which is a constant of 0.562.
constexpr float kThresholdDb = -5.0f;
// A constant whose square lies 10 dB above the default threshold.
const float kTenDbOver = float(std::sqrt(std::pow(10.0, (kThresholdDb + 10.0) / 10.0)));
// Blocks for a constant input to settle: the detector and the release follow within 50 ms.
constexpr int kSettleBlocks = 20;

// The meter signals in the order they came, "level <value>" or "reset", with the block they
// followed.
class MeterLog
{
public:
    explicit MeterLog(APCompressorNode* compressor)
    {
        // Direct, so the lambda runs on the emitting thread and the signal is already logged when
        // chain.run returns. A queued call would wait for the receiver's event loop and could
        // arrive after the check.
        QObject::connect(
            compressor, &APCompressorNode::newCompressorLevelAvailableSignal, &receiver,
            [this](float level) {
                const std::lock_guard<std::mutex> lock(mutex);
                events.append(QStringLiteral("level"));
                levels.append(level);
            },
            Qt::DirectConnection);
        QObject::connect(
            compressor, &APCompressorNode::resetMeterSignal, &receiver,
            [this] {
                const std::lock_guard<std::mutex> lock(mutex);
                events.append(QStringLiteral("reset"));
            },
            Qt::DirectConnection);
    }

    // Empties the event list while reading it, so the next call reports just the signals of the
    // blocks run in between. The levels stay, which keeps lastLevel usable after a take.
    QStringList takeEvents()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const QStringList taken = events;
        events.clear();
        return taken;
    }

    // NaN stands for no level signal so far. Range and tolerance checks on NaN are false, so a
    // test whose meter stayed mute fails instead of passing on a made-up 0.
    float lastLevel()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return levels.isEmpty() ? std::numeric_limits<float>::quiet_NaN() : levels.last();
    }

private:
    QObject receiver;
    // Guards events and levels, which the emitting thread writes and the test thread reads.
    std::mutex mutex;
    QStringList events;
    QList<float> levels;
};

// The chain with the compressor switched in and through its two fade blocks of silence, which
// also let the detector fall from its start at full scale to below its floor.
void switchIn(CompressorChain& chain)
{
    // With one silent block fewer, the first block of the calling test would carry the fade-in and
    // its levels would be wrong.
    chain.node->enable(true);
    const Channels silence = constantBlock(chain.channels, kBlockFrames, 0.0f);
    chain.run(silence);
    chain.run(silence);
}

// Takes an amplitude ratio, hence 20 and not 10: 0.5 gives -6.02 dB. A factor of 0 gives minus
// infinity and a negative one NaN, and both fail the tolerance checks.
float dB(double factor)
{
    return float(20.0 * std::log10(factor));
}

// Lets a data row pick the setter and getter a test uses, through setParameter and parameterValue.
// A new enumerator needs a case in both.
enum class Parameter {
    Attack,
    Release,
    Threshold,
    Makeup,
};

// The value has the unit of the setter it goes to: seconds for the two times, so 0.001 is 1 ms,
// and dB for threshold and make-up.
void setParameter(APCompressorNode* compressor, Parameter parameter, float value)
{
    switch (parameter) {
    case Parameter::Attack:
        compressor->setAttackTime(value);
        break;
    case Parameter::Release:
        compressor->setReleaseTime(value);
        break;
    case Parameter::Threshold:
        compressor->setTreshold(value);
        break;
    case Parameter::Makeup:
        compressor->setMakeupGain(value);
        break;
    }
}

float parameterValue(const APCompressorNode* compressor, Parameter parameter)
{
    switch (parameter) {
    case Parameter::Attack:
        return compressor->getAttackTime();
    case Parameter::Release:
        return compressor->getReleaseTime();
    case Parameter::Threshold:
        return compressor->getTreshold();
    case Parameter::Makeup:
        return compressor->getMakeupGain();
    }
    // Not reached by the four enumerators. NaN equals no stored value in the table, so a parameter
    // added without a case fails the comparison.
    return NAN;
}

} // namespace

// Has to stand outside the unnamed namespace, because it specialises a Qt template. Without it the
// Parameter column of damagedSettingKeepsTheOutputFinite would not compile.
Q_DECLARE_METATYPE(Parameter)

// The compressor on a real processing thread between a buffer source and a signal sink, with
// the station's settings: its log lines, detector, steady states against sox, the floor that
// keeps silence untouched, the meter signals and channel layouts.
class APCompressorNodeTest : public QObject
{
    Q_OBJECT

private slots:
    void connectionAppliesTheSettingsToTheSourceRate();
    void rmsDetectorCoefficientIsOneOverFortyEightMilliseconds();
    void peakModeDoesNotSmooth_data();
    void peakModeDoesNotSmooth();
    void settlesAtTheStaticCurve_data();
    void settlesAtTheStaticCurve();
    void damagedSettingKeepsTheOutputFinite_data();
    void damagedSettingKeepsTheOutputFinite();
    void silenceUnderTheFloorPassesBitIdentical();
    void makeupGainRampsAcrossTheNextBlock();
    void meterSignalsFollowTheEnableProtocol();
    void channelLayouts_data();
    void channelLayouts();
    void settersFromAnotherThreadWhileBlocksFlow();
};

void APCompressorNodeTest::connectionAppliesTheSettingsToTheSourceRate()
{
    // Created before the chain, because the first four expected lines are logged while the chain
    // is set up; the last three come from the setter calls below.
    RavixTest::LogCapture log;
    CompressorChain chain;
    QVERIFY(chain.isConnected);
    chain.node->setRatio(4.0f);
    chain.node->setMakeupGain(6.0f);
    chain.node->setDetectionMode(APCompressorNode::Peak);
    const QStringList expected = {
        QStringLiteral("Treshold set to -5 dB"),      QStringLiteral("Make-up gain set to 0 dB"),
        QStringLiteral("Attack time set to 1 ms"),    QStringLiteral("Release time set to 50 ms"),
        QStringLiteral("Ratio set to 1:4"),           QStringLiteral("Make-up gain set to 6 dB"),
        QStringLiteral("Detection mode set to 1"),
    };
    // Walks forward through the log: the search for a line starts just past the previous match, so
    // other lines may lie between, but a swapped pair is reported as missing.
    int from = 0;
    for (const QString& line : expected) {
        const int at = log.indexOf(line, from);
        QVERIFY2(at >= 0, qPrintable(line + QStringLiteral(" missing or out of order in:\n") + log.messages().join('\n')));
        QCOMPARE(log.levels().at(at), QtDebugMsg);
        from = at + 1;
    }
}

void APCompressorNodeTest::rmsDetectorCoefficientIsOneOverFortyEightMilliseconds()
{
    // One loud frame after the detector has fallen below its floor: the detector then holds
    // (1 - d) times that frame's mean square, and the meter reports its static reduction, from
    // which d follows.
    CompressorChain chain;
    QVERIFY(chain.isConnected);
    MeterLog meter(chain.node);
    switchIn(chain);
    // An amplitude of 1 would leave the detector at 0.0206, about -16.9 dB and under the
    // threshold, and the meter would show 0 with nothing to solve for.
    const float amplitude = 10.0f;
    Channels block = constantBlock(2, kBlockFrames, 0.0f);
    // Silence follows this frame, so the calculation relies on the block's level being the one at
    // the loud frame and not the one at the block's end.
    block[0][100] = amplitude;
    block[1][100] = amplitude;
    chain.run(block);

    // Works backwards from the meter, with the default ratio of 4. For d = exp(-1/48) = 0.97938
    // the mean square is 100 x 0.02062 = 2.062, or 3.14 dB, which is 8.14 dB over the threshold.
    // Three quarters of that is taken away, so the meter should read about -6.11 dB.
    const double level = double(meter.lastLevel());
    const double over = -level / (1.0 - 1.0 / 4.0);
    const double meanSquare = std::pow(10.0, (over + double(kThresholdDb)) / 10.0);
    const double coefficient = 1.0 - meanSquare / double(amplitude * amplitude);
    QVERIFY2(std::fabs(coefficient - std::exp(-1.0 / 48.0)) < 1e-4,
             qPrintable(QStringLiteral("detector coefficient %1 (level %2)").arg(coefficient).arg(level)));
}

void APCompressorNodeTest::peakModeDoesNotSmooth_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<float>("lowestLevel");
    QTest::addColumn<float>("highestLevel");

    // 10 dB over at ratio 4 is reduced by 10 x (1 - 1/4) = 7.5 dB.
    QTest::newRow("peak: the frame's own level") << int(APCompressorNode::Peak) << -7.51f << -7.49f;
    // One frame adds about 2 percent of its mean square of 3.16 to the detector: 0.065, or -11.9
    // dB, which is still under the threshold.
    QTest::newRow("RMS: one frame barely moves the detector") << int(APCompressorNode::RMS) << -1.0f << 0.0f;
}

void APCompressorNodeTest::peakModeDoesNotSmooth()
{
    QFETCH(int, mode);
    QFETCH(float, lowestLevel);
    QFETCH(float, highestLevel);

    CompressorChain chain;
    QVERIFY(chain.isConnected);
    chain.node->setDetectionMode(APCompressorNode::DetectionMode(mode));
    MeterLog meter(chain.node);
    switchIn(chain);
    Channels block = constantBlock(2, kBlockFrames, 0.0f);
    block[0][1200] = kTenDbOver;
    block[1][1200] = kTenDbOver;
    chain.run(block);
    const float level = meter.lastLevel();
    QVERIFY2(level >= lowestLevel && level <= highestLevel, qPrintable(QStringLiteral("level %1").arg(level)));
}

void APCompressorNodeTest::settlesAtTheStaticCurve_data()
{
    QTest::addColumn<float>("amplitude");
    QTest::addColumn<float>("ratio");
    QTest::addColumn<float>("makeupDb");
    // The reduction alone, without make-up, because the meter is compared with it. The output is
    // compared with the sum of the two.
    QTest::addColumn<float>("gainDb");

    QTest::newRow("10 dB over, ratio 4") << kTenDbOver << 4.0f << 0.0f << -7.5f;
    // A factor of sqrt(10) in amplitude is another 10 dB. The reduction is 20 x (1 - 1/2) = 10 dB,
    // and with the make-up the output falls by 7 dB.
    QTest::newRow("20 dB over, ratio 2, make-up +3 dB") << float(kTenDbOver * std::sqrt(10.0)) << 2.0f << 3.0f << -10.0f;
    QTest::newRow("below the threshold, make-up +3 dB") << 0.1f << 4.0f << 3.0f << 0.0f;
    QTest::newRow("ratio 1, make-up +6 dB") << kTenDbOver << 1.0f << 6.0f << 0.0f;
    // A damaged setting must not silence the station or boost it without bound.
    QTest::newRow("ratio 0 acts as 1") << kTenDbOver << 0.0f << 0.0f << 0.0f;
    // The ratio R enters the curve as 1 - 1/R: 0 would divide by zero, and -2 taken literally
    // would give 10 x 1.5 = 15 dB of reduction.
    QTest::newRow("negative ratio acts as 1") << kTenDbOver << -2.0f << 0.0f << 0.0f;
}

void APCompressorNodeTest::settlesAtTheStaticCurve()
{
    QFETCH(float, amplitude);
    QFETCH(float, ratio);
    QFETCH(float, makeupDb);
    QFETCH(float, gainDb);

    CompressorChain chain;
    QVERIFY(chain.isConnected);
    chain.node->setRatio(ratio);
    chain.node->setMakeupGain(makeupDb);
    MeterLog meter(chain.node);
    switchIn(chain);
    const Channels input = constantBlock(2, kBlockFrames, amplitude);
    QList<Channels> settled;
    for (int b = 0; b < kSettleBlocks; ++b) {
        const Channels out = chain.run(input);
        // Keeps the second half, ten blocks in which the gain stands still. The transient in the
        // earlier ones would pull the RMS that sox measures away from the settled level.
        if (b >= kSettleBlocks / 2) {
            settled.append(out);
        }
    }

    // No reduction has to read as exactly 0; the tolerance below would let a small residue pass.
    if (gainDb == 0.0f) {
        QCOMPARE(meter.lastLevel(), 0.0f);
    }
    QVERIFY2(std::fabs(meter.lastLevel() - gainDb) <= 0.05f, qPrintable(QStringLiteral("level %1").arg(meter.lastLevel())));
    const float expectedFactor = float(std::pow(10.0, double(gainDb + makeupDb) / 20.0));
    for (int c = 0; c < 2; ++c) {
        const float factor = settled.last()[size_t(c)][kBlockFrames - 1] / amplitude;
        QVERIFY2(std::fabs(dB(factor) - (gainDb + makeupDb)) <= 0.05f,
                 qPrintable(QStringLiteral("channel %1 scaled by %2, expected %3").arg(c).arg(factor).arg(expectedFactor)));
    }

    // sox reads the same change of level from the raw output, both scaled below full scale.
    QTemporaryDir folder;
    const QString inPath = folder.filePath(QStringLiteral("in.f32"));
    const QString outPath = folder.filePath(QStringLiteral("out.f32"));
    // The largest sample, 5.62 in the 20 dB row, becomes 0.70. Both files get the same factor, so
    // it drops out of the difference.
    const float scale = 0.125f;
    QVERIFY(writeRaw(inPath, QList<Channels>{input}, scale) && writeRaw(outPath, settled, scale));
    const QList<double> inLevels = soxLevels(QStringLiteral("RMS lev dB"), inPath, kSampleRate, 2);
    const QList<double> outLevels = soxLevels(QStringLiteral("RMS lev dB"), outPath, kSampleRate, 2);
    QCOMPARE(outLevels.size(), 2);
    QCOMPARE(inLevels.size(), 2);
    for (int c = 0; c < 2; ++c) {
        const double change = outLevels[c] - inLevels[c];
        QVERIFY2(std::fabs(change - double(gainDb + makeupDb)) <= 0.05,
                 qPrintable(QStringLiteral("sox: channel %1 changed by %2 dB").arg(c).arg(change)));
    }
}

void APCompressorNodeTest::damagedSettingKeepsTheOutputFinite_data()
{
    QTest::addColumn<Parameter>("parameter");
    QTest::addColumn<float>("value");
    // What the getter has to return afterwards. A finite value out of range is pulled to the
    // nearest limit, whereas NaN and Inf leave the previous value, here the default.
    QTest::addColumn<float>("stored");

    // A negative time gave a smoothing coefficient above 1: the gain grew until the output was
    // Inf or NaN, and stayed there after the time was set right again.
    QTest::newRow("negative attack acts as 0") << Parameter::Attack << -0.001f << 0.0f;
    QTest::newRow("negative release acts as 0") << Parameter::Release << -0.05f << 0.0f;
    QTest::newRow("NaN attack is refused") << Parameter::Attack << float(NAN) << 0.001f;
    QTest::newRow("Inf release is refused") << Parameter::Release << float(INFINITY) << 0.05f;
    QTest::newRow("NaN threshold is refused") << Parameter::Threshold << float(NAN) << kThresholdDb;
    QTest::newRow("NaN make-up is refused") << Parameter::Makeup << float(NAN) << 0.0f;
    QTest::newRow("+1e9 dB make-up stops at 12 dB") << Parameter::Makeup << 1e9f << 12.0f;
}

void APCompressorNodeTest::damagedSettingKeepsTheOutputFinite()
{
    QFETCH(Parameter, parameter);
    QFETCH(float, value);
    QFETCH(float, stored);

    CompressorChain chain;
    QVERIFY(chain.isConnected);
    RavixTest::LogCapture log;
    setParameter(chain.node, parameter, value);
    QCOMPARE(parameterValue(chain.node, parameter), stored);
    QVERIFY2(log.levels().contains(QtWarningMsg), qPrintable(log.messages().join('\n')));
    switchIn(chain);
    const Channels loud = constantBlock(2, kBlockFrames, kTenDbOver);
    for (int b = 0; b < kSettleBlocks; ++b) {
        QVERIFY2(isFiniteBlock(chain.run(loud)), qPrintable(QStringLiteral("block %1").arg(b)));
    }

    // The station's values again: the compressor settles on its static curve, 7.5 dB down.
    chain.node->setAttackTime(0.001f);
    chain.node->setReleaseTime(0.05f);
    chain.node->setTreshold(kThresholdDb);
    chain.node->setMakeupGain(0.0f);
    Channels out;
    for (int b = 0; b < kSettleBlocks; ++b) {
        // State inside the node that had been driven to Inf or NaN would show here, since correct
        // settings alone do not clear it.
        out = chain.run(loud);
        QVERIFY2(isFiniteBlock(out), qPrintable(QStringLiteral("block %1 after the repair").arg(b)));
    }
    const float change = dB(double(out[0][kBlockFrames - 1] / kTenDbOver));
    QVERIFY2(std::fabs(change + 7.5f) <= 0.05f, qPrintable(QStringLiteral("scaled by %1 dB").arg(change)));
}

void APCompressorNodeTest::silenceUnderTheFloorPassesBitIdentical()
{
    CompressorChain chain;
    QVERIFY(chain.isConnected);
    chain.node->setMakeupGain(6.0f);
    MeterLog meter(chain.node);
    switchIn(chain);
    chain.run(constantBlock(2, kBlockFrames, 0.0f));
    // Mean square 1e-14, under the floor: the make-up gain must not lift it.
    const Channels faint = constantBlock(2, kBlockFrames, 1e-7f);
    const Channels out = chain.run(faint);
    for (int c = 0; c < 2; ++c) {
        // Compares bits, not values, so even a zero that changed its sign would count.
        QVERIFY2(std::memcmp(out[size_t(c)].data(), faint[size_t(c)].data(), kBlockFrames * sizeof(float)) == 0,
                 qPrintable(QStringLiteral("channel %1 changed").arg(c)));
    }
    // Reductions are reported as 0 or below, so 1 is no point on the curve: it is the level sent
    // for a block under the floor.
    QCOMPARE(meter.lastLevel(), 1.0f);
}

void APCompressorNodeTest::makeupGainRampsAcrossTheNextBlock()
{
    CompressorChain chain;
    QVERIFY(chain.isConnected);
    switchIn(chain);
    // 0.1 is below the threshold, so the gain seen from here on is the make-up alone.
    const Channels quiet = constantBlock(2, kBlockFrames, 0.1f);
    for (int b = 0; b < 4; ++b) {
        chain.run(quiet);
    }
    chain.node->setMakeupGain(6.0f);
    const Channels ramp = chain.run(quiet);
    const Channels after = chain.run(quiet);
    const float target = float(std::pow(10.0, 6.0 / 20.0));
    for (int i = 0; i < kBlockFrames; i += 100) {
        // A straight line from 1 at frame 0 towards 1.995: half way through the block the gain is
        // 1.498 and the sample 0.1498. The division is by the frame count, not by one less, so the
        // last frame stops a step short and the following block opens at the target without a
        // jump.
        const float expected = 0.1f * (1.0f + float(i) * ((target - 1.0f) / float(kBlockFrames)));
        QVERIFY2(std::fabs(ramp[0][size_t(i)] - expected) < 1e-5f,
                 qPrintable(QStringLiteral("frame %1: %2, expected %3").arg(i).arg(ramp[0][size_t(i)]).arg(expected)));
    }
    QVERIFY(std::fabs(after[1][0] - 0.1f * target) < 1e-5f);
}

void APCompressorNodeTest::meterSignalsFollowTheEnableProtocol()
{
    CompressorChain chain;
    QVERIFY(chain.isConnected);
    MeterLog meter(chain.node);
    const Channels loud = constantBlock(2, kBlockFrames, kTenDbOver);

    chain.run(loud);
    QCOMPARE(meter.takeEvents(), QStringList());
    chain.node->enable(true);
    chain.run(loud); // the dry signal fades out
    QCOMPARE(meter.takeEvents(), QStringList());
    chain.run(loud); // the compressed signal fades in
    // The order matters: a reset after the level would wipe the first reading from a meter that
    // follows the signals.
    QCOMPARE(meter.takeEvents(), QStringList({QStringLiteral("reset"), QStringLiteral("level")}));
    chain.run(loud);
    QCOMPARE(meter.takeEvents(), QStringList{QStringLiteral("level")});

    chain.node->enable(false);
    chain.run(loud); // the compressed signal fades out
    QCOMPARE(meter.takeEvents(), QStringList{QStringLiteral("level")});
    chain.run(loud); // the dry signal fades in
    // The reset comes with the first dry block, so a meter does not hang at the last reduction.
    QCOMPARE(meter.takeEvents(), QStringList{QStringLiteral("reset")});
    const Channels out = chain.run(loud);
    QCOMPARE(meter.takeEvents(), QStringList());
    QCOMPARE(out, loud);
}

void APCompressorNodeTest::channelLayouts_data()
{
    QTest::addColumn<int>("channelCount");
    QTest::newRow("one channel, counted twice") << 1;
    QTest::newRow("three channels, the third untouched") << 3;
}

void APCompressorNodeTest::channelLayouts()
{
    QFETCH(int, channelCount);

    CompressorChain chain(channelCount);
    QVERIFY(chain.isConnected);
    // Ratio 1 first: the processed signal is the input, so the fade-in block shows the fade
    // alone, which a one-channel block must get once, not twice.
    chain.node->setRatio(1.0f);
    chain.node->enable(true);
    Channels input = constantBlock(channelCount, kBlockFrames, kTenDbOver);
    if (channelCount > 2) {
        // Differs from the other two channels, so counting it in the detector would show: a mean
        // over three channels would be 2.30 instead of 3.16, and the reduction 6.5 dB instead of
        // 7.5 dB.
        std::fill(input[2].begin(), input[2].end(), 0.75f);
    }
    chain.run(input);
    const Channels fadeIn = chain.run(input);
    // Frame 1200 is the middle of the fade: 1.778 x 0.5 = 0.889. A second fade over the same
    // buffer would make it 0.445.
    QVERIFY(std::fabs(fadeIn[0][1200] - kTenDbOver * 0.5f) < 1e-5f);

    // Then the compression: the detector sees channel 0 twice and settles as for two equal
    // channels.
    chain.node->setRatio(4.0f);
    Channels out;
    for (int b = 0; b < kSettleBlocks; ++b) {
        out = chain.run(input);
    }
    QCOMPARE(int(out.size()), channelCount);
    // If a lone channel were averaged with an empty second one, the mean square would halve, the
    // excess would drop to 7 dB and the reduction to 5.2 dB.
    QVERIFY2(std::fabs(dB(out[0][100] / kTenDbOver) + 7.5f) <= 0.05f, qPrintable(QString::number(out[0][100])));
    if (channelCount > 2) {
        QCOMPARE(out[1][100], out[0][100]);
        QCOMPARE(out[2], input[2]);
    }
}

void APCompressorNodeTest::settersFromAnotherThreadWhileBlocksFlow()
{
    CompressorChain chain;
    QVERIFY(chain.isConnected);
    switchIn(chain);
    // Every setter logs its line; kept out of the test's output.
    RavixTest::LogCapture log;
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread setter([&] {
        int k = 0;
        while (!stop.load()) {
            APCompressorNode* node = chain.node;
            node->setTreshold(-5.0f - float(k % 10));
            node->setRatio(2.0f + float(k % 4));
            node->setAttackTime(0.001f * float(1 + k % 5));
            node->setReleaseTime(0.05f * float(1 + k % 3));
            node->setMakeupGain(float(k % 7));
            node->setDetectionMode(k % 2 ? APCompressorNode::Peak : APCompressorNode::RMS);
            node->enable(k % 5 != 0);
            ++k;
            ++calls;
        }
    });
    std::mt19937 generator(7);
    // Collected here instead of asserted in the loop: a QVERIFY that returns while the setter
    // thread is still joinable would end the process through std::terminate.
    bool isFinite = true;
    // Blocks flow until the setter thread has made many calls among them, within a bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Ends at the first sample that is not finite, or once 40 blocks and 200 setter rounds are
    // done. The deadline covers a setter thread that hardly runs, which the check on calls then
    // reports.
    for (int b = 0; (b < 40 || calls.load() < 200) && isFinite && std::chrono::steady_clock::now() < deadline; ++b) {
        const Channels out = chain.run(noiseBlock(generator, 2, kBlockFrames, 1.5f));
        for (const std::vector<float>& channel : out) {
            for (float sample : channel) {
                isFinite = isFinite && std::isfinite(sample);
            }
        }
    }
    stop.store(true);
    setter.join();
    QVERIFY2(calls.load() >= 200, qPrintable(QStringLiteral("%1 setter calls").arg(calls.load())));
    QVERIFY2(isFinite, "a block left the compressor with a sample that is not finite");
}

RAVIX_TEST_GUILESS_MAIN(APCompressorNodeTest)
#include "APCompressorNodeTest.moc"
