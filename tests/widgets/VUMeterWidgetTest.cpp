/*
 * Checks a level meter widget by feeding it blocks of synthetic float audio and reading back its
 * levels, holds, loudness, error state, widths and pixels. Time comes from a hand-stepped clock,
 * so display intervals, decay and hold time are exact to the millisecond, and a test must advance
 * the clock between blocks that are meant to show separately. Paint tests also need the real event
 * loop: an event filter counts paints and gathers their regions while the test waits for them.
 * Expected levels are worked out in the tests from the sample values, while loudness is compared
 * with a separate meter given the same audio.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "LogCapture.h"
#include "ManualClock.h"
#include "RavixTest.h"
#include "audio/effects/LoudnessMeter.h"
#include "ui/widgets/VUMeterWidget.h"

namespace {

constexpr int kFrames = 480; // 10 ms at 48 kHz, 10 periods of 1 kHz
constexpr double kPi = 3.14159265358979323846;

// One block of interleaved floats: sample(frame, channel).
QByteArray block(int channelCount, int frameCount, const std::function<float(int, int)>& sample)
{
    // Four bytes per float. The memory can stay uninitialized because the loops below write every
    // sample.
    QByteArray bytes(channelCount * frameCount * 4, Qt::Uninitialized);
    auto* data = reinterpret_cast<float*>(bytes.data());
    for (int frame = 0; frame < frameCount; ++frame) {
        for (int channel = 0; channel < channelCount; ++channel) {
            // Channels of a frame lie side by side: with two channels, frame 3 on the right is
            // index 3 * 2 + 1 = 7.
            data[frame * channelCount + channel] = sample(frame, channel);
        }
    }
    return bytes;
}

// A period is 48 frames, so frame 12 lands on the crest and the sample peak is full scale, 0 dB.
// The mean square over whole periods is 0.5, or -3.01 dB.
float sine(int frame)
{
    return static_cast<float>(std::sin(2.0 * kPi * 1000.0 * frame / 48000.0));
}

QByteArray level(float dB, int channelCount = 2)
{
    const float amplitude = std::pow(10.0F, dB / 20.0F);
    return block(channelCount, kFrames, [amplitude](int, int) { return amplitude; });
}

// A meter on a stepped clock, past the first display interval.
struct Meter {
    // Declared before the widget, which holds a pointer to it: members are destroyed in reverse
    // order, so the clock outlives its user.
    ManualClock clock;
    VUMeterWidget widget;
    explicit Meter(VUMeterWidget::Style style = VUMeterWidget::Stereo)
    {
        widget.setClock(&clock);
        widget.setMeterStyle(style);
        clock.advance(50);
    }
    // Does not move the clock. Blocks fed without an advance in between arrive at the same
    // instant.
    void feed(const QByteArray& bytes, int channelCount = 2, int frameCount = kFrames)
    {
        widget.updateVUMeterSlot(bytes, channelCount, frameCount);
    }
    // Blocks every 50 ms for the given time, the first one at once.
    void feedFor(const QByteArray& bytes, int ms)
    {
        // The clock is advanced after the last block too, so on return 50 ms of silence have
        // already passed. 800 ms means 16 blocks, at 0, 50 and so on up to 750.
        for (int t = 0; t < ms; t += 50) {
            feed(bytes);
            clock.advance(50);
        }
    }
};

// Watches a widget from outside as an event filter. The region grows with each paint until a test
// clears it, whereas tests compare the count with an earlier value.
class PaintCounter : public QObject
{
public:
    int count = 0;
    QRegion painted;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count;
            // The cast is valid because the event type was checked just above.
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        // Returning false passes the event on, so the widget still paints itself as usual.
        return false;
    }
};

// Shows the meter 216 pixels high with the counter watching and waits for its first paint.
bool showAndWaitForPaint(Meter& meter, PaintCounter& counter)
{
    meter.widget.resize(meter.widget.width(), 216);
    // Installed before the window is shown, so the first paint is counted. Exposure alone does not
    // prove that a paint has been delivered, hence the second wait below.
    meter.widget.installEventFilter(&counter);
    meter.widget.show();
    return QTest::qWaitForWindowExposed(&meter.widget) && QTest::qWaitFor([&counter] { return counter.count > 0; });
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row; the names and types given to addColumn must match
// those in QFETCH.
class VUMeterWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void firstUpdateShowsBlockLevels_data();
    void firstUpdateShowsBlockLevels();
    void levelsDoNotDependOnWhereInTheBlockASampleFalls_data();
    void levelsDoNotDependOnWhereInTheBlockASampleFalls();
    void barsDecayAfterInputStops();
    void eachMeterDecaysAfterItsOwnLastBlock();
    void holdFallsAfterHoldTime();
    void brokenSampleDoesNotPinTheBars_data();
    void brokenSampleDoesNotPinTheBars();
    void loudnessFollowsLoudnessMeter();
    void illegalStyleIsRecordedAndWidthKept();
    void stylesSetWidths_data();
    void stylesSetWidths();
    void rendersZonesAndScale();
    void hiddenMeterMeasuresWithoutPainting();
    void repaintsOnlyTheBarThatMoved();
    void barRepaintsLookLikeAWholePaint_data();
    void barRepaintsLookLikeAWholePaint();
};

void VUMeterWidgetTest::firstUpdateShowsBlockLevels_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("channelCount");
    QTest::addColumn<int>("frameCount");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<double>("peakLeft");
    QTest::addColumn<double>("peakRight");
    QTest::addColumn<double>("meanLeft");
    QTest::addColumn<double>("meanRight");
    // Expected reading when the first block is silent: a tenth of -200 plus nine tenths of -54, so
    // -20 - 48.6 = -68.6. A loud first block, by contrast, is expected at its own level straight
    // away.
    const double silent = 0.1 * -200.0 + 0.9 * -54.0;
    QTest::newRow("full-scale sine, stereo")
        << int(VUMeterWidget::Stereo) << 2 << kFrames << block(2, kFrames, [](int f, int) { return sine(f); }) << 0.0
        << 0.0 << -3.01 << -3.01;
    // The two sides cancel in the mix, (s + -s) / 2 = 0, so a full-scale input has to read as
    // silence on both bars.
    QTest::newRow("left = -right, mono style")
        << int(VUMeterWidget::Mono) << 2 << kFrames
        << block(2, kFrames, [](int f, int c) { return c == 0 ? sine(f) : -sine(f); }) << silent << silent << silent
        << silent;
    QTest::newRow("zeros") << int(VUMeterWidget::Stereo) << 2 << kFrames << block(2, kFrames, [](int, int) { return 0.0F; })
                           << silent << silent << silent << silent;
    // 0.5 is 20 * log10(0.5) = -6.02 dB. Had the right bar taken channel 1, it would read -20
    // instead.
    QTest::newRow("four channels, stereo style: channel 0 on both")
        << int(VUMeterWidget::StereoWithScale) << 4 << kFrames
        << block(4, kFrames, [](int, int c) { return c == 0 ? 0.5F : 0.1F; }) << -6.02 << -6.02 << -6.02 << -6.02;
    // The block holds 10 frames while 480 are announced. The mean must be taken over the 10: ten
    // ones spread over 480 frames would give 10 * log10(10 / 480) = -16.8 dB rather than 0.
    QTest::newRow("block shorter than its counts: only held frames")
        << int(VUMeterWidget::Stereo) << 2 << kFrames << block(2, 10, [](int, int) { return 1.0F; }) << 0.0 << 0.0
        << 0.0 << 0.0;
    // The block is built as 2 by 4 but announced as mono, so its 8 floats are 8 frames. The
    // announced count times four bytes does not fit in a 32-bit int.
    QTest::newRow("frame count beyond the block: only held frames")
        << int(VUMeterWidget::Stereo) << 1 << 0x7fffffff << block(2, 4, [](int, int) { return 1.0F; }) << 0.0 << 0.0
        << 0.0 << 0.0;
    // The block has 960 samples, fewer than one frame of that many channels, so no whole frame is
    // held. As in the two rows below, the samples are full scale: reading any of them would show
    // near 0 dB instead of -68.6.
    QTest::newRow("huge channel count: a zero-frame block")
        << int(VUMeterWidget::Stereo) << 0x7fffffff << kFrames << level(0.0F) << silent << silent << silent << silent;
    QTest::newRow("no channels: a zero-frame block")
        << int(VUMeterWidget::Stereo) << 0 << kFrames << level(0.0F) << silent << silent << silent << silent;
    QTest::newRow("negative frames: a zero-frame block")
        << int(VUMeterWidget::Stereo) << 2 << -5 << level(0.0F) << silent << silent << silent << silent;
}

void VUMeterWidgetTest::firstUpdateShowsBlockLevels()
{
    QFETCH(int, style);
    QFETCH(int, channelCount);
    QFETCH(int, frameCount);
    QFETCH(QByteArray, bytes);
    QFETCH(double, peakLeft);
    QFETCH(double, peakRight);
    QFETCH(double, meanLeft);
    QFETCH(double, meanRight);
    // A new meter for each row, so the feed below is its first update and no earlier level can
    // blend into the result.
    Meter meter(static_cast<VUMeterWidget::Style>(style));
    meter.feed(bytes, channelCount, frameCount);
    const double shown[] = {meter.widget.levelPeakLeft(), meter.widget.levelPeakRight(), meter.widget.levelMeanLeft(),
                            meter.widget.levelMeanRight()};
    const double expected[] = {peakLeft, peakRight, meanLeft, meanRight};
    for (int i = 0; i < 4; ++i) {
        // The tolerance covers expectations rounded to two decimals, such as -3.01 for -3.0103.
        // The index in the message follows the array order: peak left, peak right, mean left, mean
        // right.
        QVERIFY2(std::fabs(shown[i] - expected[i]) < 0.05,
                 qPrintable(QStringLiteral("level %1: %2, expected %3").arg(i).arg(shown[i]).arg(expected[i])));
    }
}

void VUMeterWidgetTest::levelsDoNotDependOnWhereInTheBlockASampleFalls_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("frameCount");
    QTest::addColumn<int>("loudFrame");
    // Two-channel blocks are read several samples at a time, the rest one by one: the loud
    // sample falls at the start, inside and at the end of those groups and in the rest.
    for (const int style : {int(VUMeterWidget::Stereo), int(VUMeterWidget::Mono)}) {
        // The counts lie around 4 and 8, and 483 = 4 * 120 + 3 leaves a rest after groups of two,
        // four or eight. One frame is the case without any quiet samples. The first pair is
        // spelled out because it fixes the element type for the bare braces after it.
        for (const auto& [frameCount, loudFrame] : {std::pair{1, 0}, {3, 2}, {4, 3}, {5, 4}, {7, 1}, {8, 7}, {9, 8},
                                                     {483, 0}, {483, 242}, {483, 482}}) {
            QTest::addRow("%s, %d frames, loud frame %d", style == VUMeterWidget::Stereo ? "stereo" : "mono", frameCount,
                          loudFrame)
                << style << frameCount << loudFrame;
        }
    }
}

// Left at -40 dB with one full-scale sample, right at -20 dB, with a NaN on the right beside
// the loud sample: each side keeps its own peak and mean wherever in the block they fall.
void VUMeterWidgetTest::levelsDoNotDependOnWhereInTheBlockASampleFalls()
{
    QFETCH(int, style);
    QFETCH(int, frameCount);
    QFETCH(int, loudFrame);
    const float quiet = 0.01F;
    const float right = 0.1F;
    const QByteArray bytes = block(2, frameCount, [=](int frame, int channel) {
        if (frame == loudFrame) {
            return channel == 0 ? 1.0F : std::numeric_limits<float>::quiet_NaN();
        }
        return channel == 0 ? quiet : right;
    });
    Meter meter(static_cast<VUMeterWidget::Style>(style));
    meter.feed(bytes, 2, frameCount);

    // Frames apart from the loud one, held as a double so that the means below are computed in
    // floating point. It is 0 for a one-frame block.
    const double others = frameCount - 1;
    double expected[4];
    if (style == VUMeterWidget::Stereo) {
        // With 4 frames this is (3 * 0.0001 + 1) / 4 = 0.250075, or -6.02 dB: the one loud sample
        // decides the mean.
        const double meanSquareLeft = (others * quiet * quiet + 1.0) / frameCount;
        // The NaN adds nothing to the sum, but its frame still counts in the divisor. With 4
        // frames: 3 * 0.01 / 4 = 0.0075, or -21.25 dB.
        const double meanSquareRight = others * right * right / frameCount;
        expected[0] = 0.0;
        // In a one-frame block the right side consists of the NaN alone, so it has to read like
        // silence, -68.6, and log10(0) is avoided in the mean two lines below.
        expected[1] = frameCount > 1 ? 20.0 * std::log10(right) : 0.1 * -200.0 + 0.9 * -54.0;
        expected[2] = 10.0 * std::log10(meanSquareLeft);
        expected[3] = frameCount > 1 ? 10.0 * std::log10(meanSquareRight) : 0.1 * -200.0 + 0.9 * -54.0;
    } else {
        // The NaN reads as zero, so the loud frame mixes to half scale.
        const double mix = (quiet + right) / 2.0;
        // 0.25 is the square of the half-scale loud frame and mix is 0.055. With 4 frames: (3 *
        // 0.003025 + 0.25) / 4 = 0.0648, or -11.89 dB. Both bars show the same mix, hence the
        // paired assignments.
        const double meanSquare = (others * mix * mix + 0.25) / frameCount;
        expected[0] = expected[1] = 20.0 * std::log10(0.5);
        expected[2] = expected[3] = 10.0 * std::log10(meanSquare);
    }
    const double shown[] = {meter.widget.levelPeakLeft(), meter.widget.levelPeakRight(), meter.widget.levelMeanLeft(),
                            meter.widget.levelMeanRight()};
    for (int i = 0; i < 4; ++i) {
        QVERIFY2(std::fabs(shown[i] - expected[i]) < 0.01,
                 qPrintable(QStringLiteral("level %1: %2, expected %3").arg(i).arg(shown[i]).arg(expected[i])));
    }
}

void VUMeterWidgetTest::barsDecayAfterInputStops()
{
    Meter meter;
    // Blocks every 50 ms keep the bars up however long they come.
    meter.feedFor(level(0.0F), 800);
    QCOMPARE(meter.widget.levelPeakLeft(), 0.0);
    // Restarts the silence at this instant, since feedFor left the clock 50 ms past its last
    // block. The times below count from here: 290 ms is still up, 300 ms shows the first tick.
    meter.feed(level(0.0F));
    QCOMPARE(meter.widget.levelPeakLeft(), 0.0);
    meter.clock.advance(290);
    QCOMPARE(meter.widget.levelPeakLeft(), 0.0);
    meter.clock.advance(10); // 250 ms of silence, then the first 50 ms tick
    QCOMPARE(meter.widget.levelPeakLeft(), -5.0);
    meter.clock.advance(450); // ten ticks
    QCOMPARE(meter.widget.levelPeakLeft(), -50.0);
    meter.clock.advance(50); // eleven
    // Eleven ticks of 5 dB make -55, the first step at or below -54, where the fall ends.
    QVERIFY(meter.widget.levelPeakLeft() <= -54.0);
    QVERIFY(meter.widget.levelPeakRight() <= -54.0);
    // By now the hold has come down to the bar and no longer stands above it.
    QCOMPARE(meter.widget.peakHoldLeft(), meter.widget.levelPeakLeft());
    const double settled = meter.widget.levelPeakLeft();
    meter.clock.advance(500); // the decay has stopped
    // A decay still running would have taken ten more ticks in this time and dropped the bar by
    // another 50 dB.
    QCOMPARE(meter.widget.levelPeakLeft(), settled);
}

// Meters on one clock share what waits for their blocks: each still decays 250 ms after its
// own last block, one whose blocks go on is not touched, and a meter that goes while waiting
// leaves the others waiting.
void VUMeterWidgetTest::eachMeterDecaysAfterItsOwnLastBlock()
{
    // Declared ahead of the meters, so it is destroyed after them.
    ManualClock clock;
    auto gone = std::make_unique<VUMeterWidget>();
    VUMeterWidget first;
    VUMeterWidget second;
    for (VUMeterWidget* meter : {gone.get(), &first, &second}) {
        meter->setClock(&clock);
    }
    clock.advance(50);
    const QByteArray loud = level(0.0F);
    for (VUMeterWidget* meter : {gone.get(), &first, &second}) {
        meter->updateVUMeterSlot(loud, 2, kFrames);
    }
    clock.advance(20);
    // Destroyed 20 ms after its block, well inside the 250 ms wait. The clock goes on to pass the
    // moment at which its decay would have begun.
    gone.reset();
    // Blocks 100 ms apart: a decay started by mistake would show a tick between two of them.
    const auto feedSecondFor = [&](int blockCount) {
        for (int block = 0; block < blockCount; ++block) {
            second.updateVUMeterSlot(loud, 2, kFrames);
            clock.advance(100);
        }
    };
    // Counted from the shared first block, second gets blocks at 20, 120 and 220 ms and the clock
    // ends at 320. The tick of first at 300 has passed and the next, at 350, has not, so exactly
    // -5 is expected.
    feedSecondFor(3); // first: 250 ms without a block, then the first 50 ms tick
    QCOMPARE(first.levelPeakLeft(), -5.0);
    QCOMPARE(second.levelPeakLeft(), 0.0);
    // Runs from 320 to 920 ms. First reaches its eleventh tick at 800 and stands at -55, while
    // second is fed for the last time at 820.
    feedSecondFor(6);
    QVERIFY(first.levelPeakLeft() <= -54.0);
    QCOMPARE(second.levelPeakLeft(), 0.0);
    // Now 290 ms after the last block of second, 10 ms short of its first tick.
    clock.advance(190);
    QCOMPARE(second.levelPeakLeft(), 0.0);
    clock.advance(10);
    QCOMPARE(second.levelPeakLeft(), -5.0);
}

void VUMeterWidgetTest::holdFallsAfterHoldTime()
{
    Meter meter;
    meter.feed(level(0.0F));
    QCOMPARE(meter.widget.peakHoldLeft(), 0.0);
    // Nine quieter blocks at 50 to 450 ms. They are 20 dB down, so a hold still at 0 can come only
    // from the first block.
    for (int t = 50; t < 500; t += 50) {
        meter.clock.advance(50);
        meter.feed(level(-20.0F));
        QCOMPARE(meter.widget.peakHoldLeft(), 0.0);
    }
    // Holds at 500, 550 and 600 ms. The fall speeds up: the steps are 0.35, 0.70 and 1.05 dB, each
    // 0.35 more than the one before.
    const double expected[] = {-0.35, -1.05, -2.10};
    for (const double hold : expected) {
        meter.clock.advance(50);
        meter.feed(level(-20.0F));
        QVERIFY2(std::fabs(meter.widget.peakHoldLeft() - hold) < 1e-4, qPrintable(QString::number(meter.widget.peakHoldLeft())));
    }
}

void VUMeterWidgetTest::brokenSampleDoesNotPinTheBars_data()
{
    QTest::addColumn<float>("sample");
    QTest::addColumn<int>("style");

    QTest::newRow("NaN, stereo") << std::numeric_limits<float>::quiet_NaN() << int(VUMeterWidget::Stereo);
    QTest::newRow("+Inf, stereo") << std::numeric_limits<float>::infinity() << int(VUMeterWidget::Stereo);
    QTest::newRow("-Inf, mono mix") << -std::numeric_limits<float>::infinity() << int(VUMeterWidget::Mono);
}

// One Inf sample once pinned a bar and its hold at full-scale red for good, and the decay
// then never stopped, taking the other bar down without end.
void VUMeterWidgetTest::brokenSampleDoesNotPinTheBars()
{
    QFETCH(float, sample);
    QFETCH(int, style);

    Meter meter(static_cast<VUMeterWidget::Style>(style));
    QByteArray broken = level(-40.0F);
    reinterpret_cast<float*>(broken.data())[7] = sample; // frame 3, right channel
    meter.feed(broken);
    meter.clock.advance(50);
    // Twenty clean blocks, after which bars and holds must all be back at -40. A NaN left in a
    // reading fails the check below as well, because comparisons with NaN are false.
    meter.feedFor(level(-40.0F), 1000);
    const double shown[] = {meter.widget.levelPeakLeft(), meter.widget.levelPeakRight(), meter.widget.peakHoldLeft(),
                            meter.widget.peakHoldRight()};
    for (const double value : shown) {
        QVERIFY2(std::fabs(value - -40.0) < 0.05, qPrintable(QStringLiteral("%1 dB").arg(value)));
    }
    // The input stops: both bars fall to the floor, and there the decay stops.
    meter.clock.advance(1000);
    const double settledLeft = meter.widget.levelPeakLeft();
    const double settledRight = meter.widget.levelPeakRight();
    // From -40 in steps of 5 the bars pass -45 and -50 and end near -55. The lower bound catches a
    // decay that runs on: one second is long enough to fall far below -60.
    QVERIFY2(settledLeft <= -54.0 && settledLeft > -60.0, qPrintable(QString::number(settledLeft)));
    QVERIFY2(settledRight <= -54.0 && settledRight > -60.0, qPrintable(QString::number(settledRight)));
    meter.clock.advance(500);
    QCOMPARE(meter.widget.levelPeakLeft(), settledLeft);
    QCOMPARE(meter.widget.levelPeakRight(), settledRight);
}

void VUMeterWidgetTest::loudnessFollowsLoudnessMeter()
{
    // -70 itself already counts as no reading, so the boundary is tested as well as a value
    // beneath it.
    QCOMPARE(VUMeterWidget::lufsText(-70.0F), QStringLiteral("--- LUFS"));
    QCOMPARE(VUMeterWidget::lufsText(-80.0F), QStringLiteral("--- LUFS"));
    QCOMPARE(VUMeterWidget::lufsText(-23.0F), QStringLiteral("-23.0 LUFS"));

    Meter meter;
    meter.widget.setSampleRate(48000);
    meter.widget.setLUFSEnabled(true);
    LoudnessMeter reference;
    reference.setSampleRate(48000);
    QSignalSpy spy(&meter.widget, &VUMeterWidget::lufsUpdated);
    const QByteArray sineBlock = block(2, kFrames, [](int f, int) { return 0.5F * sine(f); });
    for (int i = 0; i < 400; ++i) { // 4 s of audio
        meter.feed(sineBlock);
        // The reference gets every block the widget gets, in the same order, because a loudness
        // reading depends on the audio that came before.
        reference.process(reinterpret_cast<const float*>(sineBlock.constData()), 2, kFrames);
        meter.clock.advance(10);
    }
    QVERIFY(!spy.isEmpty());
    // Another 50 ms lets the next block fall due for display, so the last signal covers the same
    // audio as the reference does after its own last block.
    meter.clock.advance(50);
    meter.feed(sineBlock);
    reference.process(reinterpret_cast<const float*>(sineBlock.constData()), 2, kFrames);
    QCOMPARE(spy.last().first().toFloat(), reference.getShortTermLoudness());
    // Keeps the comparison above from passing merely because both meters report silence.
    QVERIFY(reference.getShortTermLoudness() > -20.0F);
}

void VUMeterWidgetTest::illegalStyleIsRecordedAndWidthKept()
{
    VUMeterWidget meter;
    // A legal style first, to set a width which the rejected call must leave alone.
    meter.setMeterStyle(VUMeterWidget::MonoWithScale);
    const int width = meter.width();
    // Has to exist before the call that logs the warning, or there would be nothing to find.
    RavixTest::LogCapture log;
    meter.setMeterStyle(static_cast<VUMeterWidget::Style>(7));
    QCOMPARE(meter.getLastErrorCode(), 1);
    QCOMPARE(meter.getLastErrorMessage(), QStringLiteral("VUMeterWidget::setMeterStyle: Illegal meter style selected"));
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("VUMeterWidget::setMeterStyle: Illegal meter style selected")));
    QCOMPARE(meter.width(), width);
    meter.resize(width, 100);
    const QImage image = meter.grab().toImage(); // only the background, no crash
    QCOMPARE(image.pixelColor(width / 2, 50), meter.palette().color(QPalette::Window));
}

void VUMeterWidgetTest::stylesSetWidths_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("width");
    // A bar is 8 pixels wide and a scale 24. Two bars without a scale are 4 pixels apart, so the
    // four widths are 32, 8, 40 and 20.
    QTest::newRow("MonoWithScale") << int(VUMeterWidget::MonoWithScale) << 8 + 24;
    QTest::newRow("Mono") << int(VUMeterWidget::Mono) << 8;
    QTest::newRow("StereoWithScale") << int(VUMeterWidget::StereoWithScale) << 2 * 8 + 24;
    QTest::newRow("Stereo") << int(VUMeterWidget::Stereo) << 2 * 8 + 4;
}

void VUMeterWidgetTest::stylesSetWidths()
{
    QFETCH(int, style);
    QFETCH(int, width);
    VUMeterWidget meter;
    meter.setMeterStyle(static_cast<VUMeterWidget::Style>(style));
    // Equal minimum and maximum make the width fixed, so a layout cannot stretch or squeeze the
    // meter.
    QCOMPARE(meter.minimumWidth(), width);
    QCOMPARE(meter.maximumWidth(), width);
}

void VUMeterWidgetTest::rendersZonesAndScale()
{
    Meter meter(VUMeterWidget::StereoWithScale);
    // The pixel rows below rely on this height: at full scale the bar fills it, so row 1 lies in
    // the top zone and row 214 in the bottom one.
    meter.widget.resize(meter.widget.width(), 216);
    meter.feed(level(0.0F));
    QImage image = meter.widget.grab().toImage();
    const QColor top = image.pixelColor(3, 1);
    const QColor bottom = image.pixelColor(3, 214);
    QVERIFY2(top.red() > 200 && top.green() < 60, qPrintable(top.name()));
    QVERIFY2(bottom.green() > 100 && bottom.red() < 60, qPrintable(bottom.name()));

    // Floor -36: ticks at -30 .. -6 on the inner bar edges, labels between the bars.
    meter.widget.setMinimumLevel(-36.0F);
    image = meter.widget.grab().toImage();
    const int barHeight = 216;
    for (int v = -30; v <= -6; v += 6) {
        // The level maps linearly onto the height, counted from the bottom: 6 dB is 36 pixels, so
        // -30 lies at y = 180 and -6 at y = 36.
        const int y = barHeight - static_cast<int>((v + 36.0) / 36.0 * barHeight);
        // x = 6 is still inside the left bar, which covers columns 0 to 7, near the edge facing
        // the scale.
        QCOMPARE(image.pixelColor(8 - 2, y), QColor(Qt::black));
        bool hasText = false;
        // Looks for a label within 6 rows of the tick, in the columns between the bars. A pixel
        // counts as text if it differs both from the one at (12, 0), between the bars at the top,
        // and from the window colour.
        for (int dy = -6; dy <= 6 && !hasText; ++dy) {
            for (int x = 9; x < meter.widget.width() - 9 && !hasText; ++x) {
                hasText = image.pixelColor(x, std::clamp(y + dy, 0, barHeight - 1)) != image.pixelColor(12, 0)
                    && image.pixelColor(x, std::clamp(y + dy, 0, barHeight - 1)) != meter.widget.palette().color(QPalette::Window);
            }
        }
        QVERIFY2(hasText, qPrintable(QString::number(v)));
    }
}

void VUMeterWidgetTest::hiddenMeterMeasuresWithoutPainting()
{
    Meter meter;
    PaintCounter counter;
    meter.widget.installEventFilter(&counter);
    meter.widget.setSampleRate(48000);
    meter.widget.setLUFSEnabled(true);
    QSignalSpy lufsSpy(&meter.widget, &VUMeterWidget::lufsUpdated);
    meter.feedFor(level(-6.0F), 1500);
    // Delivers any repaint that was queued, so that a count of zero really means none was asked
    // for.
    QCoreApplication::processEvents();
    QVERIFY(!lufsSpy.isEmpty());
    QVERIFY(meter.widget.levelPeakLeft() > -7.0);
    QCOMPARE(counter.count, 0);

    meter.widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&meter.widget));
    // The same filter does see paints once the meter is visible, which shows that the zero above
    // was not due to a filter that sees nothing.
    QTRY_VERIFY(counter.count > 0);
}

void VUMeterWidgetTest::repaintsOnlyTheBarThatMoved()
{
    Meter meter(VUMeterWidget::StereoWithScale);
    PaintCounter counter;
    QVERIFY(showAndWaitForPaint(meter, counter));

    meter.feed(block(2, kFrames, [](int, int c) { return c == 0 ? 0.5F : 0.0F; }));
    // Lets the paints of the first block finish before the region is cleared, so they are not
    // taken for those of the second.
    QCoreApplication::processEvents();
    counter.painted = QRegion();
    const int countBefore = counter.count;
    // Passes the display interval, so that the second block is shown.
    meter.clock.advance(50);
    meter.feed(block(2, kFrames, [](int, int c) { return c == 0 ? 1.0F : 0.0F; }));
    QTRY_VERIFY(counter.count > countBefore);
    // Only the left bar moved: the right bar and the scale between them are not painted.
    const QRect leftBar(0, 0, meter.widget.barWidth(), 216);
    // The bounding rectangle spans everything painted, so one stray pixel over the scale or the
    // right bar is enough to push it outside leftBar.
    const QRect painted = counter.painted.boundingRect();
    QVERIFY2(leftBar.contains(painted), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                       .arg(painted.x())
                                                       .arg(painted.y())
                                                       .arg(painted.width())
                                                       .arg(painted.height())));
}

void VUMeterWidgetTest::barRepaintsLookLikeAWholePaint_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("monoBarSide");
    QTest::addColumn<bool>("isEnabled");
    QTest::newRow("StereoWithScale") << int(VUMeterWidget::StereoWithScale) << 0 << true;
    QTest::newRow("StereoWithScale disabled") << int(VUMeterWidget::StereoWithScale) << 0 << false;
    QTest::newRow("MonoWithScale bar left") << int(VUMeterWidget::MonoWithScale) << 1 << true;
    QTest::newRow("MonoWithScale bar right") << int(VUMeterWidget::MonoWithScale) << 0 << true;
    QTest::newRow("Stereo") << int(VUMeterWidget::Stereo) << 0 << true;
}

// What the window shows after many repaints of single bars (the ticks over the bars, the
// numbers between them) is what a paint of the whole meter gives.
void VUMeterWidgetTest::barRepaintsLookLikeAWholePaint()
{
    QFETCH(int, style);
    QFETCH(int, monoBarSide);
    QFETCH(bool, isEnabled);
    Meter meter(static_cast<VUMeterWidget::Style>(style));
    meter.widget.setMonoBarSide(monoBarSide);
    meter.widget.setEnabled(isEnabled);
    PaintCounter counter;
    QVERIFY(showAndWaitForPaint(meter, counter));

    // The levels jump up and down, so the bars both grow and shrink and each paint has to cover or
    // restore what the last one left. The right side stays 9 dB lower, which puts the two bars at
    // different heights.
    const float levels[] = {-3.0F, -20.0F, -1.0F, -40.0F, -8.0F, -12.0F};
    for (float dB : levels) {
        const float left = std::pow(10.0F, dB / 20.0F);
        const float right = std::pow(10.0F, (dB - 9.0F) / 20.0F);
        const int countBefore = counter.count;
        meter.feed(block(2, kFrames, [=](int, int c) { return c == 0 ? left : right; }));
        meter.clock.advance(50);
        // Waiting in every round keeps the repaints apart. Without it several blocks could merge
        // into one paint and fewer partial repaints would be tested.
        QTRY_VERIFY(counter.count > countBefore);
    }
    // Reads back what the partial repaints have built up on the screen, while grab below draws the
    // whole widget anew. Both become RGB32 so that the pixel values compare directly whatever
    // format each source had.
    const QImage shown = meter.widget.screen()->grabWindow(meter.widget.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage whole = meter.widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Must come before the loops: it ends the test on a mismatch, so the coordinates taken from
    // whole are valid in shown too.
    QCOMPARE(shown.size(), whole.size());
    for (int y = 0; y < whole.height(); ++y) {
        for (int x = 0; x < whole.width(); ++x) {
            QVERIFY2(shown.pixel(x, y) == whole.pixel(x, y), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        }
    }
}

// The moc file included after this is needed because the Q_OBJECT class is defined in a source
// file and not in a header.
RAVIX_TEST_MAIN(VUMeterWidgetTest)
#include "VUMeterWidgetTest.moc"
