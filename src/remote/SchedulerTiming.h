#pragma once

#include <QDate>
#include <QDateTime>

#include "core/SettingsManager.h"

// When a scheduler entry is due and when it next starts, in local time. Free functions of the
// entry and the instant, so the calendar rules are checked without a window. Any thread.

// The next local date and time at which a recurring (Daily, Weekly, Monthly) entry is due,
// seen at now on the day today; a candidate equal to now counts for Daily and Weekly, not for
// Monthly. Empty for a Once entry, for fields outside their ranges (an invalid time, a day of
// the week outside 0 to 6, a day of the month outside 1 to 31) and for a Monthly day that
// none of the current month and the next eleven has.
QDateTime nextOccurrence(const SettingsManager::SchedulerSettings& entry, const QDate& today, const QDateTime& now);

// The start a start entry announces at now: the next occurrence of a recurring entry, the
// onceStart of a Once entry while that lies after now. Empty when no start can come.
QDateTime upcomingStart(const SettingsManager::SchedulerSettings& entry, const QDateTime& now);

// True for a Once entry whose date and time do not exist in the local zone: the clocks skip
// them (the hour lost when summer time starts).
bool isInClockGap(const SettingsManager::SchedulerSettings& entry);

// When a Once entry runs: its date at its time, or, for one in a gap the clocks skip, the first
// second after the gap, as a recurring entry in the hour a fold repeats runs once and is not
// lost. Empty for other intervals and for unusable fields.
QDateTime onceStart(const SettingsManager::SchedulerSettings& entry);

// True when now falls in the entry's due second (hour, minute and second compared,
// milliseconds ignored) on a day of its interval; for a Once entry in a gap, when now falls in
// the second of its onceStart. An entry whose fields give no valid next occurrence is never
// due.
bool isSchedulerEntryDue(const SettingsManager::SchedulerSettings& entry, const QDateTime& now);

// How late a tick still starts an entry whose due second it did not fall in.
constexpr qint64 kMaxSchedulerLateSeconds = 60;

// The entry's due second as a tick at now sees it: an instant in that second, or empty when the
// tick covers none. A tick covers now's second and, when the tick before it ran at an earlier
// previousTick, the seconds after previousTick's up to now's, at most kMaxSchedulerLateSeconds
// of them: a clock stepped forward over the due second, or a tick held up past it, starts the
// entry late instead of never, and a longer jump or stall fires no backlog. A first tick (an
// invalid previousTick) and a clock that went back cover now's second only.
QDateTime coveredDueSecond(const SettingsManager::SchedulerSettings& entry, const QDateTime& previousTick,
                           const QDateTime& now);
