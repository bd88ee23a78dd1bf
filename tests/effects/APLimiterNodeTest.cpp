#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "EffectChain.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "SoxStats.h"
#include "audio/effects/APLimiterNode.h"

using namespace EffectTest;

namespace {

using LimiterChain = NodeChain<APLimiterNode>;

// The station's stored settings, applied after connection as the station engine does.
constexpr float kAttackSeconds = 0.0001f;
constexpr float kReleaseSeconds = 0.01f;
constexpr float kCeilingDb = -0.1f;
// -0.1 dB as a factor (0.9885531), and how far above it a sample may lie through rounding
// alone.
const float kCeiling = float(std::pow(10.0, -0.1 / 20.0));
constexpr float kRounding = 1e-6f;
// ceil(0.0001 s × 48000 Hz) + 1 samples.
constexpr int kDelayFrames = 6;

void applyStoredSettings(APLimiterNode* limiter, float preGainDb = 0.0f)
{
    limiter->setAttackTime(kAttackSeconds);
    limiter->setReleaseTime(kReleaseSeconds);
    limiter->setCeiling(kCeilingDb);
    limiter->setPreGain(preGainDb);
}

// Input made in code: a stream of blocks, each continuing the last.
enum class Shape {
    Sine,
    Square,
    SingleSample,
    Noise,
};

Channels shapeBlock(Shape shape, int channelCount, int frameCount, long firstFrame, int sampleRate = kSampleRate)
{
    if (shape == Shape::Sine) {
        return sineBlock(channelCount, frameCount, 1000.0, sampleRate, 1.0f, firstFrame);
    }
    if (shape == Shape::Noise) {
        std::mt19937 generator{static_cast<std::mt19937::result_type>(firstFrame)};
        return noiseBlock(generator, channelCount, frameCount, 1.0f);
    }
    Channels block = constantBlock(channelCount, frameCount, 0.0f);
    for (int f = 0; f < frameCount; ++f) {
        const long frame = firstFrame + f;
        float sample = 0.0f;
        if (shape == Shape::Square) {
            // 1 kHz at 48 kHz: 24 samples up, 24 down.
            sample = (frame / 24) % 2 == 0 ? 1.0f : -1.0f;
        } else if (frame == 3 * long(frameCount) + 1000) {
            sample = 1.0f;
        }
        for (std::vector<float>& channel : block) {
            channel[size_t(f)] = sample;
        }
    }
    return block;
}

float largestMagnitude(const Channels& block)
{
    float largest = 0.0f;
    for (const std::vector<float>& channel : block) {
        for (float sample : channel) {
            largest = std::max(largest, std::fabs(sample));
        }
    }
    return largest;
}

// The frames of a block that runs on from `previous`, as one stream.
std::vector<float> joined(const std::vector<float>& previous, const std::vector<float>& next)
{
    std::vector<float> stream = previous;
    stream.insert(stream.end(), next.begin(), next.end());
    return stream;
}

enum class Parameter {
    PreGain,
    Ceiling,
    Attack,
    Release,
};

void setParameter(APLimiterNode* limiter, Parameter parameter, float value)
{
    switch (parameter) {
    case Parameter::PreGain:
        limiter->setPreGain(value);
        break;
    case Parameter::Ceiling:
        limiter->setCeiling(value);
        break;
    case Parameter::Attack:
        limiter->setAttackTime(value);
        break;
    case Parameter::Release:
        limiter->setReleaseTime(value);
        break;
    }
}

float parameterValue(const APLimiterNode* limiter, Parameter parameter)
{
    switch (parameter) {
    case Parameter::PreGain:
        return limiter->getPreGain();
    case Parameter::Ceiling:
        return limiter->getCeiling();
    case Parameter::Attack:
        return limiter->getAttackTime();
    case Parameter::Release:
        return limiter->getReleaseTime();
    }
    return NAN;
}

} // namespace

Q_DECLARE_METATYPE(Shape)
Q_DECLARE_METATYPE(Parameter)

