#!/bin/bash
# The sharing of a fixture among overlapping ctest runs (shared-fixture.sh), with a stand-in
# service whose starts and stops are counted and stand-in runs: each "run" is a shell of its
# own, as each ctest process is the parent of its fixture tests.
#
#   shared-fixture-test.sh WORK_DIR
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly HERE
readonly SCRIPT=$HERE/shared-fixture.sh
readonly POLL_S=0.1
readonly POLLS=300 # 30 s: a reaper looks every 2 s

work=${1:?work folder}
rm -rf "$work"
mkdir -p "$work" || exit 1
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The fixture script takes the nearest process named ctest for the run it works for: each
# stand-in run is a shell under that name.
mkdir -p "$work/bin"
ln -s "$(command -v bash)" "$work/bin/ctest"

# A service that counts its starts and stops; it runs as a process of its own, as the real
# servers do.
cat >"$work/service.sh" <<'SH'
#!/bin/bash
dir=$1
case $2 in
start)
    echo start >>"$dir/events"
    setsid sleep 600 </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/service.pid"
    ;;
stop)
    echo stop >>"$dir/events"
    kill "$(cat "$dir/service.pid")" 2>/dev/null
    rm -f "$dir/service.pid"
    ;;
esac
SH

count() {
    grep -cx "$2" "$1/events" 2>/dev/null
}

# Waits until the file exists; false after the bound.
await_file() {
    for _ in $(seq "$POLLS"); do
        [ -e "$1" ] && return 0
        sleep "$POLL_S"
    done
    return 1
}

service_runs() {
    [ -f "$1/service.pid" ] && kill -0 "$(cat "$1/service.pid")" 2>/dev/null
}

# run NAME DIR: a stand-in ctest run that sets the fixture up, says so with DIR/NAME.up, waits
# for DIR/NAME.go and cleans up (or ends without clean-up when DIR/NAME.die appears instead).
run() {
    local name=$1 dir=$2
    # shellcheck disable=SC2016 # the stand-in run's own script, expanded there
    "$work/bin/ctest" -c '
        name=$1 dir=$2 script=$3
        bash "$script" setup "$dir/hold" bash "$dir/../service.sh" "$dir" start @cleanup bash "$dir/../service.sh" "$dir" stop \
            >"$dir/$name.setup.out" 2>&1 || exit 1
        : >"$dir/$name.up"
        while [ ! -e "$dir/$name.go" ] && [ ! -e "$dir/$name.die" ]; do sleep 0.1; done
        [ -e "$dir/$name.die" ] && exit 0
        bash "$script" cleanup "$dir/hold" bash "$dir/../service.sh" "$dir" stop >"$dir/$name.cleanup.out" 2>&1
        : >"$dir/$name.done"
    ' run "$name" "$dir" "$SCRIPT" &
}

# Two overlapping runs: one start, and the stop only after the second run is done.
dir=$work/overlap
mkdir -p "$dir"
run first "$dir"
await_file "$dir/first.up" || fail "the first run did not set up"
run second "$dir"
await_file "$dir/second.up" || fail "the second run did not set up"
[ "$(count "$dir" start)" = 1 ] || fail "overlapping runs started the service $(count "$dir" start) times"
touch "$dir/first.go"
await_file "$dir/first.done" || fail "the first run did not clean up"
service_runs "$dir" || fail "the first run's clean-up stopped the service the second run uses"
[ "$(count "$dir" stop)" = 0 ] || fail "the service was stopped while a run held it"
touch "$dir/second.go"
await_file "$dir/second.done" || fail "the second run did not clean up"
[ "$(count "$dir" stop)" = 1 ] || fail "the last run's clean-up stopped the service $(count "$dir" stop) times"
service_runs "$dir" && fail "the service runs on after the last clean-up"

# A run that ends without its clean-up (killed): the reaper stops the service.
dir=$work/killed
mkdir -p "$dir"
run lost "$dir"
await_file "$dir/lost.up" || fail "the run did not set up"
touch "$dir/lost.die"
for _ in $(seq "$POLLS"); do
    service_runs "$dir" || break
    sleep "$POLL_S"
done
service_runs "$dir" && fail "the service of a run that died was not stopped"
[ "$(count "$dir" stop)" = 1 ] || fail "the reaper stopped the service $(count "$dir" stop) times"

# A later run after the dead one starts the service afresh.
run later "$dir"
await_file "$dir/later.up" || fail "the later run did not set up"
[ "$(count "$dir" start)" = 2 ] || fail "the later run found the dead run's service instead of starting one"
touch "$dir/later.go"
await_file "$dir/later.done" || fail "the later run did not clean up"
service_runs "$dir" && fail "the later run's service runs on"

wait
for pidFile in "$work"/*/service.pid; do
    [ -f "$pidFile" ] && kill "$(cat "$pidFile")" 2>/dev/null
done
if [ "$failures" -gt 0 ]; then
    for out in "$work"/*/*.out "$work"/*/hold/reaper.log; do
        [ -s "$out" ] && { echo "--- $out"; cat "$out"; }
    done
    exit 1
fi
echo "PASS: overlapping runs share one service, and the last or the reaper stops it"
