#include "remote/SchedulerTiming.h"

#include <QTime>

namespace {

// Months searched for a Monthly entry's day: the current one and the next eleven.
constexpr int kMonthlySearchMonths = 12;
constexpr int kDaysPerWeek = 7;
constexpr qint64 kMsPerSecond = 1000;
// Wider than any zone's offset from UTC on either side.
constexpr qint64 kGapSearchSeconds = 2 * 24 * 3600;

using Entry = SettingsManager::SchedulerSettings;

// The entry's time to the second: a hand-edited file may carry milliseconds, and the due
// test ignores them, so the announced start must too.
QTime wholeSecond(const QTime& time)
{
    return time.isValid() ? QTime(time.hour(), time.minute(), time.second()) : QTime();
}

// Fields from a hand-edited settings file may lie outside their ranges; such an entry can
// never come due, and announcing a start for it would announce one that never comes.
bool hasUsableFields(const Entry& entry)
{
    if (!entry.time.isValid()) {
        return false;
    }
    switch (entry.schedulerInterval) {
    case SettingsManager::Daily:
        return true;
    case SettingsManager::Weekly:
        return entry.dayOfWeek >= 0 && entry.dayOfWeek < kDaysPerWeek;
    case SettingsManager::Monthly:
        return entry.dayOfMonth >= 1 && entry.dayOfMonth <= 31;
    case SettingsManager::Once:
        return entry.date.isValid();
    default:
        return false;
    }
}

// A time of day the clocks skip (the hour lost when summer time starts) names no moment on
// that day: the entry is not due then, and its next start is the first later day, a step of
// stepDays at a time, on which its time exists.
QDateTime firstExistingFrom(QDate day, const QTime& time, int stepDays)
{
    // A zone skips a given hour at most once a year; a few steps reach a day that has it.
    constexpr int kMaxSkippedSteps = 4;
    for (int step = 0; step < kMaxSkippedSteps; ++step, day = day.addDays(stepDays)) {
        const QDateTime candidate(day, time);
        if (candidate.isValid()) {
            return candidate;
        }
    }
    return QDateTime();
}

// The first local second after the gap the clocks skip over date at time. Local time runs
// forward with the epoch seconds, except in the hour a fold repeats, which lies months away
// from a gap; so halving a span of epoch seconds around the skipped time finds the first one
// whose local time lies past it.
QDateTime firstSecondAfterGap(const QDate& date, const QTime& time)
{
    const qint64 guess = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
    qint64 before = guess - kGapSearchSeconds;
    qint64 after = guess + kGapSearchSeconds;
    while (after - before > 1) {
        const qint64 middle = before + (after - before) / 2;
        const QDateTime local = QDateTime::fromSecsSinceEpoch(middle);
        const bool isBefore = local.date() < date || (local.date() == date && local.time() < time);
        (isBefore ? before : after) = middle;
    }
    return QDateTime::fromSecsSinceEpoch(after);
}

} // namespace

QDateTime nextOccurrence(const Entry& entry, const QDate& today, const QDateTime& now)
{
    if (!hasUsableFields(entry) || !today.isValid()) {
        return QDateTime();
    }
    const QTime time = wholeSecond(entry.time);
    switch (entry.schedulerInterval) {
    case SettingsManager::Daily: {
        const QDateTime candidate(today, time);
        return candidate.isValid() && candidate >= now ? candidate : firstExistingFrom(today.addDays(1), time, 1);
    }
    case SettingsManager::Weekly: {
        // ISO weekdays run 1 to 7, the entry's days 0 to 6.
        const int daysAhead = (entry.dayOfWeek - today.dayOfWeek() + kDaysPerWeek + 1) % kDaysPerWeek;
        const QDate day = today.addDays(daysAhead);
        const QDateTime candidate(day, time);
        return candidate.isValid() && candidate >= now ? candidate
                                                       : firstExistingFrom(day.addDays(kDaysPerWeek), time,
                                                                           kDaysPerWeek);
    }
    case SettingsManager::Monthly: {
        const QDate firstOfMonth(today.year(), today.month(), 1);
        for (int month = 0; month < kMonthlySearchMonths; ++month) {
            const QDate first = firstOfMonth.addMonths(month);
            if (first.daysInMonth() < entry.dayOfMonth) {
                continue;
            }
            const QDateTime candidate(QDate(first.year(), first.month(), entry.dayOfMonth), time);
            if (candidate > now) {
                return candidate;
            }
        }
        return QDateTime();
    }
    default:
        return QDateTime();
    }
}

QDateTime upcomingStart(const Entry& entry, const QDateTime& now)
{
    if (!hasUsableFields(entry)) {
        return QDateTime();
    }
    if (entry.schedulerInterval == SettingsManager::Once) {
        const QDateTime start = onceStart(entry);
        return start > now ? start : QDateTime();
    }
    return nextOccurrence(entry, now.date(), now);
}

bool isInClockGap(const Entry& entry)
{
    return entry.schedulerInterval == SettingsManager::Once && hasUsableFields(entry) &&
           !QDateTime(entry.date, wholeSecond(entry.time)).isValid();
}

QDateTime onceStart(const Entry& entry)
{
    if (entry.schedulerInterval != SettingsManager::Once || !hasUsableFields(entry)) {
        return QDateTime();
    }
    const QTime time = wholeSecond(entry.time);
    const QDateTime start(entry.date, time);
    return start.isValid() ? start : firstSecondAfterGap(entry.date, time);
}

bool isSchedulerEntryDue(const Entry& entry, const QDateTime& now)
{
    if (!hasUsableFields(entry)) {
        return false;
    }
    // A Once entry whose time the clocks skip is due in the first second after the gap; any
    // day but its own and the next cannot hold that second.
    if (entry.schedulerInterval == SettingsManager::Once && qAbs(now.date().daysTo(entry.date)) <= 1 &&
        isInClockGap(entry)) {
        return now.toSecsSinceEpoch() == onceStart(entry).toSecsSinceEpoch();
    }
    const QTime time = now.time();
    if (time.hour() != entry.time.hour() || time.minute() != entry.time.minute() ||
        time.second() != entry.time.second()) {
        return false;
    }
    const QDate today = now.date();
    switch (entry.schedulerInterval) {
    case SettingsManager::Daily:
        return true;
    case SettingsManager::Weekly:
        return today.dayOfWeek() - 1 == entry.dayOfWeek;
    case SettingsManager::Monthly:
        return today.day() == entry.dayOfMonth;
    case SettingsManager::Once:
        return today == entry.date;
    default:
        return false;
    }
}

QDateTime coveredDueSecond(const Entry& entry, const QDateTime& previousTick, const QDateTime& now)
{
    qint64 lateSeconds = 0;
    if (previousTick.isValid() && previousTick < now) {
        // Local seconds begin on whole epoch seconds, as every zone's offset is whole seconds;
        // previousTick's own second was covered by previousTick.
        const qint64 nowSecond = now.toMSecsSinceEpoch() / kMsPerSecond;
        const qint64 previousSecond = previousTick.toMSecsSinceEpoch() / kMsPerSecond;
        lateSeconds = qMin(nowSecond - previousSecond - 1, kMaxSchedulerLateSeconds);
    }
    // Stepped through in absolute seconds: the local times a spring change skips are never
    // met, so a recurring entry at one of them stays not due that day, as it is for a tick in
    // every second, and a Once entry is due in the first second after the gap.
    for (qint64 late = lateSeconds; late >= 0; --late) {
        const QDateTime instant = now.addSecs(-late);
        if (isSchedulerEntryDue(entry, instant)) {
            return instant;
        }
    }
    return QDateTime();
}
