#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <QTest>

#include "RavixTest.h"
#include "audio/effects/SignalDetector.h"

namespace {

constexpr int kFrames = 480;
constexpr qint64 kBlockMs = 50;

std::vector<float> block(int channelCount, int frameCount, const std::function<float(int, int)>& sample)
{
    std::vector<float> samples(static_cast<std::size_t>(channelCount) * frameCount);
    for (int frame = 0; frame < frameCount; ++frame) {
        for (int channel = 0; channel < channelCount; ++channel) {
            samples[static_cast<std::size_t>(frame) * channelCount + channel] = sample(frame, channel);
        }
    }
    return samples;
}

std::vector<float> level(float dB)
{
    const float amplitude = std::pow(10.0F, dB / 20.0F);
    return block(2, kFrames, [amplitude](int, int) { return amplitude; });
}

// A detector fed stereo blocks every 50 ms on its own clock; counts what it reported.
struct Feed {
    SignalDetector detector;
    qint64 nowMs = 1000;
    int signalCount = 0;
    int silenceCount = 0;

    void add(const std::vector<float>& samples)
    {
        const auto bytes = static_cast<qsizetype>(samples.size() * sizeof(float));
        switch (detector.addBlock(samples.data(), bytes, 2, kFrames, nowMs)) {
        case SignalDetector::Event::Signal:
            ++signalCount;
            break;
        case SignalDetector::Event::Silence:
            ++silenceCount;
            break;
        case SignalDetector::Event::None:
            break;
        }
    }
    // Blocks every 50 ms for the given time, the first one at once.
    void addFor(const std::vector<float>& samples, int ms)
    {
        for (int t = 0; t < ms; t += kBlockMs) {
            add(samples);
            nowMs += kBlockMs;
        }
    }
};

} // namespace

class SignalDetectorTest : public QObject
{
    Q_OBJECT

private slots:
    void detectsSignalAndSilenceAfterTheirDurations();
    void resetReportsALastingSignalAgainAfterTheNewDuration();
    void detectsWithTheThresholdsInEitherOrder_data();
    void detectsWithTheThresholdsInEitherOrder();
    void blockPeakReadsAsTheMeterDoes_data();
    void blockPeakReadsAsTheMeterDoes();
};

void SignalDetectorTest::detectsSignalAndSilenceAfterTheirDurations()
{
    Feed feed;
    feed.addFor(level(-6.0F), 1000); // blocks at 0 .. 950 ms after the rise
    QCOMPARE(feed.signalCount, 0);
    feed.add(level(-6.0F)); // 1000 ms after the rise
    QCOMPARE(feed.signalCount, 1);
    feed.addFor(level(-6.0F), 2000);
    QCOMPARE(feed.signalCount, 1);

    feed.addFor(level(-30.0F), 5000); // between the thresholds: nothing, state kept
    QCOMPARE(feed.signalCount, 1);
    QCOMPARE(feed.silenceCount, 0);

    feed.addFor(level(-60.0F), 3000);
    QCOMPARE(feed.silenceCount, 0);
    feed.add(level(-60.0F));
    QCOMPARE(feed.silenceCount, 1);
    feed.addFor(level(-6.0F), 500); // too short for a signal
    QCOMPARE(feed.signalCount, 1);

    // A signal again after the silence, under changed values.
    feed.detector.setSignalThreshold(-3.0);
    feed.detector.setSignalDuration(0.2);
    feed.addFor(level(-6.0F), 1000); // below the new threshold
    QCOMPARE(feed.signalCount, 1);
    feed.addFor(level(-1.0F), 200);
    feed.add(level(-1.0F));
    QCOMPARE(feed.signalCount, 2);
}

// A setting changed while the tone plays: the same signal is reported once more, only after
// the whole new duration, and then not again.
void SignalDetectorTest::resetReportsALastingSignalAgainAfterTheNewDuration()
{
    Feed feed;
    feed.addFor(level(-6.0F), 1500);
    QCOMPARE(feed.signalCount, 1);

    feed.detector.setSignalDuration(2.0);
    feed.detector.reset();
    feed.addFor(level(-6.0F), 2000);
    QCOMPARE(feed.signalCount, 1);
    feed.add(level(-6.0F));
    QCOMPARE(feed.signalCount, 2);
    feed.addFor(level(-6.0F), 5000);
    QCOMPARE(feed.signalCount, 2);

    // Silence after a reset is reported too, though silence was never reported before it.
    feed.detector.setSilenceDuration(0.5);
    feed.addFor(level(-60.0F), 550);
    QCOMPARE(feed.silenceCount, 1);
    feed.detector.reset();
    feed.addFor(level(-60.0F), 550);
    QCOMPARE(feed.silenceCount, 2);
}

