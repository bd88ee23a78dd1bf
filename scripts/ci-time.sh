#!/bin/bash
# Times the test command the way CI runs it: a fresh clone of the committed project, no
# compiler cache, two cores. Prints the total and its parts; the clone and the full log stay
# in the folder it names. Run it when a change adds a test executable or a long test: the
# total must stay within 40 minutes on a quiet machine and within 50 with the machine's other
# cores busy (CI stops a run at 90).
#
#   scripts/ci-time.sh [--quiet|--busy|--both] [revision]
#       --quiet (default)  the other cores left alone
#       --busy             stress-ng --cpu 6 on cores 2-7 for as long as the run lasts
#       --both             the quiet case, then the busy one, each in a clone of its own
#       revision           default HEAD; only committed work is measured
#   RAVIX_CI_CPUS=2,3                  other cores than 0,1 for the run
#   RAVIX_CI_STRESS_CPUS=4-7           other cores than 2-7 for the load
#   RAVIX_CI_TIME_DIR=/path            where the clones go (default: a new folder in /tmp)
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cases=(quiet)
case ${1:-} in
--quiet) shift ;;
--busy) cases=(busy); shift ;;
--both) cases=(quiet busy); shift ;;
-*) echo "usage: $0 [--quiet|--busy|--both] [revision]" >&2; exit 2 ;;
esac
revision=${1:-HEAD}
cpus=${RAVIX_CI_CPUS:-0,1}
stressCpus=${RAVIX_CI_STRESS_CPUS:-2-7}
readonly QUIET_LIMIT_S=$((40 * 60))
readonly BUSY_LIMIT_S=$((50 * 60))
work=${RAVIX_CI_TIME_DIR:-$(mktemp -d /tmp/ravix-ci-time.XXXXXX)}
mkdir -p "$work" || exit 1
commit=$(git -C "$root" rev-parse --verify "$revision^{commit}") || exit 1
if [[ " ${cases[*]} " == *" busy "* ]] && ! command -v stress-ng >/dev/null 2>&1; then
    echo "the busy case needs stress-ng (scripts/debian-packages.txt)" >&2
    exit 1
fi

# measure CASE: one timed run in $work/CASE; 0 when it passed within its limit.
measure() {
    local name=$1 clone=$work/$1/ravix log=$work/$1/ci.log limit=$QUIET_LIMIT_S stress=""
    [ "$name" = busy ] && limit=$BUSY_LIMIT_S
    if [ -e "$clone" ]; then
        echo "$clone exists already: give RAVIX_CI_TIME_DIR a new folder" >&2
        return 1
    fi
    mkdir -p "$work/$name"
    git clone -q --no-hardlinks "$root" "$clone" && git -C "$clone" checkout -q --detach "$commit" || return 1

    echo "=== $name: timing $(git -C "$root" log -1 --format='%h %s' "$commit")"
    echo "in $clone on cores $cpus; log: $log"
    if [ "$name" = busy ]; then
        # Ended by its own process id once the run is over.
        taskset -c "$stressCpus" stress-ng --cpu 6 --timeout 0 >/dev/null 2>&1 &
        stress=$!
        echo "stress-ng --cpu 6 on cores $stressCpus (process $stress)"
    fi
    local loadBefore loadAfter start end status
    loadBefore=$(cut -d' ' -f1-3 /proc/loadavg)

    # Every line gets the second it was printed at, so the parts can be told apart afterwards.
    start=$(date +%s)
    (cd "$clone" && CCACHE_DISABLE=1 CI=true taskset -c "$cpus" bash .ci/run </dev/null 2>&1) |
        while IFS= read -r line; do printf '%(%s)T %s\n' -1 "$line"; done >"$log"
    status=${PIPESTATUS[0]}
    end=$(date +%s)
    loadAfter=$(cut -d' ' -f1-3 /proc/loadavg)
    if [ -n "$stress" ]; then
        kill "$stress" 2>/dev/null
        wait "$stress" 2>/dev/null
    fi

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

    local verdict="within"
    [ $((end - start)) -le "$limit" ] || verdict="OVER"
    printf '  %s the limit of %d min for the %s case\n' "$verdict" $((limit / 60)) "$name"
    [ "$status" -eq 0 ] && [ "$verdict" = within ]
}

result=0
for name in "${cases[@]}"; do
    measure "$name" || result=1
done
exit $result
