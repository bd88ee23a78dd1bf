#!/bin/bash
# Times the test command the way CI runs it: a fresh clone of the committed project, no
# compiler cache, two cores. Prints the total and its parts; the clone and the full log stay
# in the folder it names. Run it when a change adds a test executable or a long test: the
# total must stay under 50 minutes (CI stops a run at 90).
#
#   scripts/ci-time.sh [revision]      default HEAD; only committed work is measured
#   RAVIX_CI_CPUS=2,3                  other cores than 0,1
#   RAVIX_CI_TIME_DIR=/path            where the clone goes (default: a new folder in /tmp)
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
revision=${1:-HEAD}
cpus=${RAVIX_CI_CPUS:-0,1}
work=${RAVIX_CI_TIME_DIR:-$(mktemp -d /tmp/ravix-ci-time.XXXXXX)}
mkdir -p "$work" || exit 1
commit=$(git -C "$root" rev-parse --verify "$revision^{commit}") || exit 1
if [ -e "$work/ravix" ]; then
    echo "$work/ravix exists already: give RAVIX_CI_TIME_DIR a new folder" >&2
    exit 1
fi
git clone -q --no-hardlinks "$root" "$work/ravix" && git -C "$work/ravix" checkout -q --detach "$commit" || exit 1

log=$work/ci.log
echo "Timing $(git -C "$root" log -1 --format='%h %s' "$commit")"
echo "in $work/ravix on cores $cpus; log: $log"
loadBefore=$(cut -d' ' -f1-3 /proc/loadavg)

# Every line gets the second it was printed at, so the parts can be told apart afterwards.
start=$(date +%s)
(cd "$work/ravix" && CCACHE_DISABLE=1 CI=true taskset -c "$cpus" bash .ci/run </dev/null 2>&1) |
    while IFS= read -r line; do printf '%(%s)T %s\n' -1 "$line"; done >"$log"
status=${PIPESTATUS[0]}
end=$(date +%s)
loadAfter=$(cut -d' ' -f1-3 /proc/loadavg)

# The second of the last line that matches, or of the line before the first one that does.
lastAt() { grep -E "^[0-9]+ $1" "$log" | tail -1 | cut -d' ' -f1; }
firstAt() { grep -E "^[0-9]+ $1" "$log" | head -1 | cut -d' ' -f1; }
builtAt=$(firstAt 'Test project ')
testedAt=$(lastAt 'Total Test time')
nobodyAt=$(lastAt 'as nobody:')
sanitizerBuiltAt=$(lastAt 'Sanitizer builds finished')
tsanAt=$(lastAt 'ThreadSanitizer ')
asanAt=$(lastAt 'AddressSanitizer ')

part() {
    local name=$1 from=$2 to=$3
    if [ -n "$from" ] && [ -n "$to" ]; then
        printf '  %-34s %5d s  (%d min %02d s)\n' "$name" $((to - from)) $(((to - from) / 60)) $(((to - from) % 60))
    else
        printf '  %-34s     ? (not found in the log)\n' "$name"
    fi
}
echo
grep -E '^[0-9]+ [0-9]+% tests passed' "$log" | tail -1 | cut -d' ' -f2-
tail -n 2 "$log" | cut -d' ' -f2-
echo
echo "Exit status $status; load average (1, 5, 15 min) before: $loadBefore, after: $loadAfter"
part "total" "$start" "$end"
part "build (configure and compile)" "$start" "$builtAt"
part "tests (ctest)" "$builtAt" "$testedAt"
part "as-nobody rerun" "$testedAt" "${nobodyAt:-$testedAt}"
# The sanitizer builds run beside the tests; what is left of them after the tests shows here.
part "waiting for the sanitizer builds" "${nobodyAt:-$testedAt}" "${sanitizerBuiltAt:-${nobodyAt:-$testedAt}}"
part "ThreadSanitizer run" "${sanitizerBuiltAt:-${nobodyAt:-$testedAt}}" "$tsanAt"
part "AddressSanitizer run" "$tsanAt" "$asanAt"
exit "$status"
