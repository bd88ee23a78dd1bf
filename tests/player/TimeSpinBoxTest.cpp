/*
 * Checks how TimeSpinBox turns seconds into text of the form hh:mm:ss.zzz and typed text back into
 * seconds. A test with a _data slot runs once per row of the table that slot fills, with a new
 * field for each row. The last test goes through the keyboard instead, so validation, the range
 * and the Return key work together there.
 */
#include <QtTest>

#include "player/TimeSpinBox.h"

class TimeSpinBoxTest : public QObject
{
    Q_OBJECT

private slots:
    void showsHoursMinutesSecondsAndMilliseconds_data();
    void showsHoursMinutesSecondsAndMilliseconds();
    void readsTypedTimes_data();
    void readsTypedTimes();
    void typedTimeStaysWithinTheLimits();
};

void TimeSpinBoxTest::showsHoursMinutesSecondsAndMilliseconds_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("1 h 2 min 5.25 s") << 3725.25 << QStringLiteral("01:02:05.250");
    QTest::newRow("zero") << 0.0 << QStringLiteral("00:00:00.000");
    QTest::newRow("unknown length's limit") << 99999.0 << QStringLiteral("27:46:39.000");
    // The fourth decimal is cut: 59.9999 stays at .999 instead of carrying into the next minute.
    QTest::newRow("milliseconds round, never to 1000") << 59.9999 << QStringLiteral("00:00:59.999");
    // Values a hand-edited or damaged library can hold: shown held at a trillion seconds, never
    // converted past what a whole-second count holds.
    QTest::newRow("beyond any track") << 1e300 << QStringLiteral("277777777:46:40.000");
    // A trillion seconds are 277777777 hours with 2800 seconds left over, hence 46:40.
    QTest::newRow("infinite") << qInf() << QStringLiteral("277777777:46:40.000");
    QTest::newRow("not a number") << qQNaN() << QStringLiteral("00:00:00.000");
}

void TimeSpinBoxTest::showsHoursMinutesSecondsAndMilliseconds()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    TimeSpinBox field;
    QCOMPARE(field.textFromValue(seconds), text);
}

void TimeSpinBoxTest::readsTypedTimes_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("state");
    QTest::addColumn<double>("seconds");
    // The state column is declared as int and a row's values must match the column types exactly,
    // so the enumerators are converted first.
    const int acceptable = QValidator::Acceptable;
    const int intermediate = QValidator::Intermediate;
    const int invalid = QValidator::Invalid;
    QTest::newRow("short groups, half second") << QStringLiteral("1:2:3.5") << acceptable << 3723.5;
    QTest::newRow("blanks around") << QStringLiteral(" 01:02:03 ") << acceptable << 3723.0;
    QTest::newRow("fraction 05 is 0.05") << QStringLiteral("1:2:3.05") << acceptable << 3723.05;
    QTest::newRow("two groups") << QStringLiteral("1:2") << intermediate << 0.0;
    // Regression: an empty group was taken and the field jumped to 0.
    QTest::newRow("empty seconds group") << QStringLiteral("1:2:") << intermediate << 0.0;
    QTest::newRow("empty outer groups") << QStringLiteral(":30:") << intermediate << 0.0;
    QTest::newRow("only colons") << QStringLiteral("::") << intermediate << 0.0;
    // State and value are checked apart: a text that is not yet acceptable can still have a
    // readable value.
    QTest::newRow("four fraction digits") << QStringLiteral("1:2:3.1234") << intermediate << 3723.1234;
    QTest::newRow("letter") << QStringLiteral("x") << invalid << 0.0;
    QTest::newRow("markup") << QStringLiteral("<b>1:2:3</b>") << invalid << 3723.0;
    // The hours do not fit an int and add nothing, which leaves the 7 seconds.
    QTest::newRow("hours beyond an int count 0")
        << QStringLiteral("99999999999:00:07") << intermediate << 7.0;
}

void TimeSpinBoxTest::readsTypedTimes()
{
    QFETCH(QString, typed);
    QFETCH(int, state);
    QFETCH(double, seconds);
    TimeSpinBox field;
    // validate takes its text by reference and may change it, so it gets a copy while
    // valueFromText gets the text as typed.
    QString input = typed;
    int position = 0;
    QCOMPARE(int(field.validate(input, position)), state);
    QCOMPARE(field.valueFromText(typed), seconds);
}

void TimeSpinBoxTest::typedTimeStaysWithinTheLimits()
{
    // Typed like the operator does: only an acceptable text changes the value, and the range
    // holds whatever the text says.
    TimeSpinBox field;
    field.setDecimals(2);
    field.setRange(0.0, 4000.0);
    field.setValue(10.0);
    field.selectAll();
    QTest::keyClicks(&field, QStringLiteral("1:2:3.5"));
    QTest::keyClick(&field, Qt::Key_Return);
    QCOMPARE(field.value(), 3723.5);
    QCOMPARE(field.text(), QStringLiteral("01:02:03.500"));

    field.selectAll();
    // Two groups are merely intermediate, so Return must leave the earlier 3723.5 in place.
    QTest::keyClicks(&field, QStringLiteral("1:2"));
    QTest::keyClick(&field, Qt::Key_Return);
    QCOMPARE(field.value(), 3723.5);

    field.selectAll();
    // 99 hours are 356400 seconds, far above the limit of 4000. Whether the field clamps or keeps
    // its old value is left open.
    QTest::keyClicks(&field, QStringLiteral("99:00:00"));
    QTest::keyClick(&field, Qt::Key_Return);
    QVERIFY(field.value() <= 4000.0);
}

QTEST_MAIN(TimeSpinBoxTest)
#include "TimeSpinBoxTest.moc"
