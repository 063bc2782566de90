#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt (or of the list given as the one argument)
# that are missing. Quick when all are there.
# Says which packages it installs and how far it has got; apt-get's and dpkg's own lines, and what
# the packages' own set-up scripts print, go to a log that is shown only when the install fails.
# Runs as root or as a user with sudo. A set-up that was interrupted (Ctrl+C, a lost connection)
# is finished by the next run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
list=${1:-$here/packages.txt}
mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$list")

installed() { [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true) == "install ok installed" ]]; }
missing=()
for p in "${wanted[@]}"; do installed "$p" || missing+=("$p"); done
# dpkg --audit lists packages left unpacked or half-configured by an interrupted install.
broken=$(dpkg --audit 2>/dev/null || true)
[[ ${#missing[@]} -eq 0 && -z "$broken" ]] && exit 0

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "Set-up must install packages: run it as root, or install sudo and run it as a user with sudo." >&2
    exit 1
  fi
  as_root=(sudo)
fi
work=$(mktemp -d -t kelvane-setup.XXXXXX)
log="$work/setup.log"
status="$work/status"
trap 'rm -rf "$work"' EXIT

# sudo resets the environment and closes every descriptor above 2, so the front end is set on the
# far side of sudo and apt's status descriptor is opened there too, from a FIFO we read. Standard
# input is closed to every script, standard output and error go to the log: a maintainer script
# that prints (fontconfig's, cups-client's, python3's) must find a real descriptor, not a closed
# one, or dpkg leaves its package unconfigured.
privileged() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive DEBCONF_NONINTERACTIVE_SEEN=true "$@" </dev/null >>"$log" 2>&1
}
apt() { privileged apt-get -q -o DPkg::Lock::Timeout=300 -o Dpkg::Use-Pty=0 "$@"; }

# The log's lines that say why, for a step that failed: errors, and what dpkg said of a package.
explain() {
  local why
  why=$(grep -E -A3 '^(E:|W:|dpkg: |Errors were encountered)|returned error exit status|[Ee]rror' "$log" | tail -n 40 || true)
  [[ -n "$why" ]] || why=$(tail -n 40 "$log")
  printf '%s\n' "$why" >&2
}
fail() {
  explain
  echo "$1" >&2
  cp "$log" "${TMPDIR:-/tmp}/kelvane-setup.log" 2>/dev/null && echo "(full log: ${TMPDIR:-/tmp}/kelvane-setup.log)" >&2
  exit 1
}

if [[ -n "$broken" ]]; then
  echo "Finishing an install that was interrupted (dpkg --configure -a)"
  privileged dpkg --configure -a || fail "dpkg could not finish the interrupted install."
  missing=()
  for p in "${wanted[@]}"; do installed "$p" || missing+=("$p"); done
fi
if [[ ${#missing[@]} -eq 0 ]]; then
  echo "  done"
  exit 0
fi

echo "Installing the missing packages (${#missing[@]}): ${missing[*]}"
echo "  reading the package lists"
apt update || fail "apt-get update failed: the package archive could not be read."
# A package the archive does not have is named before anything is downloaded.
unknown=()
for p in "${missing[@]}"; do
  apt-cache show --no-all-versions "$p" >/dev/null 2>&1 || unknown+=("$p")
done
[[ ${#unknown[@]} -eq 0 ]] || fail "Not found in the package archive: ${unknown[*]}"
plan=$(apt-get -s -q --no-install-recommends install "${missing[@]}" 2>&1) || {
  printf '%s\n' "$plan" >>"$log"
  fail "apt-get cannot install these packages together: ${missing[*]}"
}
echo "  $(grep -c '^Inst ' <<<"$plan") packages in all, with what they need"

# apt-get reports its progress as "dlstatus:" and "pmstatus:" lines on its status descriptor; one
# line is shown per tenth of the way, and "pmerror:" lines name a package that failed.
mkfifo -m 600 "$status"
progress() {
  local shown=-1 kind pkg percent what stage key
  while IFS=: read -r kind pkg percent what; do
    case $kind in
      dlstatus) stage=downloading ;;
      pmstatus) stage=installing ;;
      pmerror) printf '  failed      %s: %s\n' "$pkg" "$what"; continue ;;
      *) continue ;;
    esac
    key="$stage$(( ${percent%%.*} / 10 ))"
    if [[ $key != "$shown" ]]; then
      shown=$key
      printf '  %-11s %3d%%  %s\n' "$stage" "${percent%%.*}" "$what"
    fi
  done <"$status"
}
progress &
reader=$!
rc=0
privileged sh -c 'exec 3>"$0"; exec "$@"' "$status" \
  apt-get -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 -o Dpkg::Use-Pty=0 \
  -o APT::Status-Fd=3 install "${missing[@]}" || rc=$?
# A step that never opened the FIFO (sudo refused, say) would leave the reader waiting for a writer.
kill -0 "$reader" 2>/dev/null && { timeout 2 sh -c ': >"$1"' sh "$status" || true; }
wait "$reader" || true

still=()
for p in "${missing[@]}"; do installed "$p" || still+=("$p"); done
if [[ $rc -ne 0 || ${#still[@]} -ne 0 ]]; then
  failed=$(grep -o -E "^dpkg: error processing (package|archive) [^ ]+" "$log" | awk '{print $5}' | sort -u | tr '\n' ' ')
  [[ -z "$failed" ]] || echo "dpkg could not set up: $failed" >&2
  fail "Not installed: ${still[*]:-(apt-get failed; see above)}"
fi
echo "  done"