// The settings take each threshold on its own (signal -90 to -1 dB, silence -90 to 0 dB), so the
// signal threshold may lie below the silence threshold. A level above both is a signal and one
// below both is silence whatever their order; a level that passes both at once counts as
// neither, like a level between them, and keeps what was reported instead of flapping.
void SignalDetectorTest::detectsWithTheThresholdsInEitherOrder_data()
{
    QTest::addColumn<double>("signalDb");
    QTest::addColumn<double>("silenceDb");
    QTest::addColumn<float>("levelDb");
    QTest::addColumn<int>("signalCount");
    QTest::addColumn<int>("silenceCount");

    QTest::newRow("ordered, above both") << -20.0 << -40.0 << -6.0F << 1 << 0;
    QTest::newRow("ordered, between") << -20.0 << -40.0 << -30.0F << 0 << 0;
    QTest::newRow("ordered, below both") << -20.0 << -40.0 << -60.0F << 0 << 1;
    QTest::newRow("equal, above") << -50.0 << -50.0 << -45.0F << 1 << 0;
    QTest::newRow("equal, below") << -50.0 << -50.0 << -55.0F << 0 << 1;
    QTest::newRow("crossed, above both") << -60.0 << -40.0 << -30.0F << 1 << 0;
    QTest::newRow("crossed, past both") << -60.0 << -40.0 << -50.0F << 0 << 0;
    QTest::newRow("crossed, below both") << -60.0 << -40.0 << -70.0F << 0 << 1;
    QTest::newRow("widest crossing, digital silence") << -90.0 << 0.0 << -200.0F << 0 << 1;
    QTest::newRow("widest crossing, a programme level") << -90.0 << 0.0 << -10.0F << 0 << 0;
    QTest::newRow("farthest apart, near full scale") << -1.0 << -90.0 << -0.5F << 1 << 0;
}

void SignalDetectorTest::detectsWithTheThresholdsInEitherOrder()
{
    QFETCH(double, signalDb);
    QFETCH(double, silenceDb);
    QFETCH(float, levelDb);
    QFETCH(int, signalCount);
    QFETCH(int, silenceCount);

    Feed feed;
    feed.detector.setSignalThreshold(signalDb);
    feed.detector.setSilenceThreshold(silenceDb);
    // Longer than both durations, twice over: each event once.
    feed.addFor(level(levelDb), 7000);
    QCOMPARE(feed.signalCount, signalCount);
    QCOMPARE(feed.silenceCount, silenceCount);

    // A level past both thresholds after a report keeps it: no event either way.
    if (signalDb < silenceDb && signalCount + silenceCount > 0) {
        feed.addFor(level(float((signalDb + silenceDb) / 2.0)), 7000);
        QCOMPARE(feed.signalCount, signalCount);
        QCOMPARE(feed.silenceCount, silenceCount);
    }
}

void SignalDetectorTest::blockPeakReadsAsTheMeterDoes_data()
{
    QTest::addColumn<int>("channelCount");
    QTest::addColumn<int>("frameCount");
    QTest::addColumn<std::vector<float>>("samples");
    QTest::addColumn<qsizetype>("bytesHeld");
    QTest::addColumn<double>("peakDb");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto all = [](const std::vector<float>& samples) {
        return static_cast<qsizetype>(samples.size() * sizeof(float));
    };

    const auto rightLouder = block(2, kFrames, [](int, int c) { return c == 0 ? 0.1F : -0.5F; });
    QTest::newRow("stereo, the louder channel") << 2 << kFrames << rightLouder << all(rightLouder)
                                                << 20.0 * std::log10(0.5);
    const auto broken = block(2, kFrames, [=](int f, int c) { return f == 7 ? (c == 0 ? nan : -inf) : 0.25F; });
    QTest::newRow("stereo, NaN and Inf read as silence") << 2 << kFrames << broken << all(broken)
                                                         << 20.0 * std::log10(0.25);
    const auto mono = block(1, kFrames, [](int f, int) { return f == 100 ? -0.5F : 0.0F; });
    QTest::newRow("one channel") << 1 << kFrames << mono << all(mono) << 20.0 * std::log10(0.5);
    const auto six = block(6, kFrames, [](int, int c) { return c == 0 ? 0.1F : 1.0F; });
    QTest::newRow("six channels, the first alone") << 6 << kFrames << six << all(six) << -20.0;
    // The loud frames lie past the bytes the block really holds.
    const auto shortBlock = block(2, kFrames, [](int f, int) { return f < 10 ? 0.1F : 1.0F; });
    QTest::newRow("shorter than its counts") << 2 << kFrames << shortBlock << qsizetype(10 * 2 * sizeof(float))
                                             << -20.0;
    QTest::newRow("empty") << 2 << kFrames << shortBlock << qsizetype(0) << -200.0;
    QTest::newRow("no channels") << 0 << kFrames << shortBlock << all(shortBlock) << -200.0;
    const auto silent = block(2, kFrames, [](int, int) { return 0.0F; });
    QTest::newRow("digital silence") << 2 << kFrames << silent << all(silent) << -200.0;
}

void SignalDetectorTest::blockPeakReadsAsTheMeterDoes()
{
    QFETCH(int, channelCount);
    QFETCH(int, frameCount);
    QFETCH(std::vector<float>, samples);
    QFETCH(qsizetype, bytesHeld);
    QFETCH(double, peakDb);
    const float measured = SignalDetector::blockPeakDb(samples.data(), bytesHeld, channelCount, frameCount);
    QVERIFY2(std::fabs(measured - peakDb) < 0.01,
             qPrintable(QStringLiteral("%1 dB, expected %2").arg(measured).arg(peakDb)));
}

RAVIX_TEST_MAIN(SignalDetectorTest)
#include "SignalDetectorTest.moc"
