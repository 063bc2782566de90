#!/usr/bin/env bash
# Proves that set-up and the build work on a freshly installed Debian 12: makes a new Debian 12
# root from this machine's own apt sources (mmdebstrap, nothing of this machine's installed
# packages inside), copies the checkout into it, and runs the README's set-up and build there as
# a user with sudo, the way a newcomer would: the test command builds everything and runs every
# test there. Exits non-zero when set-up, the build or a test fails. Needs root (the
# new root is entered with chroot); as another user it says that it skipped, and why.
#   scripts/fresh-root-check.sh [COMMAND...]    default: ./dev test
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
[[ $# -gt 0 ]] || set -- ./dev test

if [[ $(id -u) -ne 0 ]]; then
  echo "fresh root: skipped: making and entering a new Debian root needs root (chroot, mounts); run .ci/run as root for it."
  exit 0
fi
start=$SECONDS
stamp() { printf '[fresh root %4ds] %s\n' $((SECONDS - start)) "$*"; }

# The tool that makes the root comes through the same set-up as everything else.
bash "$here/setup.sh" "$here/ci-packages.txt"

# Processes started inside a root (a build, a daemon a package's script started) hold its mounts.
end_root() {
  local r=$1 p m
  for p in /proc/[0-9]*; do
    [[ $(readlink "$p/root" 2>/dev/null) == "$r" ]] && kill -KILL "${p#/proc/}" 2>/dev/null
  done
  for m in dev/pts dev proc sys; do mountpoint -q "$r/$m" 2>/dev/null && umount -l "$r/$m"; done
  rm -rf --one-file-system "$r" "$r.log"
}
# Roots that a killed run left behind.
for old in /var/tmp/kelvane-fresh-root.*; do [[ -e $old ]] && end_root "${old%.log}"; done

# The machine's own Debian archive, as its apt sources name it: the entries of Debian 12's suites.
sources=$(mktemp -t kelvane-fresh-sources.XXXXXX.sources)
root=$(mktemp -d /var/tmp/kelvane-fresh-root.XXXXXX)
cleanup() {
  end_root "$root"
  rm -f "$sources"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
python3 "$here/debian_sources.py" bookworm >"$sources"
[[ -s $sources ]] || { echo "fresh root: this machine's apt sources name no Debian 12 archive" >&2; exit 1; }

stamp "making a new Debian 12 root (mmdebstrap --variant=apt)"
# sudo is there because the newcomer of the README is a user with sudo; nothing else is added.
if ! mmdebstrap --variant=apt --include=sudo bookworm "$root" "$sources" >"$root.log" 2>&1; then
  tail -n 30 "$root.log" >&2
  echo "fresh root: mmdebstrap failed" >&2
  rm -f "$root.log"
  exit 1
fi
rm -f "$root.log"
stamp "new root: $(chroot "$root" dpkg-query -W -f='.\n' | wc -l) packages"

mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t proc proc "$root/proc"
mount -t sysfs sys "$root/sys"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
# What an installed Debian's hosts file holds (the installer writes it; a bootstrapped root has none).
grep -qw localhost "$root/etc/hosts" 2>/dev/null || echo "127.0.0.1 localhost" >>"$root/etc/hosts"
echo "127.0.1.1 $(hostname)" >>"$root/etc/hosts"
chroot "$root" useradd --create-home --shell /bin/bash desk
echo 'desk ALL=(ALL) NOPASSWD: ALL' >"$root/etc/sudoers.d/desk"
chmod 0440 "$root/etc/sudoers.d/desk"
# The checkout as it is (tracked files, with their changes), the way a clone would give it.
mkdir "$root/home/desk/kelvane"
git -C "$repo" ls-files -z | (cd "$repo" && tar --null -T - -cf -) | tar -xf - -C "$root/home/desk/kelvane"
chroot "$root" chown -R desk:desk /home/desk/kelvane

stamp "running '$*' as a user with sudo"
quoted=$(printf '%q ' "$@")
if ! chroot "$root" su - desk -c "cd ~/kelvane && KELVANE_JOBS=${KELVANE_JOBS:-$(nproc)} $quoted"; then
  stamp "FAILED: '$*' on a fresh Debian 12 root"
  exit 1
fi
stamp "passed: set-up and '$*' on a fresh Debian 12 root ($(chroot "$root" dpkg-query -W -f='.\n' | wc -l) packages after set-up)"
