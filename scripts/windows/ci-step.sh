#!/usr/bin/env bash
# CI's Windows step: the program cross-built (./dev windows), its installer made and tested under
# Wine (./dev windows-installer, scripts/windows/installer-test.sh), then its tests under Wine
# (./dev windows-test), in what is left of CI's time. The dependencies' cache
# (scripts/windows/dependencies.sh) is normally there; when steps of it are missing and their
# build cannot fit in the time left, the step says so and why, and is skipped: never in silence.
#   ci-step.sh SECONDS_LEFT
set -euo pipefail
# Read whole before it runs (the braces): a checkout changed during the step does not change it.
{
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
left=${1:?usage: ci-step.sh SECONDS_LEFT}
started=$SECONDS
cores=$(nproc)
export KELVANE_JOBS=${KELVANE_JOBS:-$cores}

# Measured on 2 cores of this machine (README, "Windows"): the dependencies from nothing took
# 3,174 s, 5,235 CPU-s, so 557 s that no second core shortens (configure scripts, fetching); the
# program from a clean build folder, its installer and its tests with the cache about 540 s,
# 850 CPU-s (NSIS's compression and Wine's tests run on one core). A quarter more covers a
# busier machine.
deps_cpu=5235 deps_serial=557 rest_cpu=850 rest_serial=150
estimate() { echo $(((($1 / cores + $2) * 5 / 4 + 59) / 60)); }  # minutes

if [[ -n ${KELVANE_WINDOWS_CACHE:-} ]]; then cache=$KELVANE_WINDOWS_CACHE
elif [[ $(id -u) -eq 0 ]]; then cache=/var/cache/kelvane-windows
else cache=${XDG_CACHE_HOME:-$HOME/.cache}/kelvane-windows; fi

say() { printf '== Windows step: %s (%d s)\n' "$*" $((SECONDS - started)); }
say "cross tools"
bash scripts/setup.sh scripts/windows/packages.txt
mapfile -t missing < <(bash scripts/windows/dependencies.sh --missing)
need=$(estimate $rest_cpu $rest_serial)
if ((${#missing[@]} > 0)); then
  need=$((need + $(estimate $deps_cpu $deps_serial)))
fi
left_min=$((left / 60))
if ((need > left_min)); then
  if ((${#missing[@]} > 0)); then
    echo "Windows step SKIPPED: the cache of the Windows dependencies ($cache) lacks ${#missing[@]} of its" \
      "steps (from ${missing[0]}); building them, then the program and its tests, takes about $need min" \
      "on $cores cores, and only $left_min min of CI's time are left. Run ./dev windows once on this" \
      "machine to fill the cache."
  else
    echo "Windows step SKIPPED: the program, its installer and its tests take about $need min on" \
      "$cores cores, and only $left_min min of CI's time are left."
  fi
  exit 0
fi
if ((${#missing[@]} > 0)); then
  say "the cache lacks ${#missing[@]} steps (from ${missing[0]}): building them (about $(estimate $deps_cpu $deps_serial) min)"
fi

say "the program (./dev windows)"
./dev windows
say "the installer (./dev windows-installer)"
setup_exe=$(./dev windows-installer | tail -n 1)
say "the installer under Wine"
bash scripts/windows/installer-test.sh "$setup_exe"
say "the tests under Wine (./dev windows-test)"
./dev windows-test
say "passed"
exit
}
