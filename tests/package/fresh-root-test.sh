#!/bin/bash
# Installs a RAVIX package into a fresh, minimal Debian 12 root with apt, as a user would on a
# new machine (recommended packages left out, so the package's own dependencies must be
# enough), and runs installed-checks.sh inside it. It fetches Debian's packages and takes
# minutes, so it is not part of the test suite: run it by hand on a package, as root (it
# needs debootstrap, chroot and mounts). The pristine root is cached under $TMPDIR.
#
# Usage: tests/package/fresh-root-test.sh ravix_<version>_<architecture>.deb
set -uo pipefail
[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: $0 ravix_<version>_<architecture>.deb" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "$0 needs root (debootstrap, chroot, mounts)" >&2; exit 2; }
package=$(realpath -- "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
version=$(dpkg-deb -f "$package" Version) || exit 2
# "ravix --version" prints the program's version; the package's may add +dirty.
version=${version%+dirty}

base=${TMPDIR:-/tmp}/ravix-fresh-root
mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
[ -n "$mirror" ] || mirror=$(awk '$1=="deb"{print $2; exit}' /etc/apt/sources.list 2>/dev/null)
[ -n "$mirror" ] || { echo "no Debian mirror configured in apt's sources" >&2; exit 2; }
mkdir -p "$base"
if [ ! -f "$base/pristine/etc/debian_version" ]; then
    command -v debootstrap >/dev/null || apt-get install -y --no-install-recommends debootstrap >/dev/null
    rm -rf --one-file-system "$base/pristine"
    debootstrap --variant=minbase bookworm "$base/pristine" "$mirror" >"$base/debootstrap.log" 2>&1 \
        || { tail -5 "$base/debootstrap.log" >&2; exit 2; }
fi
root=$(mktemp -d "$base/run.XXXX")
cp -a "$base/pristine/." "$root/"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null
[ -f "$root/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
cp "$package" "$here/installed-checks.sh" "$root/tmp/"

# The root gets a /dev of its own, never the host's: a removal through a bind mount of /dev
# would delete the host's device nodes.
cleanup() {
    local p m
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -KILL "${p#/proc/}" 2>/dev/null
    done
    for m in $(awk -v r="$root" '$5 == r || index($5, r "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r); do
        umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null
    done
    if awk -v r="$root" '$5 == r || index($5, r "/") == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
        echo "mounts under $root remain; it is left in place" >&2
        return
    fi
    rm -rf --one-file-system "$root"
}
trap cleanup EXIT
mount -t proc proc "$root/proc" && mount -t tmpfs -o mode=755,size=64m devtmp "$root/dev" \
    || { echo "cannot mount into the root" >&2; exit 2; }
for node in "null 1 3" "zero 1 5" "full 1 7" "random 1 8" "urandom 1 9" "tty 5 0"; do
    set -- $node
    mknod -m 666 "$root/dev/$1" c "$2" "$3"
done
ln -s /proc/self/fd "$root/dev/fd"
mkdir -p "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts" && ln -s pts/ptmx "$root/dev/ptmx"
mount -t tmpfs -o mode=1777 shm "$root/dev/shm"

log=$base/last-run.log
SECONDS=0
chroot "$root" /bin/bash -c "
    set -e
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends /tmp/$(basename "$package") desktop-file-utils appstream >/dev/null
    bash /tmp/installed-checks.sh / /usr '$version'
" >"$log" 2>&1
status=$?
tail -n 3 "$log"
echo "exit $status after ${SECONDS}s; full output in $log"
exit $status
