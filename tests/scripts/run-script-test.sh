#!/bin/bash
# scripts/run.sh builds the program alone and says so before the build starts; test.sh's
# ravix_build still builds everything. cmake and the program are stand-ins that record how
# they were called, so no build runs here.
# Before, run.sh built every test, benchmark and test plug-in before the window opened.
set -uo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/build"
cat > "$work/bin/cmake" <<'STUB'
#!/bin/bash
echo "cmake $*" >> "$RAVIX_TEST_CMAKE_LOG"
[ "${1:-}" = "--build" ] && echo "cmake build started"
exit 0
STUB
cat > "$work/build/ravix" <<'STUB'
#!/bin/bash
echo "ravix started with $*"
STUB
chmod +x "$work/bin/cmake" "$work/build/ravix"

fail() {
    echo "FAIL: $*" >&2
    echo "--- output" >&2; cat "$work/out" >&2
    echo "--- cmake calls" >&2; cat "$work/cmake.log" >&2
    exit 1
}

export RAVIX_TEST_CMAKE_LOG=$work/cmake.log RAVIX_BUILD_DIR=$work/build
PATH="$work/bin:$PATH" bash "$root/scripts/run.sh" --version > "$work/out" 2>&1 || fail "run.sh failed"

build=$(grep -- '^cmake --build ' "$work/cmake.log")
[ "$(echo "$build" | wc -l)" -eq 1 ] || fail "one build call expected"
echo "$build" | grep -q -- '--target ravix$' || fail "run.sh builds more than the ravix target"
said=$(grep -n 'Building the ravix program and lib/libravix-aacenc.so' "$work/out" | cut -d: -f1)
started=$(grep -n '^cmake build started' "$work/out" | cut -d: -f1)
[ -n "$said" ] && [ -n "$started" ] && [ "$said" -lt "$started" ] || fail "run.sh does not say what it builds first"
grep -q '^ravix started with --version$' "$work/out" || fail "run.sh did not start the program with its arguments"

# test.sh's build: no target, so everything.
: > "$work/cmake.log"
(source "$root/scripts/common.sh" && PATH="$work/bin:$PATH" ravix_build) > "$work/out" 2>&1 || fail "ravix_build failed"
grep -q -- '--target' "$work/cmake.log" && fail "ravix_build without targets builds a subset"
grep -q -- '^cmake --build ' "$work/cmake.log" || fail "ravix_build did not build"
echo "PASS"
