/*
 * Checks the four factor-to-decibel conversions from one table. A data row names the conversion,
 * its input and the expected result; convert() calls the matching function, and the test compares
 * the two within a tolerance that scales with the expected value. The floor rows pin what input
 * without a usable logarithm must give: -200 dB for a linear factor, -100 dB for a power.
 */
#include <cmath>

#include <QtTest>

#include "RavixTest.h"
#include "audio/graph/LevelConversion.h"

namespace {

enum class Conversion {
    LinearToLog,
    LogToLinear,
    PowerToLog,
    LogToPower,
};

float convert(Conversion conversion, float value)
{
    switch (conversion) {
    case Conversion::LinearToLog:
        return linearToLog(value);
    case Conversion::LogToLinear:
        return logToLinear(value);
    case Conversion::PowerToLog:
        return powerToLog(value);
    case Conversion::LogToPower:
        return logToPower(value);
    }
    // Reached only by a value outside the enumerators; it keeps a return on that path.
    return 0.0f;
}

} // namespace

// QFETCH and addColumn carry the enum through Qt's meta-type system, which needs this declaration
// at global scope.
Q_DECLARE_METATYPE(Conversion)

// The factor-to-dB conversions that the mixer and the effects share.
class LevelConversionTest : public QObject
{
    Q_OBJECT

private slots:
    void convertsBetweenFactorsAndDecibels_data();
    void convertsBetweenFactorsAndDecibels();
};

void LevelConversionTest::convertsBetweenFactorsAndDecibels_data()
{
    QTest::addColumn<Conversion>("conversion");
    QTest::addColumn<float>("value");
    QTest::addColumn<float>("expected");

    const float nan = std::nanf("");
    QTest::newRow("linearToLog(1)") << Conversion::LinearToLog << 1.0f << 0.0f;
    QTest::newRow("linearToLog(0.5)") << Conversion::LinearToLog << 0.5f << -6.0206f;
    QTest::newRow("linearToLog(0) floors") << Conversion::LinearToLog << 0.0f << -200.0f;
    QTest::newRow("linearToLog(-1) floors") << Conversion::LinearToLog << -1.0f << -200.0f;
    // 20 * log10(1e-20) would be -400 dB, so a tiny positive factor is floored too.
    QTest::newRow("linearToLog(1e-20) floors") << Conversion::LinearToLog << 1e-20f << -200.0f;
    QTest::newRow("linearToLog(NaN) floors") << Conversion::LinearToLog << nan << -200.0f;
    QTest::newRow("powerToLog(0) floors") << Conversion::PowerToLog << 0.0f << -100.0f;
    QTest::newRow("powerToLog(-3) floors") << Conversion::PowerToLog << -3.0f << -100.0f;
    QTest::newRow("powerToLog(0.1)") << Conversion::PowerToLog << 0.1f << -10.0f;
    QTest::newRow("logToLinear(0)") << Conversion::LogToLinear << 0.0f << 1.0f;
    QTest::newRow("logToLinear(-6)") << Conversion::LogToLinear << -6.0f << 0.501187f;
    QTest::newRow("logToLinear(+20)") << Conversion::LogToLinear << 20.0f << 10.0f;
    QTest::newRow("logToLinear(-40)") << Conversion::LogToLinear << -40.0f << 0.01f;
    // The linear floor maps back to 10^(-200/20) = 1e-10, not to zero.
    QTest::newRow("logToLinear(-200)") << Conversion::LogToLinear << -200.0f << 1e-10f;
    QTest::newRow("logToPower(-5)") << Conversion::LogToPower << -5.0f << 0.316228f;
    // A power divides by 10, so +10 dB is already a factor of 10, where a linear factor needs +20
    // dB.
    QTest::newRow("logToPower(+10)") << Conversion::LogToPower << 10.0f << 10.0f;
}

void LevelConversionTest::convertsBetweenFactorsAndDecibels()
{
    QFETCH(Conversion, conversion);
    QFETCH(float, value);
    QFETCH(float, expected);

    const float result = convert(conversion, value);
    // Relative, so 1e-10 is held to 1e-15 and -200 to 0.002. An expected zero would leave no
    // tolerance at all, hence the absolute 1e-6.
    const float tolerance = expected == 0.0f ? 1e-6f : std::fabs(expected) * 1e-5f;
    QVERIFY2(std::fabs(result - expected) <= tolerance,
             qPrintable(QStringLiteral("%1, expected %2").arg(double(result), 0, 'g', 9).arg(double(expected))));
}

RAVIX_TEST_GUILESS_MAIN(LevelConversionTest)
#include "LevelConversionTest.moc"
