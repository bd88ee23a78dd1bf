#!/bin/bash
# Installs what is missing, builds RAVIX and runs every test; the tests labelled as-nobody
# run a second time as an unprivileged user, since root passes every permission check.
set -uo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ravix_install_missing || exit 1
ravix_configure || exit 1
ravix_build || exit 1

status=0
(cd "$RAVIX_BUILD_DIR" && ctest --output-on-failure --parallel "$(nproc)") || status=1
/usr/bin/python3 "$RAVIX_ROOT/scripts/run-as-nobody.py" "$RAVIX_BUILD_DIR" || status=1
bash "$RAVIX_ROOT/scripts/tsan-stress.sh" || status=1
bash "$RAVIX_ROOT/scripts/asan-stress.sh" || status=1
exit $status
