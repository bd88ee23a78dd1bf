/*
 * Checks the scheduler's calendar functions against tables of fixed instants, with no timer and no
 * running program. Each test slot takes its rows from the slot of the same name ending in _data,
 * fills an Entry from them and passes it with an explicit "now" to the functions under test. The
 * first table works in the local zone of the test run; the others set a zone per test or per row,
 * to reach the days on which clocks jump. Texts without an offset depend on the zone in force when
 * they are read, so the zone must be set before they become instants.
 */
#include <QtTest>

#include "LocalZone.h"
#include "RavixTest.h"
#include "core/SettingsManager.h"
#include "remote/SchedulerTiming.h"

using Entry = SettingsManager::SchedulerSettings;

namespace {

// Reads ISO text with or without milliseconds. Text without an offset becomes local time; text
// with "Z" or "+01:00" keeps that offset, so callers convert it or compare by epoch. Unreadable
// text gives an invalid QDateTime, which the tests check for in their inputs.
QDateTime at(const QString& text)
{
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

} // namespace

// The calendar of the scheduler: when an entry is due and which start it announces, at fixed
// instants (local time is UTC under ctest).
class SchedulerTimingTest : public QObject
{
    Q_OBJECT

private slots:
    void dueTestAndNextStart_data();
    void dueTestAndNextStart();
    void nextStartSkipsDaysWithoutTheTime_data();
    void nextStartSkipsDaysWithoutTheTime();
    void dueSecondCoveredSinceThePreviousTick_data();
    void dueSecondCoveredSinceThePreviousTick();
    void onceEntryInAGapStartsAfterIt_data();
    void onceEntryInAGapStartsAfterIt();
};

// Every row fills all columns, though an interval uses only some: Weekly the day of the week,
// Monthly the day of the month, Once the date. The rest hold fillers. Days of the week run from 0
// for Monday to 6 for Sunday, unlike QDate::dayOfWeek(), which runs from 1 to 7.
void SchedulerTimingTest::dueTestAndNextStart_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("dayOfWeek");
    QTest::addColumn<int>("dayOfMonth");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("isDue");
    QTest::addColumn<QDateTime>("next");

    // The column type is int and Qt Test insists on the exact type, so the enumerators are copied
    // into int first.
    const int daily = SettingsManager::Daily;
    const int weekly = SettingsManager::Weekly;
    const int monthly = SettingsManager::Monthly;
    const int once = SettingsManager::Once;
    const QTime eight(8, 0, 0);
    // Filler far from the instants tested, so an interval that wrongly looked at the date would
    // show.
    const QDate anyDate(2000, 1, 1);

    // Due goes by the whole second, without rounding: 07:59:59.600 is still in second 59, and
    // today's start lies ahead.
    QTest::newRow("daily, 400 ms early") << daily << eight << anyDate << 0 << 1 << at("2025-01-06T07:59:59.600")
                                         << false << at("2025-01-06T08:00:00");
    // Inside the due second the entry is due, yet 08:00:00.000 has passed, so the next start is
    // tomorrow's.
    QTest::newRow("daily, 400 ms in") << daily << eight << anyDate << 0 << 1 << at("2025-01-06T08:00:00.400") << true
                                      << at("2025-01-07T08:00:00");
    // At the exact instant a Daily entry is due and still names this same instant as its next
    // start.
    QTest::newRow("daily, equal counts") << daily << eight << anyDate << 0 << 1 << at("2025-01-06T08:00:00.000")
                                         << true << at("2025-01-06T08:00:00");
    QTest::newRow("daily, a second late") << daily << eight << anyDate << 0 << 1 << at("2025-01-06T08:00:01.000")
                                          << false << at("2025-01-07T08:00:00");
    // The next start crosses the end of the month, from 31 January to 1 February.
    QTest::newRow("daily 23:59:59 at .400") << daily << QTime(23, 59, 59) << anyDate << 0 << 1
                                            << at("2025-01-31T23:59:59.400") << true << at("2025-02-01T23:59:59");
    // With its milliseconds counted, the entry would start at 08:00:00.900 and today's start would
    // still lie ahead at .100. They are dropped, so the entry is due and the next start is
    // tomorrow at 08:00:00.000.
    QTest::newRow("daily, entry milliseconds ignored") << daily << QTime(8, 0, 0, 900) << anyDate << 0 << 1
                                                       << at("2025-01-06T08:00:00.100") << true
                                                       << at("2025-01-07T08:00:00");