// The look-ahead limiter on a real processing thread between a buffer source and a signal
// sink, with the station's stored settings: its ceiling on hard inputs, the shape of its gain,
// the delay, the warm-up around enable and attack changes, ramps, layouts and low rates.
class APLimiterNodeTest : public QObject
{
    Q_OBJECT

private slots:
    void constructorLogsCeilingAndPreGain();
    void outputStaysUnderTheCeiling_data();
    void outputStaysUnderTheCeiling();
    void gainFallsHoldsForTheWindowThenRises();
    void quietSignalIsOnlyDelayed();
    void enableFadesOutWarmsUpAndFadesIn();
    void attackChangeWhileActiveFadesAndWarmsUpAgain();
    void attackChangeWhileBypassedResizesAtOnce();
    void preGainAndCeilingRampAcrossTheNextBlock();
    void shorterWindowDropsTheSliceItNoLongerReaches();
    void channelLayouts_data();
    void channelLayouts();
    void lowRateAndResetBeforeConnection();
    void settersFromAnotherThreadWhileBlocksFlow();
    void damagedSettingKeepsTheOutputUnderTheCeiling_data();
    void damagedSettingKeepsTheOutputUnderTheCeiling();
};

void APLimiterNodeTest::constructorLogsCeilingAndPreGain()
{
    RavixTest::LogCapture log;
    auto limiter = std::make_unique<APLimiterNode>();
    QCOMPARE(log.messages(), QStringList({QStringLiteral("New APLimiterNode"), QStringLiteral("Ceiling set to -3 dB"),
                                          QStringLiteral("Pre-gain set to 0 dB")}));
    QCOMPARE(log.levels(), QList<QtMsgType>({QtDebugMsg, QtDebugMsg, QtDebugMsg}));
    log.clear();
    applyStoredSettings(limiter.get(), 12.0f);
    QCOMPARE(log.messages(),
             QStringList({QStringLiteral("Attack time set to 0.1 ms"), QStringLiteral("Release time set to 10 ms"),
                          QStringLiteral("Ceiling set to -0.1 dB"), QStringLiteral("Pre-gain set to 12 dB")}));
    limiter.reset();
    QCOMPARE(log.messages().last(), QStringLiteral("Delete APLimiterNode"));
}

void APLimiterNodeTest::outputStaysUnderTheCeiling_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<float>("preGainDb");

    // Driven 12 dB into the ceiling, the limiter as first designed let about 1.0135 through.
    QTest::newRow("1 kHz sine, +12 dB pre-gain") << Shape::Sine << 12.0f;
    QTest::newRow("1 kHz sine, +3 dB pre-gain") << Shape::Sine << 3.0f;
    QTest::newRow("1 kHz full-scale square") << Shape::Square << 0.0f;
    QTest::newRow("one full-scale sample in silence") << Shape::SingleSample << 0.0f;
    // Peaks of every size in quick succession, each channel its own.
    QTest::newRow("white noise, +12 dB pre-gain") << Shape::Noise << 12.0f;
    QTest::newRow("white noise, +1 dB pre-gain") << Shape::Noise << 1.0f;
}

void APLimiterNodeTest::outputStaysUnderTheCeiling()
{
    QFETCH(Shape, shape);
    QFETCH(float, preGainDb);

    LimiterChain chain;
    QVERIFY(chain.isConnected);
    applyStoredSettings(chain.node, preGainDb);
    chain.node->enable(true);
    QList<Channels> limited;
    for (int b = 0; b < 12; ++b) {
        const Channels out = chain.run(shapeBlock(shape, 2, kBlockFrames, long(b) * kBlockFrames));
        // The dry signal fades out, one block is silent while the delay fills, then the
        // limited signal fades in.
        if (b >= 2) {
            limited.append(out);
        }
    }
    float peak = 0.0f;
    for (int b = 0; b < limited.size(); ++b) {
        const float blockPeak = largestMagnitude(limited[b]);
        QVERIFY2(blockPeak <= kCeiling + kRounding,
                 qPrintable(QStringLiteral("block %1 reaches %2").arg(b + 2).arg(double(blockPeak), 0, 'g', 9)));
        peak = std::max(peak, blockPeak);
    }
    // Limited to the ceiling, not below it.
    QVERIFY2(peak >= kCeiling - 0.001f, qPrintable(QStringLiteral("the peaks were pushed down to %1").arg(peak)));

    // sox finds the same peak in the raw output.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("limited.f32"));
    QVERIFY(writeRaw(path, limited));
    const QList<double> peaks = soxLevels(QStringLiteral("Pk lev dB"), path, kSampleRate, 2);
    QCOMPARE(peaks.size(), 2);
    for (double channelPeak : peaks) {
        QVERIFY2(channelPeak <= double(kCeilingDb) + 0.005, qPrintable(QStringLiteral("sox: peak %1 dB").arg(channelPeak)));
    }
}

