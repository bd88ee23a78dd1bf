#!/bin/bash
# Installs what is missing, builds RAVIX and starts it with the arguments given.
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ravix_install_missing
ravix_configure
ravix_build

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: starting RAVIX with QT_QPA_PLATFORM=offscreen"
    export QT_QPA_PLATFORM=offscreen
fi
exec "$RAVIX_BUILD_DIR/ravix" "$@"