    // 12 January 2025 is a Sunday; 300 ms into the second, the next start is a full week later.
    QTest::newRow("weekly Sunday, on Sunday") << weekly << eight << anyDate << 6 << 1 << at("2025-01-12T08:00:00.300")
                                              << true << at("2025-01-19T08:00:00");
    QTest::newRow("weekly Sunday, Sunday equal") << weekly << eight << anyDate << 6 << 1
                                                 << at("2025-01-12T08:00:00.000") << true << at("2025-01-12T08:00:00");
    // The time matches but the day does not, so the entry is not due; its start is tomorrow.
    QTest::newRow("weekly Sunday, on Saturday") << weekly << eight << anyDate << 6 << 1
                                                << at("2025-01-11T08:00:00.300") << false << at("2025-01-12T08:00:00");
    QTest::newRow("weekly Sunday, on Monday") << weekly << eight << anyDate << 6 << 1 << at("2025-01-13T08:00:00.300")
                                              << false << at("2025-01-19T08:00:00");
    QTest::newRow("weekly Sunday, from Monday 10:00") << weekly << eight << anyDate << 6 << 1
                                                      << at("2025-01-06T10:00:00") << false << at("2025-01-12T08:00:00");
    // 6 January 2025 is a Monday, day 0. Its 08:00 has passed by 10:00, so the search must go on
    // to the same weekday of the next week.
    QTest::newRow("weekly Monday, Monday past its time") << weekly << eight << anyDate << 0 << 1
                                                         << at("2025-01-06T10:00:00") << false
                                                         << at("2025-01-13T08:00:00");

    // A month without the day is passed over, not served on its last day: April has no 31st, so
    // the start falls in May.
    QTest::newRow("monthly 31, from April 10") << monthly << eight << anyDate << 0 << 31 << at("2025-04-10T12:00:00")
                                               << false << at("2025-05-31T08:00:00");
    // Unlike Daily and Weekly, a Monthly entry at its exact instant already names the following
    // start. June has no 31st, so that is 31 July.
    QTest::newRow("monthly 31, May 31 equal") << monthly << eight << anyDate << 0 << 31
                                              << at("2025-05-31T08:00:00.000") << true << at("2025-07-31T08:00:00");
    // This row and the next four stand on the last day of a shorter month at the entry's time of
    // day. That day must not stand in for the 31st.
    QTest::newRow("monthly 31, April 30") << monthly << eight << anyDate << 0 << 31 << at("2025-04-30T08:00:00.200")
                                          << false << at("2025-05-31T08:00:00");
    QTest::newRow("monthly 31, June 30") << monthly << eight << anyDate << 0 << 31 << at("2025-06-30T08:00:00.200")
                                         << false << at("2025-07-31T08:00:00");
    QTest::newRow("monthly 31, September 30") << monthly << eight << anyDate << 0 << 31
                                              << at("2025-09-30T08:00:00.200") << false << at("2025-10-31T08:00:00");
    QTest::newRow("monthly 31, November 30") << monthly << eight << anyDate << 0 << 31
                                             << at("2025-11-30T08:00:00.200") << false << at("2025-12-31T08:00:00");
    QTest::newRow("monthly 31, February 28") << monthly << eight << anyDate << 0 << 31
                                             << at("2025-02-28T08:00:00.200") << false << at("2025-03-31T08:00:00");
    // The month count wraps from December into January of the next year.
    QTest::newRow("monthly 31, December into January") << monthly << eight << anyDate << 0 << 31
                                                       << at("2025-12-31T09:00:00") << false
                                                       << at("2026-01-31T08:00:00");
    // 2025 is no leap year, so February ends on the 28th and the 29th first comes in March.
    QTest::newRow("monthly 29, from February 1") << monthly << eight << anyDate << 0 << 29 << at("2025-02-01T00:00:00")
                                                 << false << at("2025-03-29T08:00:00");