void APLimiterNodeTest::gainFallsHoldsForTheWindowThenRises()
{
    // A faint carrier shows the gain at every frame; one sample of 4.0 asks for a gain of
    // ceiling / 4.
    LimiterChain chain;
    QVERIFY(chain.isConnected);
    applyStoredSettings(chain.node);
    QSignalSpy levels(chain.node, &APLimiterNode::newLimiterLevelAvailableSignal);
    chain.node->enable(true);
    const float carrier = 0.01f;
    const Channels faint = constantBlock(2, kBlockFrames, carrier);
    for (int b = 0; b < 4; ++b) {
        chain.run(faint);
    }
    QCOMPARE(levels.last().at(0).toFloat(), 0.0f);

    const int spikeFrame = 200;
    const float spike = 4.0f;
    Channels spiked = faint;
    spiked[1][spikeFrame] = spike;
    const Channels first = chain.run(spiked);
    const float peakGain = kCeiling / spike;
    QVERIFY2(std::fabs(levels.last().at(0).toFloat() - 20.0f * std::log10(peakGain)) < 0.01f,
             qPrintable(QStringLiteral("level %1").arg(levels.last().at(0).toFloat())));
    const Channels second = chain.run(faint);

    // The spike leaves the delay on the ceiling; every other frame carries the faint input.
    const std::vector<float> out = joined(first[1], second[1]);
    const size_t spikeOut = size_t(spikeFrame + kDelayFrames);
    QVERIFY(out[spikeOut] <= kCeiling + kRounding && out[spikeOut] > kCeiling - 1e-5f);
    std::vector<float> gain(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        gain[i] = out[i] / (i == spikeOut ? spike : carrier);
    }
    const float lowest = *std::min_element(gain.begin(), gain.end());
    QVERIFY2(std::fabs(lowest - peakGain) < 1e-5f, qPrintable(QStringLiteral("lowest gain %1").arg(lowest)));

    // Falls over the look-ahead: untouched until the spike is seen, at the lowest gain by the
    // time it leaves the delay.
    const size_t seen = size_t(spikeFrame);
    QVERIFY(gain[seen - 1] > 0.9999f);
    const size_t bottom = seen + kDelayFrames - 1;
    for (size_t i = seen; i < bottom; ++i) {
        QVERIFY2(gain[i + 1] <= gain[i], qPrintable(QStringLiteral("gain rises at frame %1").arg(i + 1)));
    }
    QVERIFY(std::fabs(gain[bottom] - peakGain) < 1e-5f);

    // Holds for the window (966 samples, kept in 1 ms slices, so up to one slice less).
    size_t held = bottom;
    while (held < gain.size() && std::fabs(gain[held] - peakGain) < 1e-5f) {
        ++held;
    }
    const size_t holdFrames = held - bottom;
    QVERIFY2(holdFrames >= 966 - 48 && holdFrames <= 966, qPrintable(QStringLiteral("held for %1 frames").arg(holdFrames)));

    // Then rises along the 10 ms release, in steps of the 1 ms slices that expire one by one.
    int steps = 0;
    for (size_t i = held + 1; i < gain.size() && gain[i] < 0.99999f; ++i) {
        QVERIFY2(gain[i] >= gain[i - 1], qPrintable(QStringLiteral("gain falls again at frame %1").arg(i)));
        steps += gain[i] != gain[i - 1];
    }
    QVERIFY2(steps >= 8 && steps <= 13, qPrintable(QStringLiteral("%1 steps").arg(steps)));
    QVERIFY(gain.back() > 0.99999f);
    const size_t risen = size_t(std::find_if(gain.begin() + long(held), gain.end(), [](float g) { return g > 0.99999f; })
                                - gain.begin());
    QVERIFY2(risen - held <= 480 + 48, qPrintable(QStringLiteral("release took %1 frames").arg(risen - held)));
}

