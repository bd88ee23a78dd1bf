#!/bin/bash
# Checks an installed RAVIX as a user meets it: its files where a Linux desktop looks for them,
# a menu entry and AppStream data that pass Debian's validators and start the program, the
# version and help without a display, and a start on the offscreen platform, with its own
# settings folders, that loads the AAC library from the installation; with RAVIX_AAC_LIBRARY
# naming a missing file it says so in the log and starts all the same.
# Needs bash and coreutils only, besides desktop-file-validate and appstreamcli, so that it
# runs inside a fresh Debian root too.
#
# Usage: installed-checks.sh ROOT PREFIX VERSION
#   ROOT     the folder the installation lies under: "/" for a real one, else its DESTDIR
#   PREFIX   the install prefix the program and its menu entry know (/usr for the package)
#   VERSION  the version "ravix --version" must print
set -uo pipefail
root=${1%/}
prefix=$2
version=$3
installed=$root$prefix
program=$installed/bin/ravix
private=$installed/lib/ravix
# The start-up on the offscreen platform: its log shows the loaded AAC library within seconds,
# far more on a loaded machine.
startTimeoutSeconds=90
stopTimeoutSeconds=60

work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    fi
    rm -rf -- "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The files, where the desktop and the program look for them.
for file in "$program" "$private/libravix-aacenc.so" "$private/RAVIX Instance.sh" \
            "$installed/share/applications/ravix.desktop" "$installed/share/metainfo/ravix.metainfo.xml"; do
    [ -f "$file" ] || fail "\"$file\" is not installed"
done
[ -x "$program" ] || fail "\"$program\" is not executable"
[ -x "$private/RAVIX Instance.sh" ] || fail "the instance launcher is not executable"
[ -e "$installed/bin/lib" ] && fail "\"$installed/bin/lib\" is installed; libraries belong in $private"