    const QDate onceDate(2025, 3, 1);
    // Once its second has begun, a Once entry is due but has no further start, which an invalid
    // QDateTime expresses.
    QTest::newRow("once, on its second") << once << eight << onceDate << 0 << 1 << at("2025-03-01T08:00:00.500") << true
                                         << QDateTime();
    QTest::newRow("once, the day before") << once << eight << onceDate << 0 << 1 << at("2025-02-28T08:00:00.500")
                                          << false << at("2025-03-01T08:00:00");
    // 100 ms before its second the entry is not yet due and still announces its start.
    QTest::newRow("once, a second before") << once << eight << onceDate << 0 << 1 << at("2025-03-01T07:59:59.900")
                                           << false << at("2025-03-01T08:00:00");
    QTest::newRow("once, in the past") << once << eight << onceDate << 0 << 1 << at("2025-03-02T08:00:00.500") << false
                                       << QDateTime();

    // Hand-edited files: nothing announced, never due, even at a matching second.
    const QDateTime sundayAtEight = at("2025-01-12T08:00:00.100");
    // sundayAtEight is a real Sunday at 08:00. Day 7 would be Sunday in QDate's count, but here
    // the valid days end at 6.
    QTest::newRow("day of week 7") << weekly << eight << anyDate << 7 << 1 << sundayAtEight << false << QDateTime();
    QTest::newRow("day of week -1") << weekly << eight << anyDate << -1 << 1 << sundayAtEight << false << QDateTime();
    // Days of the month outside 1 to 31 match no day, so the search must end without a result.
    QTest::newRow("day of month 0") << monthly << eight << anyDate << 0 << 0 << sundayAtEight << false << QDateTime();
    QTest::newRow("day of month 32") << monthly << eight << anyDate << 0 << 32 << sundayAtEight << false
                                     << QDateTime();
    // "now" is midnight on purpose: a null QTime taken for 00:00 would match it.
    QTest::newRow("invalid time") << daily << QTime() << anyDate << 0 << 1 << at("2025-01-12T00:00:00.000") << false
                                  << QDateTime();
    QTest::newRow("once, invalid date") << once << eight << QDate() << 0 << 1 << sundayAtEight << false << QDateTime();
    // A number that is none of the known intervals must not fall through to one of them.
    QTest::newRow("interval 4") << 4 << eight << anyDate << 0 << 1 << sundayAtEight << false << QDateTime();
    QTest::newRow("interval -1") << -1 << eight << anyDate << 0 << 1 << sundayAtEight << false << QDateTime();
}

// Puts each row to the due test and to the announced start, then checks that nextOccurrence()
// agrees with the latter for repeating entries.
void SchedulerTimingTest::dueTestAndNextStart()
{
    QFETCH(int, interval);
    QFETCH(QTime, time);
    QFETCH(QDate, date);
    QFETCH(int, dayOfWeek);
    QFETCH(int, dayOfMonth);
    QFETCH(QDateTime, now);
    QFETCH(bool, isDue);
    QFETCH(QDateTime, next);
    // A mistyped instant in the table would otherwise pass quietly in rows that expect nothing.
    QVERIFY(now.isValid());

    Entry entry;
    entry.schedulerInterval = interval;
    entry.time = time;
    entry.date = date;
    entry.dayOfWeek = dayOfWeek;
    entry.dayOfMonth = dayOfMonth;
    entry.isEnabled = true;

    QCOMPARE(isSchedulerEntryDue(entry, now), isDue);
    QCOMPARE(upcomingStart(entry, now), next);
    // nextOccurrence() serves repeating entries only. For Once it gives an invalid result even
    // when the date lies ahead; upcomingStart() covers that case.
    if (interval != SettingsManager::Once) {
        QCOMPARE(nextOccurrence(entry, now.date(), now), next);
    } else {
        QVERIFY(!nextOccurrence(entry, now.date(), now).isValid());
    }
}