void APLimiterNodeTest::quietSignalIsOnlyDelayed()
{
    LimiterChain chain;
    QVERIFY(chain.isConnected);
    applyStoredSettings(chain.node);
    QSignalSpy levels(chain.node, &APLimiterNode::newLimiterLevelAvailableSignal);
    chain.node->enable(true);
    std::mt19937 generator(3);
    Channels previousIn = noiseBlock(generator, 2, kBlockFrames, 0.95f);
    for (int b = 0; b < 3; ++b) {
        chain.run(previousIn);
        previousIn = noiseBlock(generator, 2, kBlockFrames, 0.95f);
    }
    chain.run(previousIn);
    for (int b = 0; b < 3; ++b) {
        const Channels in = noiseBlock(generator, 2, kBlockFrames, 0.95f);
        const Channels out = chain.run(in);
        for (int c = 0; c < 2; ++c) {
            const std::vector<float> stream = joined(previousIn[size_t(c)], in[size_t(c)]);
            for (int i = 0; i < kBlockFrames; ++i) {
                if (out[size_t(c)][size_t(i)] != stream[size_t(kBlockFrames + i - kDelayFrames)]) {
                    QFAIL(qPrintable(QStringLiteral("channel %1, frame %2 is not the input 6 samples earlier").arg(c).arg(i)));
                }
            }
        }
        QCOMPARE(levels.last().at(0).toFloat(), 0.0f);
        previousIn = in;
    }
}

void APLimiterNodeTest::enableFadesOutWarmsUpAndFadesIn()
{
    LimiterChain chain;
    QVERIFY(chain.isConnected);
    applyStoredSettings(chain.node);
    QSignalSpy resets(chain.node, &APLimiterNode::resetMeterSignal);
    const Channels half = constantBlock(2, kBlockFrames, 0.5f);
    QCOMPARE(chain.run(half), half);

    chain.node->enable(true);
    const Channels fadeOut = chain.run(half);
    const Channels warmUp = chain.run(half);
    const Channels fadeIn = chain.run(half);
    const Channels full = chain.run(half);
    QCOMPARE(resets.count(), 1);
    for (int i = 0; i < kBlockFrames; i += 60) {
        const float step = float(i) / float(kBlockFrames);
        QVERIFY(std::fabs(fadeOut[0][size_t(i)] - 0.5f * (1.0f - step)) < 1e-6f);
        QCOMPARE(warmUp[1][size_t(i)], 0.0f);
        QVERIFY(std::fabs(fadeIn[0][size_t(i)] - 0.5f * step) < 1e-6f);
    }
    QCOMPARE(fadeIn[1][kBlockFrames - 1], 0.5f);
    QCOMPARE(full, half);
}

void APLimiterNodeTest::attackChangeWhileActiveFadesAndWarmsUpAgain()
{
    LimiterChain chain;
    QVERIFY(chain.isConnected);
    applyStoredSettings(chain.node);
    chain.node->enable(true);
    const Channels half = constantBlock(2, kBlockFrames, 0.5f);
    for (int b = 0; b < 4; ++b) {
        chain.run(half);
    }

    // 0.4 ms: ceil(19.2) + 1 = 21 samples of delay.
    chain.node->setAttackTime(0.0004f);
    const Channels fadeOut = chain.run(half);
    QVERIFY(std::fabs(fadeOut[0][1200] - 0.25f) < 1e-6f);
    QCOMPARE(fadeOut[0][kBlockFrames - 1], 0.0f);
    QCOMPARE(chain.run(half)[0], std::vector<float>(kBlockFrames, 0.0f));
    const Channels fadeIn = chain.run(half);
    QVERIFY(std::fabs(fadeIn[1][1200] - 0.25f) < 1e-6f);

    // Running again, with the new delay.
    std::mt19937 generator(5);
    const Channels previousIn = noiseBlock(generator, 2, kBlockFrames, 0.5f);
    chain.run(previousIn);
    const Channels in = noiseBlock(generator, 2, kBlockFrames, 0.5f);
    const Channels out = chain.run(in);
    const std::vector<float> stream = joined(previousIn[0], in[0]);
    for (int i = 0; i < kBlockFrames; i += 7) {
        QCOMPARE(out[0][size_t(i)], stream[size_t(kBlockFrames + i - 21)]);
    }
}

