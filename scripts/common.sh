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

ravix_configure() {
    local launcher=()
    if command -v ccache >/dev/null 2>&1; then
        launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$RAVIX_ROOT" -B "$RAVIX_BUILD_DIR" -G Ninja \
        -DCMAKE_BUILD_TYPE="${RAVIX_BUILD_TYPE:-RelWithDebInfo}" "${launcher[@]}"
}

# ravix_build [target...]: builds everything, or only the targets named.
ravix_build() {
    local target targets=()
    for target in "$@"; do
        targets+=(--target "$target")
    done
    cmake --build "$RAVIX_BUILD_DIR" --parallel "$(nproc)" "${targets[@]}"
}
