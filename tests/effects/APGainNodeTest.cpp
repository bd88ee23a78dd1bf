/*
 * Checks the gain node by running blocks through an effect chain and comparing the output samples
 * with values worked out by hand. A setter call takes effect at the next block, so the tests set,
 * run one block to see the ramp, then run another to see the settled gain. Constant blocks of 1.0
 * make the output equal to the gain itself, while seeded noise is used where the bits must come
 * through unchanged. The last test gives up this lockstep: one thread sets, another feeds blocks,
 * and a watcher on the sink measures the steps between samples.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include <QtTest>

#include "EffectChain.h"
#include "RavixTest.h"

using namespace EffectTest;

namespace {

// Picks the setter that the threaded test hammers, one data row for each value.
enum class Toggled {
    Gain,
    Mute,
};

// Compares bytes, not values, so 0.0 and -0.0 count as different. The sizes are checked first
// because memcmp reads the same length from both buffers.
bool isBitIdentical(const Channels& a, const Channels& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size() || std::memcmp(a[c].data(), b[c].data(), a[c].size() * sizeof(float)) != 0) {
            return false;
        }
    }
    return true;
}

// The largest distance of channel 0 from expected(i) over the block.
template<typename Expected>
float largestError(const Channels& block, Expected expected)
{
    float largest = 0.0f;
    for (size_t i = 0; i < block[0].size(); ++i) {
        largest = std::max(largest, std::fabs(block[0][i] - expected(int(i))));
    }
    return largest;
}

} // namespace

// Lets the enum travel through QTest's addColumn and QFETCH. It has to stand at global scope,
// before the first use as a column type.
Q_DECLARE_METATYPE(Toggled)

// The channel fader in the station's effect chain: unity untouched, every change a straight
// line over one block, mutes included, even with a setter thread hammering it.
class APGainNodeTest : public QObject
{
    Q_OBJECT

private slots:
    void zeroDecibelsLeavesTheBlockBitIdentical();
    void muteAndUnmuteFadeOverOneBlock();
    void returnToUnityRampsThenLeavesTheBlockAlone();
    void gainAndMuteInOneBlockMultiply();
    void skippedRampHoldsFromTheFirstFrame();
    void everyChannelIsScaled();
    void settersStoreTheFactorAndTheDecibels();
    void fastSetterNeverStepsMoreThanOneRampStep_data();
    void fastSetterNeverStepsMoreThanOneRampStep();
};

void APGainNodeTest::zeroDecibelsLeavesTheBlockBitIdentical()
{
    EffectChain chain;
    QVERIFY(chain.isConnected);
    chain.gain->setLogGain(0.0);
    chain.gain->setMuteState(false);
    std::mt19937 generator(3);
    for (int b = 0; b < 3; ++b) {
        const Channels block = noiseBlock(generator, 2, kBlockFrames, 1.0f);
        QVERIFY2(isBitIdentical(chain.run(block), block), qPrintable(QStringLiteral("block %1").arg(b)));
    }
}

void APGainNodeTest::muteAndUnmuteFadeOverOneBlock()
{
    EffectChain chain;
    QVERIFY(chain.isConnected);
    const Channels ones = constantBlock(2, kBlockFrames, 1.0f);
    const float n = float(kBlockFrames);

    chain.gain->setMuteState(true);
    const Channels falling = chain.run(ones);
    QCOMPARE(falling[0][0], 1.0f);
    // The line stops one step short of its target: the last frame is still at 1/n, and exact
    // silence starts with the next block.
    QVERIFY(std::fabs(falling[1][kBlockFrames - 1] - 1.0f / n) < 1e-6f);
    QVERIFY(largestError(falling, [n](int i) { return 1.0f - float(i) / n; }) < 1e-6f);
    QCOMPARE(chain.run(ones), constantBlock(2, kBlockFrames, 0.0f));

    // The mended case: an unmute at 0 dB rises from silence instead of jumping.
    chain.gain->setMuteState(false);
    const Channels rising = chain.run(ones);
    QCOMPARE(rising[0][0], 0.0f);
    QVERIFY(largestError(rising, [n](int i) { return float(i) / n; }) < 1e-6f);
    // The fade must end at exactly 1.0; a gain that was off by rounding would change bits here.
    QVERIFY(isBitIdentical(chain.run(ones), ones));
}

void APGainNodeTest::returnToUnityRampsThenLeavesTheBlockAlone()
{
    EffectChain chain;
    QVERIFY(chain.isConnected);
    const Channels ones = constantBlock(2, kBlockFrames, 1.0f);
    const float n = float(kBlockFrames);
    chain.gain->setLinearGain(0.5);
    // This output is dropped: it holds the ramp from 1.0 to 0.5, and only the next block is
    // steady.
    chain.run(ones);
    QCOMPARE(chain.run(ones), constantBlock(2, kBlockFrames, 0.5f));

    // A jump from 0.5 straight to 1.0 would click; it is a one-block line instead.
    chain.gain->setLinearGain(1.0);
    const Channels ramp = chain.run(ones);
    QCOMPARE(ramp[0][0], 0.5f);
    QVERIFY(largestError(ramp, [n](int i) { return 0.5f + float(i) * (0.5f / n); }) < 1e-6f);
    std::mt19937 generator(5);
    const Channels noise = noiseBlock(generator, 2, kBlockFrames, 1.0f);
    QVERIFY(isBitIdentical(chain.run(noise), noise));

    chain.gain->setLinearGain(0.8);
    const Channels down = chain.run(ones);
    QCOMPARE(down[1][0], 1.0f);
    QVERIFY(largestError(down, [n](int i) { return 1.0f + float(i) * (-0.2f / n); }) < 1e-6f);
    // Zero tolerance: after the ramp the gain has to be the target itself, not the sum of many
    // small rounded steps.
    QVERIFY(largestError(chain.run(ones), [](int) { return 0.8f; }) == 0.0f);
}

void APGainNodeTest::gainAndMuteInOneBlockMultiply()
{
    EffectChain chain;
    QVERIFY(chain.isConnected);
    const Channels ones = constantBlock(2, kBlockFrames, 1.0f);
    const float n = float(kBlockFrames);
    chain.gain->setLinearGain(0.5);
    chain.gain->setMuteState(true);
    const Channels both = chain.run(ones);
    // Gain and mute each draw their own line and the two are multiplied, which gives a curve.
    // Halfway through the block that is 0.75 × 0.5 = 0.375, where a single line from 1 to 0 would
    // give 0.5.
    QVERIFY(largestError(both, [n](int i) { return (1.0f - 0.5f * float(i) / n) * (1.0f - float(i) / n); }) < 1e-6f);
    QCOMPARE(chain.run(ones), constantBlock(2, kBlockFrames, 0.0f));
}

// A pad fired right after its LIVE went off put its first block on air, fading out: a skipped
// ramp starts the next block at the gain set by then.
void APGainNodeTest::skippedRampHoldsFromTheFirstFrame()
{
    EffectChain chain;
    QVERIFY(chain.isConnected);
    const Channels ones = constantBlock(2, kBlockFrames, 1.0f);
    const float n = float(kBlockFrames);
    // Gets a block through at unity first, so that the change to 0.0 has a previous gain it would
    // otherwise ramp from.
    chain.run(ones);

    chain.gain->setLinearGain(0.0);
    chain.gain->skipNextRamp();
    QCOMPARE(chain.run(ones), constantBlock(2, kBlockFrames, 0.0f));
    // Muting and unmuting with no block in between leaves only the final state to count. The last
    // block ran at 0.0, so without the skip this one would rise from silence.
    chain.gain->setMuteState(true);
    chain.gain->setLinearGain(1.0);
    chain.gain->setMuteState(false);
    chain.gain->skipNextRamp();
    QVERIFY(isBitIdentical(chain.run(ones), ones));

    // Used once: the next change while blocks flow is a line again.
    chain.gain->setLinearGain(0.5);
    const Channels ramp = chain.run(ones);
    QCOMPARE(ramp[0][0], 1.0f);
    QVERIFY(largestError(ramp, [n](int i) { return 1.0f - float(i) * (0.5f / n); }) < 1e-6f);
}

void APGainNodeTest::everyChannelIsScaled()
{
    EffectChain chain(3);
    QVERIFY(chain.isConnected);
    chain.gain->setLinearGain(0.25);
    // Uses up the ramp. The comparison on the next block can be exact because 0.25 has an exact
    // float value.
    chain.run(constantBlock(3, kBlockFrames, 1.0f));
    QCOMPARE(chain.run(constantBlock(3, kBlockFrames, 1.0f)), constantBlock(3, kBlockFrames, 0.25f));
}

void APGainNodeTest::settersStoreTheFactorAndTheDecibels()
{
    // No chain is needed here: the setters and getters are used on an unconnected node.
    APGainNode gain;
    gain.setLinearGain(0.0);
    // Zero has no finite decibel value, so -200 dB stands in for it. The reverse is not
    // symmetrical: setting -200 dB below gives 10^(-200/20) = 1e-10, not 0.
    QCOMPARE(gain.getLogGain(), -200.0);
    gain.setLinearGain(2.0);
    QVERIFY(std::fabs(gain.getLogGain() - 6.0206) < 1e-4);
    gain.setLogGain(-200.0);
    QVERIFY2(std::fabs(gain.getLinearGain() - 1e-10) < 1e-15, qPrintable(QString::number(gain.getLinearGain())));
    gain.setLogGain(-6.0);
    QVERIFY(std::fabs(gain.getLinearGain() - 0.501187) < 1e-6);
}

void APGainNodeTest::fastSetterNeverStepsMoreThanOneRampStep_data()
{
    QTest::addColumn<Toggled>("toggled");
    QTest::newRow("gain") << Toggled::Gain;
    QTest::newRow("mute") << Toggled::Mute;
}

void APGainNodeTest::fastSetterNeverStepsMoreThanOneRampStep()
{
    QFETCH(Toggled, toggled);
    constexpr int kBlockCount = 600;
    constexpr int kBlocksAhead = 4;

    EffectChain chain;
    QVERIFY(chain.isConnected);
    // Written on the processing thread inside the sink's emission, read after the run.
    float previous = 1.0f;
    float largestStep = 0.0f;
    // Counts samples strictly between 0 and 1. Without any, the step limit could be met by an
    // output that never changed.
    int partialSamples = 0;
    std::atomic<int> emitted{0};
    // Declared after the values the lambda captures, so it is destroyed before them and takes the
    // connection with it.
    QObject watcher;
    // The direct connection runs the lambda on the emitting thread, before the emission returns.
    // The samples are interleaved, so stepping by channelCount follows channel 0, and `previous`
    // carries over from block to block so that block borders are measured too.
    connect(
        chain.sink, &APSignalSinkNode::newAudioDataAvailableSignal, &watcher,
        [&](const QByteArray& pcmBuf, int channelCount, int frameCount) {
            const float* samples = reinterpret_cast<const float*>(pcmBuf.constData());
            for (int f = 0; f < frameCount; ++f) {
                const float sample = samples[f * channelCount];
                largestStep = std::max(largestStep, std::fabs(sample - previous));
                partialSamples += sample > 0.0f && sample < 1.0f;
                previous = sample;
            }
            // Counted last, once the block's samples have been measured, as the device thread and
            // the final wait both rely on this number.
            ++emitted;
        },
        Qt::DirectConnection);

    std::atomic<bool> stop{false};
    std::atomic<int> toggles{0};
    std::thread setter([&] {
        bool on = false;
        while (!stop.load()) {
            if (toggled == Toggled::Gain) {
                chain.gain->setLinearGain(on ? 1.0 : 0.0);
            } else {
                chain.gain->setMuteState(on);
            }
            on = !on;
            ++toggles;
        }
    });
    // On a loaded machine a new thread can wait a long time for its first turn: the blocks
    // only start once the setter is toggling.
    const auto setterDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Gives up after ten seconds and carries on; the check on the toggle count at the end then
    // decides.
    while (toggles.load() == 0 && std::chrono::steady_clock::now() < setterDeadline) {
        std::this_thread::yield();
    }
    // The device: one block per write, never far ahead of the processing.
    std::thread device([&] {
        const Channels ones = constantBlock(2, kBlockFrames, 1.0f);
        const float* channels[2] = {ones[0].data(), ones[1].data()};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int b = 0; b < kBlockCount && std::chrono::steady_clock::now() < deadline; ++b) {
            // With nothing emitted yet, blocks 0 to 4 are written at once and block 5 waits, since
            // 5 - 0 > 4. The deadline is tested here as well, so a stalled chain cannot keep the
            // thread from being joined.
            while (b - emitted.load() > kBlocksAhead && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            chain.source->writeAudioData(channels, kBlockFrames);
            GraphTest::postTrigger(chain.source);
        }
    });
    device.join();
    // Writing has ended, but blocks may still be on their way. The setter keeps toggling until the
    // last one is out, so it is stopped only after this wait. A device loop cut short by its
    // deadline fails here, with fewer than 600 blocks.
    QTRY_COMPARE_WITH_TIMEOUT(emitted.load(), kBlockCount, 30000);
    stop.store(true);
    setter.join();
    // Nothing runs on the processing thread any more: the watcher's values are settled.
    chain.onProcessingThread([] {});

    QVERIFY2(toggles.load() > 100, "the setter thread hardly ran");
    QVERIFY2(partialSamples > 0, "no ramp ever reached the output");
    // The steepest line goes from 0 to 1 or back in one block, which is 1/n per frame. The same
    // bound holds across a block border, as a ramp ends one step before its target. The extra 1e-6
    // allows for float rounding.
    const float rampStep = 1.0f / float(kBlockFrames) + 1e-6f;
    QVERIFY2(largestStep <= rampStep,
             qPrintable(QStringLiteral("neighbouring samples %1 apart, one ramp step is %2").arg(largestStep).arg(rampStep)));
}

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file.
RAVIX_TEST_GUILESS_MAIN(APGainNodeTest)
#include "APGainNodeTest.moc"