void APLimiterNodeTest::attackChangeWhileBypassedResizesAtOnce()
{
    LimiterChain chain;
    QVERIFY(chain.isConnected);
    applyStoredSettings(chain.node);
    chain.node->setAttackTime(0.0009f);
    chain.node->enable(true);
    std::mt19937 generator(9);
    Channels previousIn;
    Channels out;
    Channels in;
    for (int b = 0; b < 5; ++b) {
        previousIn = in;
        in = noiseBlock(generator, 2, kBlockFrames, 0.5f);
        out = chain.run(in);
    }
    // 0.9 ms: ceil(43.2) + 1 = 45 samples of delay.
    const std::vector<float> stream = joined(previousIn[1], in[1]);
    for (int i = 0; i < kBlockFrames; i += 7) {
        QCOMPARE(out[1][size_t(i)], stream[size_t(kBlockFrames + i - 45)]);
    }
}

void APLimiterNodeTest::preGainAndCeilingRampAcrossTheNextBlock()
{
    LimiterChain chain;
    QVERIFY(chain.isConnected);
    applyStoredSettings(chain.node);
    chain.node->enable(true);
    const Channels quarter = constantBlock(2, kBlockFrames, 0.25f);
    for (int b = 0; b < 4; ++b) {
        chain.run(quarter);
    }

    // +6 dB: the input side ramps from 1 to 2 across the block, and the output shows it
    // 6 samples later.
    chain.node->setPreGain(6.0f);
    const Channels rising = chain.run(quarter);
    const float target = float(std::pow(10.0, 6.0 / 20.0));
    for (int i = kDelayFrames; i < kBlockFrames; i += 50) {
        const int inputFrame = i - kDelayFrames;
        const float expected = 0.25f * (1.0f + float(inputFrame) * ((target - 1.0f) / float(kBlockFrames)));
        QVERIFY2(std::fabs(rising[0][size_t(i)] - expected) < 1e-5f,
                 qPrintable(QStringLiteral("frame %1: %2, expected %3").arg(i).arg(rising[0][size_t(i)]).arg(expected)));
    }
    QVERIFY(std::fabs(chain.run(quarter)[0][100] - 0.25f * target) < 1e-5f);

    // A ceiling 12 dB lower: still unlimited early in the next block, held at the new ceiling
    // after it.
    chain.node->setCeiling(-12.0f);
    const Channels falling = chain.run(quarter);
    QVERIFY(std::fabs(falling[1][200] - 0.25f * target) < 1e-5f);
    QVERIFY(falling[1][kBlockFrames - 1] < 0.25f * target - 0.1f);
    // The ramp's last frames stop one step short of the new ceiling, and their samples leave
    // the delay at the start of the next block.
    const float newCeiling = float(std::pow(10.0, -12.0 / 20.0));
    chain.run(quarter);
    const Channels after = chain.run(quarter);
    QVERIFY2(largestMagnitude(after) <= newCeiling + kRounding, qPrintable(QString::number(largestMagnitude(after))));
    QVERIFY(largestMagnitude(after) > newCeiling - 1e-5f);
}

void APLimiterNodeTest::shorterWindowDropsTheSliceItNoLongerReaches()
{
    // 2 ms of attack: a window of 22 slices and part of a 23rd, all of them reached. 0.97 ms:
    // 1008 samples, exactly 21 slices, but 22 entries are kept, and the 22nd still holds what
    // the longer window left in it.
    LimiterChain chain;
    QVERIFY(chain.isConnected);
    chain.node->setAttackTime(0.002f);
    chain.node->setReleaseTime(kReleaseSeconds);
    chain.node->setCeiling(kCeilingDb);
    chain.node->enable(true);
    const Channels loud = constantBlock(2, kBlockFrames, 1.5f);
    for (int b = 0; b < 5; ++b) {
        chain.run(loud);
    }
    // The change takes effect at the end of the next block, which is still loud to its end.
    chain.node->setAttackTime(0.00097f);
    chain.run(loud);
    const Channels half = constantBlock(2, kBlockFrames, 0.5f);
    Channels out;
    for (int b = 0; b < 6; ++b) {
        out = chain.run(half);
    }
    // Symptom: the gain stayed at ceiling / 1.5 for good.
    QVERIFY2(out[0][kBlockFrames - 1] == 0.5f && out[1][0] == 0.5f,
             qPrintable(QStringLiteral("a quiet signal still comes out at %1").arg(out[0][kBlockFrames - 1])));
}

