#!/bin/bash
# RAVIX installed: "cmake --install" into a DESTDIR under a prefix with blanks, and the Debian
# package that scripts/package.sh makes of this build, unpacked as dpkg would install it; each
# goes through installed-checks.sh. The package's version says whether the tree it came from
# had uncommitted changes. Exits 77 (skipped) where dpkg's tools are missing.
# tests/package/fresh-root-test.sh installs the package into a fresh Debian root instead.
#
# Usage: package-test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source=$1
build=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

for tool in dpkg dpkg-deb dpkg-shlibdeps; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is missing: the package test is skipped"
        exit 77
    fi
done

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
# What the scripts and their tools put into the temporary folder stays in the test's own one,
# which must be empty again after each script.
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
# lintian and git keep their own files under the home folder: one of the test's own.
export HOME=$work/home XDG_CACHE_HOME=$work/home/.cache XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
architecture=$(dpkg --print-architecture)

# cmake --install under a prefix with blanks, into a DESTDIR.
prefix="/opt/RAVIX test/my radio"
DESTDIR=$work/destdir cmake --install "$build" --prefix "$prefix" >"$work/install.txt" 2>&1 \
    || { cat "$work/install.txt" >&2; fail "cmake --install failed"; }
bash "$here/installed-checks.sh" "$work/destdir" "$prefix" "$version" || fail "the DESTDIR installation fails its checks"
leftovers=$(ls -A "$TMPDIR")
[ -z "$leftovers" ] || fail "the installed RAVIX or its checks leave in the temporary folder: $leftovers"

# The package, with lintian's check, from this build.
bash "$source/scripts/package.sh" --build-dir "$build" --reuse-build --output "$work/package" >"$work/package.txt" 2>&1 \
    || { cat "$work/package.txt" >&2; fail "scripts/package.sh failed"; }
cat "$work/package.txt"
leftovers=$(ls -A "$TMPDIR")
[ -z "$leftovers" ] || fail "scripts/package.sh leaves in the temporary folder: $leftovers"
packages=("$work/package"/ravix_*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || fail "scripts/package.sh made no single package: ${packages[*]}"
package=${packages[0]}
case $(basename "$package") in
    "ravix_${version}_${architecture}.deb" | "ravix_${version}+dirty_${architecture}.deb") ;;
    *) fail "the package is named $(basename "$package")" ;;
esac

# The program's files and the documentation Debian asks for; nothing of the tests, benchmarks
# or test plug-ins.
dpkg-deb --fsys-tarfile "$package" | tar -t | grep -v '/$' | sort >"$work/files.txt"
sort >"$work/expected.txt" <<'EOF'
./usr/bin/ravix
./usr/lib/ravix/RAVIX Instance.sh
./usr/lib/ravix/libravix-aacenc.so
./usr/share/applications/ravix.desktop
./usr/share/doc/ravix/changelog.gz
./usr/share/doc/ravix/copyright
./usr/share/icons/hicolor/128x128/apps/ravix.png
./usr/share/icons/hicolor/256x256/apps/ravix.png
./usr/share/icons/hicolor/48x48/apps/ravix.png
./usr/share/metainfo/ravix.metainfo.xml
EOF
diff -u "$work/expected.txt" "$work/files.txt" || fail "the package holds other files than the program's"

# Dependencies from the binaries, among them the libraries only the AAC library links.
depends=$(dpkg-deb -f "$package" Depends)
for dependency in libc6 libqt6widgets6 libavcodec libqt6sql6-sqlite; do
    grep -q "$dependency" <<<"$depends" || fail "the package does not depend on $dependency: $depends"
done

dpkg-deb -x "$package" "$work/unpacked" || fail "dpkg-deb cannot unpack the package"
bash "$here/installed-checks.sh" "$work/unpacked" /usr "$version" || fail "the unpacked package fails its checks"

# The version of a package from a tree with uncommitted changes says so. The script runs from
# a small git tree of its own (the script and what it reads), clean and then changed.
tree=$work/tree
mkdir -p "$tree/scripts" "$tree/resources/debian"
cp "$source/scripts/package.sh" "$source/scripts/common.sh" "$tree/scripts/"
cp "$source/resources/debian/copyright" "$tree/resources/debian/"
git -C "$tree" init -q && git -C "$tree" add -A \
    && git -C "$tree" -c user.name=test -c user.email=test@example.org commit -q -m tree || fail "cannot make a git tree"
dirtyVersion() {
    rm -rf -- "$work/versioned"
    bash "$tree/scripts/package.sh" --build-dir "$build" --reuse-build --output "$work/versioned" --no-lintian \
        >"$work/versioned.txt" 2>&1 || { cat "$work/versioned.txt" >&2; fail "scripts/package.sh failed in the git tree"; }
    dpkg-deb -f "$work/versioned"/ravix_*.deb Version
}
[ "$(dirtyVersion)" = "$version" ] || fail "a clean tree gives the version $(dirtyVersion)"
echo "local change" >>"$tree/resources/debian/copyright"
[ "$(dirtyVersion)" = "$version+dirty" ] || fail "a changed tree gives the version $(dirtyVersion)"
git -C "$tree" checkout -q -- . && touch "$tree/scripts/new-file.sh"
[ "$(dirtyVersion)" = "$version+dirty" ] || fail "a tree with a new file gives the version $(dirtyVersion)"
# A tree git cannot read (another user's, or a worktree whose repository moved) may have
# changes: no package rather than a clean version.
rm -f -- "$tree/scripts/new-file.sh" && mv "$tree/.git" "$work/tree-git"
echo "gitdir: $work/moved-repository" >"$tree/.git"
rm -rf -- "$work/versioned"
if bash "$tree/scripts/package.sh" --build-dir "$build" --reuse-build --output "$work/versioned" --no-lintian \
    >"$work/versioned.txt" 2>&1; then
    fail "a tree git cannot read gives a package of version $(dpkg-deb -f "$work/versioned"/ravix_*.deb Version)"
fi
grep -q "git cannot read" "$work/versioned.txt" || { cat "$work/versioned.txt" >&2; fail "package.sh does not say why it made no package"; }

echo "PASS"