// The entries here start at 02:30, a time that 29 March does not have. The expected start is the
// next matching day that has it, never a time moved to 03:00 or 03:30.
void SchedulerTimingTest::nextStartSkipsDaysWithoutTheTime_data()
{
    // Local instants in Europe/Berlin, read once the zone is set: on Sunday 29 March 2026 the
    // clocks go from 02:00 straight to 03:00.
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("dayOfWeek");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("next");

    const int daily = SettingsManager::Daily;
    const int weekly = SettingsManager::Weekly;
    // The next day would be the 29th, but it has no 02:30, so the start is on the 30th.
    QTest::newRow("daily, the day before") << daily << 0 << QStringLiteral("2026-03-28T12:00:00")
                                           << QStringLiteral("2026-03-30T02:30:00");
    QTest::newRow("daily, on the day") << daily << 0 << QStringLiteral("2026-03-29T01:00:00")
                                       << QStringLiteral("2026-03-30T02:30:00");
    // From Monday 23 March the coming Sunday is the 29th; it drops out, which leaves 5 April.
    QTest::newRow("weekly Sunday, from Monday") << weekly << 6 << QStringLiteral("2026-03-23T12:00:00")
                                                << QStringLiteral("2026-04-05T02:30:00");
    // The Sunday of "now" is past its time and the next one lacks the time, so the search has to
    // reach 14 days beyond the current date.
    QTest::newRow("weekly Sunday, the Sunday before, past its time")
        << weekly << 6 << QStringLiteral("2026-03-22T03:00:00") << QStringLiteral("2026-04-05T02:30:00");
}

void SchedulerTimingTest::nextStartSkipsDaysWithoutTheTime()
{
    QFETCH(int, interval);
    QFETCH(int, dayOfWeek);
    QFETCH(QString, now);
    QFETCH(QString, next);

    // Set before at() reads the texts below, which carry no offset, and held in a named local so
    // that it lasts through the comparisons.
    const LocalZone berlin("Europe/Berlin");
    Entry entry;
    entry.schedulerInterval = interval;
    entry.time = QTime(2, 30, 0);
    entry.dayOfWeek = dayOfWeek;
    entry.isEnabled = true;
    const QDateTime nowAt = at(now);
    QVERIFY(nowAt.isValid());

    QCOMPARE(nextOccurrence(entry, nowAt.date(), nowAt), at(next));
    QCOMPARE(upcomingStart(entry, nowAt), at(next));
}