# A PNG's width and height are the two big-endian words after its signature and IHDR header.
for size in 48 128 256; do
    icon=$installed/share/icons/hicolor/${size}x${size}/apps/ravix.png
    [ -f "$icon" ] || fail "no ${size} px icon at \"$icon\""
    read -r -a header < <(od -An -tu1 -j16 -N8 "$icon" | tr -s ' \n' ' ')
    width=$(( (header[0] << 24) + (header[1] << 16) + (header[2] << 8) + header[3] ))
    height=$(( (header[4] << 24) + (header[5] << 16) + (header[6] << 8) + header[7] ))
    [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "\"$icon\" is ${width}x${height}, not ${size}x${size}"
done

desktop=$installed/share/applications/ravix.desktop
metainfo=$installed/share/metainfo/ravix.metainfo.xml
desktop-file-validate "$desktop" || fail "desktop-file-validate refuses \"$desktop\""
appstreamcli validate --no-net "$metainfo" >"$work/appstream.txt" 2>&1 \
    || { cat "$work/appstream.txt" >&2; fail "appstreamcli refuses \"$metainfo\""; }
grep -q "<release version=\"$version\"" "$metainfo" || fail "the AppStream data has no release $version"
grep -qx 'GenericName=Internet Radio Broadcaster' "$desktop" || fail "the menu entry's GenericName is wrong"
grep -qx 'Categories=AudioVideo;Audio;' "$desktop" || fail "the menu entry's Categories are wrong"

# The program the menu entry starts: the Exec value unescaped as a desktop entry's string
# (\\ \s \n \t \r), then its first argument unquoted by the entry's rules (inside double
# quotes \" \` \$ \\ stand for the character; %% is %).
exec=$(sed -n 's/^Exec=//p' "$desktop")
[ -n "$exec" ] || fail "the menu entry has no Exec"
value=
for ((i = 0; i < ${#exec}; ++i)); do
    c=${exec:i:1}
    if [ "$c" = '\' ]; then
        next=${exec:i+1:1}
        case $next in
            s) c=' ' ;; n) c=$'\n' ;; t) c=$'\t' ;; r) c=$'\r' ;; '\') c='\' ;; *) fail "bad escape in Exec: $exec" ;;
        esac
        ((++i))
    fi
    value+=$c
done
started=
if [ "${value:0:1}" = '"' ]; then
    for ((i = 1; i < ${#value}; ++i)); do
        c=${value:i:1}
        if [ "$c" = '\' ]; then
            ((++i))
            c=${value:i:1}
        elif [ "$c" = '"' ]; then
            break
        fi
        started+=$c
    done
else
    started=${value%% *}
fi
started=${started//%%/%}
case $started in
    /*) target=$root$started ;;
    *) target=$(PATH="$installed/bin:$PATH" command -v "$started") || fail "the menu entry's program \"$started\" is not found" ;;
esac
[ -f "$target" ] && [ -x "$target" ] || fail "the menu entry starts \"$started\", which is no executable here"
[ "$target" -ef "$program" ] || fail "the menu entry starts \"$started\", not the installed $program"

# Version and help answer without a display.
output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --version 2>&1) \
    || fail "ravix --version failed: $output"
[ "$output" = "RAVIX $version" ] || fail "ravix --version printed \"$output\", not \"RAVIX $version\""
output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --help 2>&1) || fail "ravix --help failed: $output"
grep -q -- '--directory' <<<"$output" || fail "ravix --help printed no options: $output"

# startAndStop NAME PATTERN... [-- VARIABLE=VALUE...]: starts RAVIX on the offscreen platform
# with its own HOME and XDG folders under NAME, waits until its log has every pattern (fixed
# strings), then ends it with SIGTERM as a logout does and expects a clean exit.
startAndStop() {
    local name=$1
    shift
    local patterns=() environment=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        patterns+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    environment=("$@")
    local home=$work/$name
    mkdir -p "$home/config" "$home/state" "$home/data" "$home/cache" "$home/runtime"
    chmod 700 "$home/runtime"
    log=$home/state/RAVIX/RAVIX.log
    env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" \
        XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" \
        QT_QPA_PLATFORM=offscreen "${environment[@]}" "$program" >"$home/output.txt" 2>&1 &
    pid=$!
    local deadline=$((SECONDS + startTimeoutSeconds)) pattern missing
    while :; do
        missing=
        for pattern in "${patterns[@]}"; do
            grep -qF -- "$pattern" "$log" 2>/dev/null || { missing=$pattern; break; }
        done
        [ -z "$missing" ] && break
        kill -0 "$pid" 2>/dev/null || { cat "$home/output.txt" >&2; fail "$name: RAVIX ended before its log said \"$missing\""; }
        [ $SECONDS -lt $deadline ] || { cat "$log" >&2; fail "$name: the log did not say \"$missing\" in ${startTimeoutSeconds}s"; }
        sleep 0.2
    done
    kill -TERM "$pid"
    deadline=$((SECONDS + stopTimeoutSeconds))
    while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
        sleep 0.2
    done
    kill -0 "$pid" 2>/dev/null && fail "$name: RAVIX did not end within ${stopTimeoutSeconds}s of SIGTERM"
    local status=0
    wait "$pid" || status=$?
    pid=
    [ $status -eq 0 ] || { cat "$home/output.txt" >&2; fail "$name: RAVIX ended with status $status"; }
}

library=$(cd "$private" && pwd -P)/libravix-aacenc.so
startAndStop aac "Starting RAVIX $version" "Loaded AAC library $library" "Microphone Permission Status"
grep -q "No AAC library could be loaded" "$log" && fail "the installed RAVIX reports no AAC library"

missing=$work/missing/libfdk-aac.so.2
startAndStop without-aac "AAC library $missing named by RAVIX_AAC_LIBRARY could not be loaded" \
    "No AAC library could be loaded; AAC encoding is unavailable" "Microphone Permission Status" \
    -- RAVIX_AAC_LIBRARY="$missing"
grep -q "Loaded AAC library" "$log" && fail "an AAC library was loaded although RAVIX_AAC_LIBRARY names a missing file"

echo "installed RAVIX under \"$installed\": PASS"
