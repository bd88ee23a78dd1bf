# Shared by run.sh and test.sh: install what is missing, configure and build into build/.
# shellcheck shell=bash

RAVIX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RAVIX_BUILD_DIR=${RAVIX_BUILD_DIR:-$RAVIX_ROOT/build}
RAVIX_PACKAGE_LIST=$RAVIX_ROOT/scripts/debian-packages.txt

ravix_missing_packages() {
    local package
    sed -e 's/#.*//' "$RAVIX_PACKAGE_LIST" | awk 'NF { print $1 }' | while read -r package; do
        if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
            echo "$package"
        fi
    done
}

ravix_install_missing() {
    local missing sudo=""
    missing=$(ravix_missing_packages | tr '\n' ' ')
    [ -n "${missing// /}" ] || return 0
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo="sudo"
        else
            echo "RAVIX needs these Debian packages, and installing them needs root or sudo:" >&2
            echo "  $missing" >&2
            return 1
        fi
    fi
    echo "Installing missing packages: $missing"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq || return 1
    # shellcheck disable=SC2086
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing || return 1
}

# The compiler launcher arguments: ccache where there is one. The precompiled headers need
# its pch_defines and time_macros sloppiness, or every compile that uses one misses the cache.
ravix_compiler_launcher() {
    if command -v ccache >/dev/null 2>&1; then
        local sloppiness
        sloppiness=$(ccache --get-config sloppiness 2>/dev/null)
        sloppiness="${sloppiness:+$sloppiness,}pch_defines,time_macros"
        local launcher="env;CCACHE_SLOPPINESS=$sloppiness;ccache"
        echo "-DCMAKE_C_COMPILER_LAUNCHER=$launcher"
        echo "-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher"
    fi
}

# ravix_configure [build dir] [cmake arguments ...]
# The test build keeps only line tables as debug information (RAVIX_DEBUG_INFO=full for all
# of it) and compiles the folder libraries in batches (RAVIX_UNITY_BUILD=OFF for one object a
# source, which suits an edit-build loop with the compiler cache); a tree already configured
# the same way is not configured again, ninja re-runs cmake itself when a CMakeLists.txt
# changes.
# shellcheck disable=SC2120 # its arguments are optional; run.sh and test.sh pass none
ravix_configure() {
    local buildDir=${1:-$RAVIX_BUILD_DIR}
    [ $# -gt 0 ] && shift
    local arguments=() launcher
    while IFS= read -r launcher; do
        [ -n "$launcher" ] && arguments+=("$launcher")
    done < <(ravix_compiler_launcher)
    arguments+=(-DCMAKE_BUILD_TYPE="${RAVIX_BUILD_TYPE:-RelWithDebInfo}"
                -DRAVIX_DEBUG_INFO="${RAVIX_DEBUG_INFO:-lines}"
                -DRAVIX_UNITY_BUILD="${RAVIX_UNITY_BUILD:-ON}" "$@")
    local stamp="$buildDir/ravix-configure-arguments"
    if [ -f "$buildDir/build.ninja" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${arguments[*]}" ]; then
        return 0
    fi
    cmake -S "$RAVIX_ROOT" -B "$buildDir" -G Ninja "${arguments[@]}" || return 1
    printf '%s' "${arguments[*]}" >"$stamp"
}

# ravix_build [target...]: builds everything, or only the targets named.
ravix_build() {
    local target targets=()
    for target in "$@"; do
        targets+=(--target "$target")
    done
    cmake --build "$RAVIX_BUILD_DIR" --parallel "$(nproc)" "${targets[@]}"
}

# ravix_stop_pid PID: ends a process the script started: TERM (and CONT, for one that was
# stopped), then KILL after 10 s; reaps it when it is the caller's child.
ravix_stop_pid() {
    local pid=$1
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
    kill -TERM "$pid" 2>/dev/null
    kill -CONT "$pid" 2>/dev/null
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
}
