#!/bin/bash
# The settings lock in the real program on the shared test display. The test writes a
# "RAVIX.pwd" protecting the settings; Ctrl+, then brings up the prompt "Password Required" of
# the same process (screenshot into the output folder), a wrong password keeps it open, and
# once the field takes input again the right password and Return open "RAVIX Settings".
# Ctrl+P opens the player without asking.
#
#   password-gate-program-test.sh RAVIX_EXECUTABLE OUTPUT_FOLDER
# Environment: RAVIX_XVFB_DISPLAY_FILE (the xvfb fixture's display), the JACK servers'.
set -uo pipefail

readonly ravix=${1:?ravix executable}
readonly output=${2:?output folder}
readonly WINDOW_TIMEOUT_S=30
readonly ATTEMPTS=100 # bounded polls: 100 x 0.1 s
readonly STEP_S=0.1
readonly password='Gate key 42'
readonly wrong='not-the-key'

# shellcheck source=tests/services/xvfb-program.sh
source "$(dirname "${BASH_SOURCE[0]}")/../services/xvfb-program.sh"
failLog=$work/inst/logs/RAVIX.log

mkdir -p "$work/home" "$work/inst" "$output"
rm -f "$output/password-prompt.png"
# One server, so the start does not stop at the box that asks for a first one.
printf '[General]\nsettingsVersion=6\n\n[StreamerServer]\n1\\name=Local Icecast\n1\\serverType=1\nsize=1\n' \
    >"$work/inst/RAVIX.ini"
# The lock as the program writes it: PBKDF2-HMAC-SHA256, 150000 iterations, hex salt and hash.
/usr/bin/python3 - "$work/inst/RAVIX.pwd" "$password" <<'PY' || fail "could not write the lock file"
import hashlib, os, sys
salt = os.urandom(16)
key = hashlib.pbkdf2_hmac("sha256", sys.argv[2].encode("utf-8"), salt, 150000, 32)
flags = "\n".join(f"{name}=true" for name in ["settings", "stationManager", "serverManager",
                                            "encoderManager", "scheduler", "effects", "mixer"])
with open(sys.argv[1], "w") as lock:
    lock.write(f"[Password]\nhash={key.hex()}\nsalt={salt.hex()}\n\n[Protection]\n{flags}\n")
os.chmod(sys.argv[1], 0o600)
PY

step "start the program"
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.local/state \
    XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache \
    QT_QPA_PLATFORM=xcb \
    "$ravix" -d "$work/inst" >"$work/ravix.out" 2>&1 &
pid=$!

main=$(find_window 'RAVIX 1\.2\.2')
[[ -n $main ]] || fail "no main window of process $pid within ${WINDOW_TIMEOUT_S} s"
step "Ctrl+, in the main window $main"
activate "$main"
xdotool key --clearmodifiers ctrl+comma

prompt=$(find_window 'Password Required')
[[ -n $prompt ]] || fail "Ctrl+, opened no window titled \"Password Required\" within ${WINDOW_TIMEOUT_S} s"
mapped=""
for ((i = 0; i < ATTEMPTS; i++)); do
    xdotool getwindowgeometry "$prompt" 2>/dev/null | grep -q 'Geometry: [1-9]' && mapped=1 && break
    sleep "$STEP_S"
done
[[ -n $mapped ]] || fail "the prompt $prompt was not mapped"
import -window root "$output/password-prompt.png" || fail "no screenshot"
[[ -z $(xdotool search --onlyvisible --all --pid "$pid" --name '^RAVIX Settings$' 2>/dev/null) ]] ||
    fail "the settings window showed before the password was given"

step "a wrong password into the prompt $prompt"
activate "$prompt"
xdotool type --clearmodifiers --delay 20 "$wrong"
xdotool key --clearmodifiers Return
# The prompt stays and the settings do not open. The field takes input again only after its
# wait, 0.5 s after the first wrong password and doubling up to 8 s, and drops what is typed
# meanwhile; a try that lands while the field comes back counts as wrong. So the right
# password goes in 1 s after the wrong one and, should that not get through, 9 s after each
# try, when any wait has passed; a try that did not get through is cleared with ctrl+a
# BackSpace.
settingsShown() {
    xdotool search --onlyvisible --all --pid "$pid" --name '^RAVIX Settings$' 2>/dev/null | head -n 1
}
opened=""
for ((try = 0; try < 5; try++)); do
    pause=$((try == 0 ? 10 : 90))
    for ((i = 0; i < pause; i++)); do
        sleep "$STEP_S"
        [[ -n $(settingsShown) ]] && fail "a wrong password opened the settings"
    done
    [[ -n $(search_windows --onlyvisible --all --pid "$pid" --name '^Password Required$') ]] ||
        fail "a wrong password closed the prompt"
    step "the right password, try $((try + 1))"
    try_activate "$prompt" || continue
    xdotool type --clearmodifiers --delay 20 "$password"
    xdotool key --clearmodifiers Return
    for ((i = 0; i < 30; i++)); do
        settings=$(settingsShown)
        [[ -n $settings ]] && opened=1 && break
        sleep "$STEP_S"
    done
    [[ -n $opened ]] && break
    xdotool key --clearmodifiers ctrl+a BackSpace
done
if [[ -z $opened ]]; then
    program_threads
    fail "the right password did not open \"RAVIX Settings\""
fi

step "Ctrl+P in the main window"
activate "$main"
xdotool key --clearmodifiers ctrl+p
player=""
for ((i = 0; i < ATTEMPTS * 3; i++)); do
    [[ -n $(xdotool search --onlyvisible --all --pid "$pid" --name '^Password Required$' 2>/dev/null) ]] &&
        fail "Ctrl+P asked for the password"
    player=$(xdotool search --onlyvisible --all --pid "$pid" --name 'RAVIX Audio Player' 2>/dev/null | head -n 1)
    [[ -n $player ]] && break
    sleep "$STEP_S"
done
[[ -n $player ]] || fail "Ctrl+P opened no player window"
if grep -qF -e "$password" -e "$wrong" "$failLog" "$work/ravix.out" 2>/dev/null; then
    fail "a typed password reached the log"
fi
echo "PASS: prompt $prompt of process $pid kept a wrong password and let the right one open the settings; screenshot $output/password-prompt.png"
