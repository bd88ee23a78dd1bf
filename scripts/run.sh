#!/bin/bash
# Installs what is missing, builds the RAVIX program (not its tests) and starts it with the
# arguments given.
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ravix_install_missing
echo "Configuring the build in $RAVIX_BUILD_DIR"
ravix_configure >/dev/null
# The program and the AAC library it loads at run time; the tests, benchmarks and test
# plug-ins are left to scripts/test.sh.
echo "Building the ravix program and lib/libravix-aacenc.so in $RAVIX_BUILD_DIR; scripts/test.sh builds the tests"
ravix_build ravix

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: starting RAVIX with QT_QPA_PLATFORM=offscreen"
    export QT_QPA_PLATFORM=offscreen
fi
exec "$RAVIX_BUILD_DIR/ravix" "$@"