void APLimiterNodeTest::channelLayouts_data()
{
    QTest::addColumn<int>("channelCount");
    QTest::newRow("one channel") << 1;
    QTest::newRow("three channels, the third untouched and not delayed") << 3;
}

void APLimiterNodeTest::channelLayouts()
{
    QFETCH(int, channelCount);

    LimiterChain chain(channelCount);
    QVERIFY(chain.isConnected);
    applyStoredSettings(chain.node);
    chain.node->enable(true);
    std::mt19937 generator(11);
    Channels previousIn;
    Channels in;
    Channels out;
    for (int b = 0; b < 5; ++b) {
        previousIn = in;
        in = noiseBlock(generator, channelCount, kBlockFrames, 0.5f);
        out = chain.run(in);
    }
    QCOMPARE(int(out.size()), channelCount);
    const std::vector<float> stream = joined(previousIn[0], in[0]);
    for (int i = 0; i < kBlockFrames; i += 5) {
        QCOMPARE(out[0][size_t(i)], stream[size_t(kBlockFrames + i - kDelayFrames)]);
    }
    if (channelCount > 2) {
        const std::vector<float> second = joined(previousIn[1], in[1]);
        QCOMPARE(out[1][100], second[size_t(kBlockFrames + 100 - kDelayFrames)]);
        QCOMPARE(out[2], in[2]);
    }

    // Limited on channel 0 as well.
    Channels loud = constantBlock(channelCount, kBlockFrames, 1.5f);
    chain.run(loud);
    out = chain.run(loud);
    QVERIFY(std::fabs(out[0][1000] - kCeiling) < 1e-5f);
}

void APLimiterNodeTest::lowRateAndResetBeforeConnection()
{
    // At 800 Hz a millisecond holds no whole sample; before a connection the rate is 0.
    const int rate = 800;
    LimiterChain chain(2, rate, 2, [](APLimiterNode* unconnected) {
        unconnected->reset();
        unconnected->setAttackTime(kAttackSeconds);
    });
    QVERIFY(chain.isConnected);
    applyStoredSettings(chain.node);
    chain.node->enable(true);
    const int frames = chain.frameCount();
    QCOMPARE(frames, 40);
    float peak = 0.0f;
    for (int b = 0; b < 20; ++b) {
        const Channels out = chain.run(sineBlock(2, frames, 100.0, rate, 2.0f, long(b) * frames));
        if (b >= 2) {
            for (const std::vector<float>& channel : out) {
                for (float sample : channel) {
                    QVERIFY(std::isfinite(sample));
                }
            }
            peak = std::max(peak, largestMagnitude(out));
        }
    }
    QVERIFY2(peak <= kCeiling + kRounding && peak > 0.9f, qPrintable(QString::number(peak)));
}

void APLimiterNodeTest::settersFromAnotherThreadWhileBlocksFlow()
{
    LimiterChain chain;
    QVERIFY(chain.isConnected);
    applyStoredSettings(chain.node);
    chain.node->enable(true);
    // Every setter logs its line; kept out of the test's output.
    RavixTest::LogCapture log;
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread setter([&] {
        int k = 0;
        while (!stop.load()) {
            APLimiterNode* node = chain.node;
            node->setPreGain(float(k % 12));
            node->setCeiling(-0.1f - float(k % 6));
            node->setReleaseTime(0.01f * float(1 + k % 4));
            if (k % 50 == 0) {
                node->setAttackTime(kAttackSeconds * float(1 + k % 3));
            }
            ++k;
            ++calls;
        }
    });
    std::mt19937 generator(13);
    bool isFinite = true;
    // Blocks flow until the setter thread has made many calls among them, within a bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int b = 0; (b < 40 || calls.load() < 200) && isFinite && std::chrono::steady_clock::now() < deadline; ++b) {
        const Channels out = chain.run(noiseBlock(generator, 2, kBlockFrames, 1.5f));
        for (const std::vector<float>& channel : out) {
            for (float sample : channel) {
                isFinite = isFinite && std::isfinite(sample) && std::fabs(sample) <= 8.0f;
            }
        }
    }
    stop.store(true);
    setter.join();
    QVERIFY2(calls.load() >= 200, qPrintable(QStringLiteral("%1 setter calls").arg(calls.load())));
    QVERIFY2(isFinite, "a block left the limiter with a sample out of range");
}

