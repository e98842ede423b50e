#!/usr/bin/env bash
# Runs one of the README's commands in a bare Debian 12 (debootstrap's minbase: the required packages and
# apt, nothing else), as a new user's first try would: proof that the set-up's package list is complete.
# Needs root, debootstrap and the network to Debian's mirror; the system is made once in ROOT_DIR/pristine
# and each run works in a fresh copy of it, with a fresh clone of this checkout's committed work.
# Usage: tools/bare-debian.sh ROOT_DIR [COMMAND]   (COMMAND defaults to scripts/test.sh)
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: $0 ROOT_DIR [COMMAND]" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || { echo "$0: needs root (debootstrap, chroot, mount)" >&2; exit 2; }
source_dir=$(cd "$(dirname "$0")/.." && pwd)
base=$(mkdir -p "$1" && cd "$1" && pwd)
command=${2:-scripts/test.sh}

if [[ ! -f "$base/pristine/etc/debian_version" ]]; then
  rm -rf "$base/pristine"
  debootstrap --variant=minbase bookworm "$base/pristine" http://deb.debian.org/debian
fi
root=$base/run
rm -rf "$root"
cp -a "$base/pristine" "$root"
cleanup() {
  umount "$root/dev/pts" "$root/dev" "$root/proc" 2>/dev/null || true
}
trap cleanup EXIT
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone -q --no-hardlinks "$source_dir" "$root/root/qualt1"  # what is committed, as CI clones it
# The user's environment is left behind, as on a machine of its own; the command is the README's, fixed here.
chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 CI=true \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  bash -c 'cd /root/qualt1 && exec "$@"' bash $command
