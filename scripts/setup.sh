#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing. Quick when all are there.
# Says which packages it installs and how far it has got; apt-get's and dpkg's own lines go to a
# log that is shown only when the install fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/packages.txt")
missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
log=$(mktemp -t kelvane-setup.XXXXXX.log)
apt() { DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=300 "$@"; }

echo "Installing the missing packages (${#missing[@]}): ${missing[*]}"
if ! apt update -qq >>"$log" 2>&1; then
  cat "$log" >&2
  echo "apt-get update failed (log: $log)" >&2
  exit 1
fi
if ! plan=$(apt install -s --no-install-recommends "${missing[@]}" 2>>"$log"); then
  echo "$plan" | tail -n 20 >&2
  cat "$log" >&2
  exit 1
fi
echo "  $(grep -c '^Inst ' <<<"$plan") packages in all, with what they need"

# apt-get reports its progress as "dlstatus:" and "pmstatus:" lines on the descriptor named
# (standard output here, as sudo closes the others); one line is shown per tenth of the way.
shown=-1
while IFS=: read -r kind _ percent what; do
  case $kind in
    dlstatus) stage=downloading ;;
    pmstatus) stage=installing ;;
    *) continue ;;
  esac
  step=$(( ${percent%%.*} / 10 ))
  key="$stage$step"
  if [[ $key != "$shown" ]]; then
    shown=$key
    printf '  %-11s %3d%%  %s\n' "$stage" "${percent%%.*}" "$what"
  fi
done < <(apt install -y -q --no-install-recommends -o APT::Status-Fd=1 -o Dpkg::Use-Pty=0 "${missing[@]}" 2>>"$log" |
  tee -a "$log" | grep --line-buffered -E '^(dl|pm)status:')
still=()
for p in "${missing[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || still+=("$p")
done
if [[ ${#still[@]} -ne 0 ]]; then
  tail -n 40 "$log" >&2
  echo "Not installed: ${still[*]} (full log: $log)" >&2
  exit 1
fi
rm -f "$log"
echo "  done"