void APLimiterNodeTest::damagedSettingKeepsTheOutputUnderTheCeiling_data()
{
    QTest::addColumn<Parameter>("parameter");
    QTest::addColumn<float>("value");
    QTest::addColumn<float>("stored");

    // From a damaged settings file: a NaN or huge pre-gain made the output NaN, a NaN ceiling
    // switched limiting off, and 20000 s of attack sized a look-ahead of gigabytes.
    QTest::newRow("NaN pre-gain is refused") << Parameter::PreGain << float(NAN) << 0.0f;
    QTest::newRow("+1e9 dB pre-gain stops at 12 dB") << Parameter::PreGain << 1e9f << 12.0f;
    QTest::newRow("NaN ceiling is refused") << Parameter::Ceiling << float(NAN) << kCeilingDb;
    QTest::newRow("+1e9 dB ceiling stops at 0 dB") << Parameter::Ceiling << 1e9f << 0.0f;
    QTest::newRow("20000 s attack stops at 100 ms") << Parameter::Attack << 20000.0f << 0.1f;
    QTest::newRow("NaN attack is refused") << Parameter::Attack << float(NAN) << kAttackSeconds;
    QTest::newRow("NaN release is refused") << Parameter::Release << float(NAN) << kReleaseSeconds;
    QTest::newRow("negative release stops at 1 ms") << Parameter::Release << -1.0f << 0.001f;
}

void APLimiterNodeTest::damagedSettingKeepsTheOutputUnderTheCeiling()
{
    QFETCH(Parameter, parameter);
    QFETCH(float, value);
    QFETCH(float, stored);

    LimiterChain chain;
    QVERIFY(chain.isConnected);
    applyStoredSettings(chain.node);
    RavixTest::LogCapture log;
    setParameter(chain.node, parameter, value);
    QCOMPARE(parameterValue(chain.node, parameter), stored);
    QVERIFY2(log.levels().contains(QtWarningMsg), qPrintable(log.messages().join('\n')));
    chain.node->enable(true);
    const float ceiling = float(std::pow(10.0, double(chain.node->getCeiling()) / 20.0));
    long frame = 0;
    // The first block is the dry signal fading out, and the first after the repair ramps from
    // the old ceiling to the new one.
    for (int b = 0; b < 8; ++b, frame += kBlockFrames) {
        const Channels out = chain.run(shapeBlock(Shape::Square, 2, kBlockFrames, frame));
        QVERIFY2(isFiniteBlock(out), qPrintable(QStringLiteral("block %1").arg(b)));
        QVERIFY2(b == 0 || largestMagnitude(out) <= ceiling + kRounding,
                 qPrintable(QStringLiteral("block %1 peaks at %2").arg(b).arg(largestMagnitude(out))));
    }

    applyStoredSettings(chain.node);
    for (int b = 0; b < 8; ++b, frame += kBlockFrames) {
        const Channels out = chain.run(shapeBlock(Shape::Square, 2, kBlockFrames, frame));
        QVERIFY2(isFiniteBlock(out), qPrintable(QStringLiteral("block %1 after the repair").arg(b)));
        QVERIFY2(b == 0 || largestMagnitude(out) <= kCeiling + kRounding,
                 qPrintable(QStringLiteral("block %1 after the repair peaks at %2").arg(b).arg(largestMagnitude(out))));
    }
}

RAVIX_TEST_GUILESS_MAIN(APLimiterNodeTest)
#include "APLimiterNodeTest.moc"
