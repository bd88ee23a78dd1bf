/*
 * Checks a second-order filter section in three ways: by its level change on sines, by its
 * coefficients, and by comparing output samples with the input. Frequencies go in as a fraction of
 * the sample rate, so 0.5 is Nyquist. The response test takes its cases from a table and passes a
 * section to gainAt, which filters with its own copy. The coefficient tests read the public a and
 * b values after construction or a setter call to see which design, if any, was computed.
 */
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include <QtTest>

#include "RavixTest.h"
#include "audio/effects/Biquad.h"

namespace {

constexpr double kSampleRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kFc = 1000.0 / kSampleRate;
// At Fc the lowpass and highpass gain equals Q, and 20 * log10(0.707) is about -3.01 dB, the
// figure their rows expect.
constexpr double kQ = 0.707;
constexpr double kGainDb = 6.0;

// The level change in dB of a sine of the given frequency through the section, measured
// over whole periods of the second second, once the start has died away.
double gainAt(Biquad section, double frequency)
{
    // 96000 samples. The sums start at n = 48000 and span one second, which is a whole number of
    // periods for any frequency in whole hertz.
    const int length = int(kSampleRate) * 2;
    double inEnergy = 0.0;
    double outEnergy = 0.0;
    for (int n = 0; n < length; ++n) {
        const float x = float(std::sin(2.0 * kPi * frequency * n / kSampleRate));
        // The output depends on earlier samples, so the unmeasured first half has to go through
        // the section too.
        const float y = section.process(x);
        if (n >= length / 2) {
            inEnergy += double(x) * x;
            outEnergy += double(y) * y;
        }
    }
    // Energies are squared amplitudes, hence the factor 10 and not 20: half the energy gives -3.01
    // dB.
    return 10.0 * std::log10(outEnergy / inEnergy);
}

using SetOne = std::function<void(Biquad&)>;

} // namespace

// Needed for a test data column of this type. The macro specialises a Qt template, so it stands
// outside the unnamed namespace.
Q_DECLARE_METATYPE(SetOne)

// The second-order section of the equaliser: the seven designs measured on sine probes, the
// peak's identity and inverse, and when the coefficients are recomputed.
class BiquadTest : public QObject
{
    Q_OBJECT

private slots:
    void designsHaveTheirResponse_data();
    void designsHaveTheirResponse();
    void peakAtZeroDecibelsIsTheIdentity();
    void boostAndCutUndoEachOther();
    void settersRecomputeOnlyOnChange_data();
    void settersRecomputeOnlyOnChange();
    void unknownTypeKeepsTheCoefficients();
    void nanGainTakesTheCutDesign();
    void frequencyAtOrAboveNyquistIsTheIdentity();
};

void BiquadTest::designsHaveTheirResponse_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("frequency");
    QTest::addColumn<double>("expectedDb");
    QTest::addColumn<bool>("isUpperBound");

    QTest::newRow("lowpass passes 50 Hz") << int(Biquad::Lowpass) << 50.0 << 0.0 << false;
    QTest::newRow("lowpass is -3 dB at Fc") << int(Biquad::Lowpass) << 1000.0 << -3.01 << false;
    QTest::newRow("highpass passes 20 kHz") << int(Biquad::Highpass) << 20000.0 << 0.0 << false;
    QTest::newRow("highpass is -3 dB at Fc") << int(Biquad::Highpass) << 1000.0 << -3.01 << false;
    QTest::newRow("bandpass is 0 dB at Fc") << int(Biquad::Bandpass) << 1000.0 << 0.0 << false;
    // An ideal notch has a zero at Fc and what remains is rounding, so the row gives a ceiling,
    // not a level. Complete silence would pass as well, since log10(0) is minus infinity.
    QTest::newRow("notch is below -40 dB at Fc") << int(Biquad::Notch) << 1000.0 << -40.0 << true;
    QTest::newRow("peak is +g at Fc") << int(Biquad::Peak) << 1000.0 << kGainDb << false;
    QTest::newRow("low shelf is +g at 20 Hz") << int(Biquad::Lowshelf) << 20.0 << kGainDb << false;
    QTest::newRow("high shelf is +g at 20 kHz") << int(Biquad::Highshelf) << 20000.0 << kGainDb << false;
}

void BiquadTest::designsHaveTheirResponse()
{
    QFETCH(int, type);
    QFETCH(double, frequency);
    QFETCH(double, expectedDb);
    QFETCH(bool, isUpperBound);

    const double measured = gainAt(Biquad(type, kFc, kQ, kGainDb), frequency);
    // A NaN measurement fails in both branches, because its comparisons are false.
    if (isUpperBound) {
        QVERIFY2(measured < expectedDb, qPrintable(QString::number(measured)));
    } else {
        QVERIFY2(std::fabs(measured - expectedDb) <= 0.1, qPrintable(QString::number(measured)));
    }
}

