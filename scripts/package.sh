#!/bin/bash
# Builds the Debian package ravix_<version>_<architecture>.deb: a clean build of the program
# alone (no tests, benchmarks or test plug-ins), installed under /usr as "cmake --install"
# lays it out, its dependencies computed from its binaries by dpkg-shlibdeps, then checked
# with lintian. A tree with uncommitted changes gives a version that says so (1.2.2+dirty).
#
# Usage: scripts/package.sh [--build-dir DIR] [--reuse-build] [--output DIR] [--no-lintian]
#   --build-dir DIR  where the program is built (default: build-package/ in the source tree);
#                    removed and built anew unless --reuse-build is given
#   --reuse-build    package DIR's build as it stands (the ravix target must be built)
#   --output DIR     where the package is written (default: the build folder)
#   --no-lintian     leave out the lintian check
# The package's maintainer is $DEBFULLNAME <$DEBEMAIL> where those are set.
set -euo pipefail
umask 022
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

buildDir=$RAVIX_ROOT/build-package
reuseBuild=0
outputDir=
runLintian=1
while [ $# -gt 0 ]; do
    case $1 in
        --build-dir) buildDir=${2:?--build-dir needs a folder}; shift 2 ;;
        --reuse-build) reuseBuild=1; shift ;;
        --output) outputDir=${2:?--output needs a folder}; shift 2 ;;
        --no-lintian) runLintian=0; shift ;;
        *) echo "package.sh: unknown argument \"$1\"" >&2; exit 2 ;;
    esac
done
buildDir=$(realpath -m -- "$buildDir")
outputDir=$(realpath -m -- "${outputDir:-$buildDir}")

fail() {
    echo "package.sh: $*" >&2
    exit 1
}

if [ $reuseBuild -eq 0 ]; then
    ravix_install_missing || exit 1
fi
for tool in dpkg-deb dpkg-shlibdeps dpkg-buildflags; do
    command -v "$tool" >/dev/null || fail "$tool is missing (Debian package dpkg-dev)"
done
if [ $reuseBuild -eq 0 ]; then
    # Only a build folder is removed: a mistyped --build-dir must not take anything else along.
    if [ -e "$buildDir" ]; then
        [ -f "$buildDir/CMakeCache.txt" ] || fail "\"$buildDir\" exists and is no build folder; not removing it"
        rm -rf -- "$buildDir"
    fi
    echo "Building the program in $buildDir"
    # Debian's hardening flags, as its own packages are built with; CMake reads no CPPFLAGS.
    # Optimised without debug information: the package's binaries are stripped anyway.
    eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
    export CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS"
    RAVIX_BUILD_TYPE=RelWithDebInfo RAVIX_DEBUG_INFO=none ravix_configure "$buildDir" -DBUILD_TESTING=OFF >/dev/null
    RAVIX_BUILD_DIR=$buildDir ravix_build ravix
fi
[ -x "$buildDir/ravix" ] || fail "no built program in \"$buildDir\""

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$buildDir/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in \"$buildDir/CMakeCache.txt\""
# Untracked files count too: the build takes every source file of a folder it finds. A tree
# with its own .git that git cannot read (another user's, a worktree whose repository moved)
# may have changes: it makes no package rather than one of a clean version.
if [ -e "$RAVIX_ROOT/.git" ]; then
    status=$(git -C "$RAVIX_ROOT" status --porcelain) \
        || fail "git cannot read the source tree \"$RAVIX_ROOT\" to tell whether it has uncommitted changes"
    if [ -n "$status" ]; then
        version="$version+dirty"
        echo "The source tree has uncommitted changes: the package's version is $version"
    fi
    changeDate=$(git -C "$RAVIX_ROOT" log -1 --format=%cD)
    commit=$(git -C "$RAVIX_ROOT" rev-parse --short HEAD)
else
    changeDate=$(date -R)
    commit=
fi
architecture=$(dpkg --print-architecture)
maintainer="${DEBFULLNAME:-RAVIX developers} <${DEBEMAIL:-ravix@example.org}>"

# The package's tree lies where Debian's tools look for it: debian/ravix beside debian/control.
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
root=$work/debian/ravix

DESTDIR=$root cmake --install "$buildDir" --prefix /usr --strip >/dev/null

# The documentation Debian asks of every package: the copyright file and, for a package of
# its own making (native), changelog.gz.
doc=$root/usr/share/doc/ravix
mkdir -p "$doc"
{
    cat "$RAVIX_ROOT/resources/debian/copyright"
    cat /usr/share/doc/fonts-paratype/copyright
} >"$doc/copyright"
{
    printf 'ravix (%s) unstable; urgency=medium\n\n' "$version"
    if [ -n "$commit" ]; then
        changes=
        [[ $version == *+dirty ]] && changes=" with uncommitted changes"
        printf '  * Built from commit %s%s.\n\n' "$commit" "$changes"
    else
        printf '  * Built from a source tree outside git.\n\n'
    fi
    printf ' -- %s  %s\n' "$maintainer" "$changeDate"
} | gzip -9n >"$doc/changelog.gz"

# Dependencies: the libraries the binaries link, as dpkg-shlibdeps names their packages
# from debian/control, then what RAVIX loads or asks for at run time without
# linking it: Qt's SQLite driver for the music library. The platform plug-ins for X11 and
# the offscreen platform come with Qt's GUI library.
binaries=()
while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$work/$file" | od -An -c | tr -d ' ')" = '177ELF' ] && binaries+=("-e$file")
done < <(cd "$work" && find debian/ravix -type f -print0 | sort -z)
printf 'Source: ravix\n\nPackage: ravix\nArchitecture: any\n' >"$work/debian/control"
# dpkg-shlibdeps knows the package's root by its DEBIAN folder.
mkdir -p "$root/DEBIAN"
shlibs=$(cd "$work" && dpkg-shlibdeps -O "${binaries[@]}" | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || fail "dpkg-shlibdeps found no dependencies"

installedSize=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat >"$root/DEBIAN/control" <<EOF
Package: ravix
Version: $version
Architecture: $architecture
Maintainer: $maintainer
Installed-Size: $installedSize
Depends: $shlibs, libqt6sql6-sqlite
Recommends: ca-certificates, qt6-wayland
Suggests: jackd2
Section: sound
Priority: optional
Description: live audio broadcasting for internet radio
 RAVIX takes one or two audio inputs, mixes them with its own two-deck music
 player and with a remote contributor, processes the mix (equaliser,
 compressor, limiter, ducking, VST3 plug-ins), encodes it as MP3, AAC, Opus,
 Vorbis, FLAC or WAV and sends it as one or more stations to Icecast and
 Shoutcast servers, or to another RAVIX over SRT, while recording it to files.
EOF
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
    >"$root/DEBIAN/md5sums"

mkdir -p "$outputDir"
package=$outputDir/ravix_${version}_${architecture}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$package" >/dev/null
echo "Package: $package"

if [ $runLintian -eq 1 ]; then
    command -v lintian >/dev/null || fail "lintian is missing (Debian package lintian); --no-lintian leaves the check out"
    echo "lintian:"
    # lintian leaves its databases in the temporary folder; in the script's own they go with it.
    TMPDIR=$work lintian --fail-on error "$package" || fail "lintian found errors in $package"
fi