// The rows show what coveredDueSecond() returns: the due second with the millisecond part of
// "now", that is, "now" moved back by whole seconds. It looks at seconds after the previous tick's
// own, up to 60 s back; without an earlier tick, only at the second of "now".
void SchedulerTimingTest::dueSecondCoveredSinceThePreviousTick_data()
{
    // Instants with their offsets, made local once the row's zone is set; the entry is a Daily
    // one at the time given, or a Once one on that date when a date is given.
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QDate>("onceDate");
    QTest::addColumn<QString>("previousTick");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("due");

    const QByteArray utc("UTC");
    const QTime eight(8, 0, 0);
    // An invalid date marks the row's entry as Daily.
    const QDate daily;
    // An empty text in the last column means that nothing is due; in the previousTick column it
    // stands for the first tick.
    const QString none;
    // The usual case: "now" itself lies in the due second and comes back unchanged.
    QTest::newRow("tick in the due second") << utc << eight << daily << "2025-01-06T07:59:59.700Z"
                                            << "2025-01-06T08:00:00.200Z" << "2025-01-06T08:00:00.200Z";
    QTest::newRow("not yet") << utc << eight << daily << "2025-01-06T07:59:59.000Z" << "2025-01-06T07:59:59.900Z"
                             << none;
    // A stepped clock or a stalled tick lost the entry for good.
    QTest::newRow("tick held up over the due second") << utc << eight << daily << "2025-01-06T07:59:59.700Z"
                                                      << "2025-01-06T08:00:01.300Z" << "2025-01-06T08:00:00.300Z";
    // The seconds 07:59:59 to 08:00:01 are covered. The due one lies 1 s before "now", so
    // 08:00:01.900 becomes 08:00:00.900.
    QTest::newRow("clock stepped 3 s forward") << utc << eight << daily << "2025-01-06T07:59:58.900Z"
                                               << "2025-01-06T08:00:01.900Z" << "2025-01-06T08:00:00.900Z";
    QTest::newRow("once, stepped over") << utc << eight << QDate(2025, 1, 6) << "2025-01-06T07:59:58.900Z"
                                        << "2025-01-06T08:00:01.900Z" << "2025-01-06T08:00:00.900Z";
    // The time of day is covered, but the entry's date is a day later.
    QTest::newRow("once, another day") << utc << eight << QDate(2025, 1, 7) << "2025-01-06T07:59:58.900Z"
                                       << "2025-01-06T08:00:01.900Z" << none;
    // The date must come from the covered second and not from "now": 0:00:00.300 on 7 January goes
    // back 1 s to 23:59:59.300 on the 6th.
    QTest::newRow("across midnight") << utc << QTime(23, 59, 59) << daily << "2025-01-06T23:59:58.800Z"
                                     << "2025-01-07T00:00:00.300Z" << "2025-01-06T23:59:59.300Z";
    // The limit itself still counts: 08:01:00.500 less 60 s is 08:00:00.500.
    QTest::newRow("a minute late") << utc << eight << daily << "2025-01-06T07:59:59.500Z"
                                   << "2025-01-06T08:01:00.500Z" << "2025-01-06T08:00:00.500Z";
    // 61 s back is past the limit, so the start is dropped and not made up for late.
    QTest::newRow("more than a minute late") << utc << eight << daily << "2025-01-06T07:59:59.500Z"
                                             << "2025-01-06T08:01:01.500Z" << none;
    // After a big jump only the last minute counts. 08:00 lies an hour before "now", so the
    // station does not start at 09:00.
    QTest::newRow("a day's jump, due long before") << utc << eight << daily << "2025-01-05T07:00:00.000Z"
                                                   << "2025-01-06T09:00:00.000Z" << none;
    // With no earlier tick there is nothing to catch up on: a program launched at 08:00:01 does
    // not start what was due at 08:00:00.
    QTest::newRow("first tick") << utc << eight << daily << QString() << "2025-01-06T08:00:01.300Z" << none;
    QTest::newRow("first tick, in the due second") << utc << eight << daily << QString()
                                                   << "2025-01-06T08:00:00.300Z" << "2025-01-06T08:00:00.300Z";
    // When "now" lies before the previous tick, no range is covered and only the second of "now"
    // is tested.
    QTest::newRow("clock went back past it") << utc << eight << daily << "2025-01-06T08:00:05.000Z"
                                             << "2025-01-06T08:00:01.300Z" << none;
    // Setting the clock back into the due second makes the entry due again.
    QTest::newRow("clock went back into it") << utc << eight << daily << "2025-01-06T08:00:05.000Z"
                                             << "2025-01-06T08:00:00.300Z" << "2025-01-06T08:00:00.300Z";

    // On 29 March 2026 Berlin skips from 02:00 to 03:00: 02:30 never comes, stepped over or not.
    const QByteArray berlin("Europe/Berlin");
    // These ticks are only 600 ms apart in real time, although the clock reads an hour more. The
    // skipped hour must not be taken as covered.
    QTest::newRow("time the spring change skips") << berlin << QTime(2, 30, 0) << daily
                                                  << "2026-03-29T01:59:59.700+01:00"
                                                  << "2026-03-29T03:00:00.300+02:00" << none;
    // Here 30 s pass in real time, within the limit of a minute, and still none of the covered
    // seconds reads 02:30.
    QTest::newRow("time the spring change skips, clock stepped")
        << berlin << QTime(2, 30, 0) << daily << "2026-03-29T01:59:40.000+01:00" << "2026-03-29T03:00:10.000+02:00"
        << none;
    // A Once entry at a skipped time never ran at all.
    QTest::newRow("once in the spring gap") << berlin << QTime(2, 30, 0) << QDate(2026, 3, 29)
                                            << "2026-03-29T01:59:59.700+01:00" << "2026-03-29T03:00:00.300+02:00"
                                            << "2026-03-29T03:00:00.300+02:00";
    // The entry moves to 03:00:00, the first second after the gap, which lies 10 s before "now".
    QTest::newRow("once in the spring gap, clock stepped")
        << berlin << QTime(2, 30, 0) << QDate(2026, 3, 29) << "2026-03-29T01:59:40.000+01:00"
        << "2026-03-29T03:00:10.000+02:00" << "2026-03-29T03:00:00.000+02:00";
    // The previous tick was already in the due second 03:00:00, so this tick must not report it
    // again.
    QTest::newRow("once in the spring gap, a second later") << berlin << QTime(2, 30, 0) << QDate(2026, 3, 29)
                                                            << "2026-03-29T03:00:00.300+02:00"
                                                            << "2026-03-29T03:00:01.300+02:00" << none;
    // 03:00 does exist on that day. The 3 s between the ticks are 01:59:59, 03:00:00 and 03:00:01
    // on the clock, and the middle one is due.
    QTest::newRow("first hour after the spring change, stepped")
        << berlin << QTime(3, 0, 0) << daily << "2026-03-29T01:59:58.000+01:00" << "2026-03-29T03:00:01.000+02:00"
        << "2026-03-29T03:00:00.000+02:00";
}