void BiquadTest::peakAtZeroDecibelsIsTheIdentity()
{
    for (const double fc : {32.0 / 48000.0, 0.02, 0.3}) {
        const Biquad peak(Biquad::Peak, fc, 2.0, 0.0);
        // With a gain of 0 dB the feedforward side must equal the feedback side, whose leading
        // coefficient is 1 and is not stored.
        QVERIFY2(std::fabs(peak.a0 - 1.0) <= 1e-15, qPrintable(QString::number(peak.a0 - 1.0)));
        QCOMPARE(peak.a1, peak.b1);
        QCOMPARE(peak.a2, peak.b2);
    }
}

void BiquadTest::boostAndCutUndoEachOther()
{
    // Equal Fc and Q with opposite gains make one section the inverse of the other. The comparison
    // starts at the first sample, so both must start from rest.
    Biquad boost(Biquad::Peak, kFc, 2.0, 9.0);
    Biquad cut(Biquad::Peak, kFc, 2.0, -9.0);
    std::mt19937 generator(21);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    double largest = 0.0;
    for (int n = 0; n < 48000; ++n) {
        const double x = uniform(generator);
        largest = std::max(largest, std::fabs(cut.process(boost.process(x)) - x));
    }
    QVERIFY2(largest <= 1e-9, qPrintable(QString::number(largest)));
}

void BiquadTest::settersRecomputeOnlyOnChange_data()
{
    QTest::addColumn<SetOne>("setSame");
    QTest::addColumn<SetOne>("setOther");

    // Each setSame value repeats what settersRecomputeOnlyOnChange passes to the constructor;
    // change the two together.
    QTest::newRow("type") << SetOne([](Biquad& b) { b.setType(Biquad::Peak); })
                          << SetOne([](Biquad& b) { b.setType(Biquad::Lowshelf); });
    QTest::newRow("Q") << SetOne([](Biquad& b) { b.setQ(kQ); }) << SetOne([](Biquad& b) { b.setQ(1.5); });
    QTest::newRow("Fc") << SetOne([](Biquad& b) { b.setFc(kFc); }) << SetOne([](Biquad& b) { b.setFc(0.1); });
    QTest::newRow("peak gain") << SetOne([](Biquad& b) { b.setPeakGain(kGainDb); })
                               << SetOne([](Biquad& b) { b.setPeakGain(-3.0); });
}

void BiquadTest::settersRecomputeOnlyOnChange()
{
    QFETCH(SetOne, setSame);
    QFETCH(SetOne, setOther);

    Biquad section(Biquad::Peak, kFc, kQ, kGainDb);
    // A marker no design produces: it survives exactly when nothing was recomputed.
    section.a0 = 42.0;
    setSame(section);
    QCOMPARE(section.a0, 42.0);
    setOther(section);
    QVERIFY(section.a0 != 42.0);
}

void BiquadTest::unknownTypeKeepsTheCoefficients()
{
    Biquad section(Biquad::Peak, kFc, kQ, kGainDb);
    const Biquad before = section;
    // The section is not reset between types. Only the first pass changes Fc, from about 0.0208 to
    // 0.1; later passes repeat the value.
    for (const int type : {7, -1, 100}) {
        section.setType(type);
        section.setFc(0.1);
        QCOMPARE(section.a0, before.a0);
        QCOMPARE(section.a1, before.a1);
        QCOMPARE(section.a2, before.a2);
        QCOMPARE(section.b1, before.b1);
        QCOMPARE(section.b2, before.b2);
    }
}

// Ordered comparisons with NaN are false, so a test for a boost fails and the other branch is
// taken. A NaN in b2 shows that this happened.
void BiquadTest::nanGainTakesTheCutDesign()
{
    // The boost design keeps its denominator finite whatever the gain; the cut design puts
    // the gain into it.
    const Biquad section(Biquad::Peak, kFc, kQ, std::nan(""));
    QVERIFY(std::isnan(section.b2));
    QVERIFY(std::isnan(section.a1));
}

void BiquadTest::frequencyAtOrAboveNyquistIsTheIdentity()
{
    for (const double fc : {0.5, 0.7, 1.0}) {
        // A 12 dB boost makes any filtering easy to tell from a plain pass-through.
        Biquad section(Biquad::Peak, fc, 2.0, 12.0);
        for (int n = 0; n < 1000; ++n) {
            const float x = float(std::sin(n * 0.3));
            QCOMPARE(section.process(x), x);
        }
    }
}

RAVIX_TEST_GUILESS_MAIN(BiquadTest)
#include "BiquadTest.moc"
