# shellcheck shell=bash disable=SC2154
# Sourced by the shell tests that look for windows of the program under test ($pid) on the
# shared test display, where windows of other tests come and go.

# What "xdotool search ARGUMENTS" prints, asked again (up to 20 times) when an X error ended
# it: a window of another test on the shared display that went while xdotool looked at it.
search_windows() {
    local errors found attempt
    errors=$(mktemp)
    for ((attempt = 0; attempt < 20; attempt++)); do
        found=$(timeout 20 xdotool search "$@" 2>"$errors")
        grep -q "X Error" "$errors" || break
        sleep 0.05
    done
    rm -f "$errors"
    [[ -n $found ]] && echo "$found"
    return 0
}

# The program's window whose whole title is the text, waited for within WINDOW_TIMEOUT_S
# (30 s unless set); nothing is printed if none came.
find_window() {
    # Asked again until the time-out, not with xdotool's own --sync: that gives up at the
    # first X error.
    local deadline=$((SECONDS + ${WINDOW_TIMEOUT_S:-30})) id
    while ((SECONDS < deadline)); do
        id=$(search_windows --all --pid "$pid" --name "^$1\$" | head -n 1)
        if [[ -n $id ]]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    return 0
}