// Checks first whether a due second is found at all, then that it is the expected instant to the
// millisecond.
void SchedulerTimingTest::dueSecondCoveredSinceThePreviousTick()
{
    QFETCH(QByteArray, zone);
    QFETCH(QTime, time);
    QFETCH(QDate, onceDate);
    QFETCH(QString, previousTick);
    QFETCH(QString, now);
    QFETCH(QString, due);

    // Comes before toLocalTime() below, which converts into the zone in force at the time of the
    // call.
    const LocalZone localZone(zone.constData());
    Entry entry;
    entry.schedulerInterval = onceDate.isValid() ? SettingsManager::Once : SettingsManager::Daily;
    entry.time = time;
    entry.date = onceDate;
    entry.isEnabled = true;
    // The first tick is passed as an invalid QDateTime. The others are made local because the
    // entry's time is a local clock time.
    const QDateTime previousAt = previousTick.isEmpty() ? QDateTime() : at(previousTick).toLocalTime();
    const QDateTime nowAt = at(now).toLocalTime();
    QVERIFY(nowAt.isValid() && (previousTick.isEmpty() || previousAt.isValid()));

    const QDateTime covered = coveredDueSecond(entry, previousAt, nowAt);
    QCOMPARE(covered.isValid(), !due.isEmpty());
    if (covered.isValid()) {
        QCOMPARE(covered.toMSecsSinceEpoch(), at(due).toMSecsSinceEpoch());
        // The instant returned must itself pass the due test, so the two functions cannot disagree
        // about an entry.
        QVERIFY(isSchedulerEntryDue(entry, covered));
    }
}

