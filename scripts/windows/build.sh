#!/usr/bin/env bash
# The whole Windows build from a fresh Debian 12: the cross tools, the dependencies' Debian
# source packages cross-built into a cached prefix (scripts/windows/dependencies.sh), then the
# program and its tests in build/windows. A second run rebuilds only the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
started=$SECONDS
jobs=${KELVANE_JOBS:-6}
step() { printf '== %s (%d s)\n' "$1" $((SECONDS - started)); }

as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)

step "cross tools"
bash scripts/setup.sh scripts/windows/packages.txt
step "source package lists"
"${as_root[@]}" bash scripts/windows/debian-sources.sh
step "dependencies"
# Its progress is shown as it comes; its last line is the prefix.
deps_out=$(mktemp)
trap 'rm -f "$deps_out"' EXIT
KELVANE_JOBS=$jobs bash scripts/windows/dependencies.sh | tee "$deps_out"
KELVANE_WINDOWS_PREFIX=$(tail -n 1 "$deps_out")
export KELVANE_WINDOWS_PREFIX

step "program (configure)"
[[ -f build/windows/build.ninja ]] || cmake --preset windows >/dev/null
# A prefix of other dependencies (a changed recipe) is a new configuration. The benchmarks are
# configured too: bench_invoice_pdf is built with the program (the installer test makes a document
# with the installed layout through it; scripts/windows/bench.sh times it).
cmake -S . -B build/windows -DKELVANE_WINDOWS_PREFIX="$KELVANE_WINDOWS_PREFIX" -DKELVANE_BUILD_BENCH=ON >/dev/null
step "program (build)"
# The program and the tests that build for Windows so far; the integration tests that start
# servers and programs the POSIX way follow.
default_targets="kelvane kelvane-screenshot unit_core unit_platform unit_billing unit_accounting unit_reports
  unit_communications unit_documents gui_accounting gui_admin gui_billing gui_documents gui_reports bench_invoice_pdf"
read -r -a targets <<<"$(echo ${KELVANE_WINDOWS_TARGETS:-$default_targets})"
cmake --build build/windows -j "$jobs" --target "${targets[@]}"
step "done"
echo "Windows build ready in $((SECONDS - started)) s: $root/build/windows"