// A Once entry has no other day to move to, so a start inside a gap moves to the gap's end. The
// offsets in the expected texts fix the instant without regard to the zone.
void SchedulerTimingTest::onceEntryInAGapStartsAfterIt_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<bool>("isInGap");
    QTest::addColumn<QString>("start");

    // Berlin skips 02:00 to 03:00 on 29 March 2026; Lord Howe Island skips half an hour, 02:00
    // to 02:30, on 4 October 2026.
    QTest::newRow("in the hour Berlin skips") << QByteArray("Europe/Berlin") << QDate(2026, 3, 29) << QTime(2, 30, 0)
                                              << true << QStringLiteral("2026-03-29T03:00:00+02:00");
    // The gap includes its first second: 02:00:00 is never shown. It leads to 03:00:00 just as
    // 02:30 does, so the start is the gap's end and not the time plus an hour.
    QTest::newRow("first skipped second") << QByteArray("Europe/Berlin") << QDate(2026, 3, 29) << QTime(2, 0, 0)
                                          << true << QStringLiteral("2026-03-29T03:00:00+02:00");
    // The last second the clock shows before the jump is no part of the gap and keeps its own time
    // and the winter offset.
    QTest::newRow("last second before the gap") << QByteArray("Europe/Berlin") << QDate(2026, 3, 29)
                                                << QTime(1, 59, 59) << false
                                                << QStringLiteral("2026-03-29T01:59:59+01:00");
    // This gap lasts 30 minutes, so 02:15 moves to 02:30; code that took each gap for an hour
    // would fail here.
    QTest::newRow("in the half hour Lord Howe skips")
        << QByteArray("Australia/Lord_Howe") << QDate(2026, 10, 4) << QTime(2, 15, 0) << true
        << QStringLiteral("2026-10-04T02:30:00+11:00");
    // The gap belongs to one date; the same 02:30 a day later is an ordinary time.
    QTest::newRow("same time on another day") << QByteArray("Europe/Berlin") << QDate(2026, 3, 30) << QTime(2, 30, 0)
                                              << false << QStringLiteral("2026-03-30T02:30:00+02:00");
}

// Takes one Once entry through its life: announced an hour ahead, due during its first second,
// then neither due nor announced.
void SchedulerTimingTest::onceEntryInAGapStartsAfterIt()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    QFETCH(bool, isInGap);
    QFETCH(QString, start);

    const LocalZone localZone(zone.constData());
    Entry entry;
    entry.schedulerInterval = SettingsManager::Once;
    entry.date = date;
    entry.time = time;
    entry.isEnabled = true;
    const QDateTime expected = at(start);
    QVERIFY(expected.isValid());

    QCOMPARE(isInClockGap(entry), isInGap);
    // Compared by epoch because the expected value carries a fixed offset while the entry's time
    // is a local one.
    QCOMPARE(onceStart(entry).toSecsSinceEpoch(), expected.toSecsSinceEpoch());
    // Announced until it has run, due in its first second only.
    const QDateTime before = expected.addSecs(-3600);
    QCOMPARE(upcomingStart(entry, before).toSecsSinceEpoch(), expected.toSecsSinceEpoch());
    // For 02:30 in Berlin's gap this means due at 03:00:00.500, but neither at 03:00:01 nor at
    // 01:59:59, the second before on the clock.
    QVERIFY(isSchedulerEntryDue(entry, expected.toLocalTime().addMSecs(500)));
    QVERIFY(!isSchedulerEntryDue(entry, expected.toLocalTime().addSecs(1)));
    QVERIFY(!isSchedulerEntryDue(entry, expected.toLocalTime().addSecs(-1)));
    // At the exact instant a Once entry announces nothing more, whereas a Daily one still names
    // that instant.
    QVERIFY(!upcomingStart(entry, expected.toLocalTime()).isValid());
}

RAVIX_TEST_MAIN(SchedulerTimingTest)
#include "SchedulerTimingTest.moc"
