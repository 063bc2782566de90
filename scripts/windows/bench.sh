#!/usr/bin/env bash
# The invoice PDF on both systems in one run on this machine: bench_invoice_pdf of the Linux
# release build and of the Windows build under Wine, in turns (Linux, Wine, Linux, Wine, ...) so
# that both meet the same load, then each figure's median of the rounds side by side.
#   bench.sh [ROUNDS] [RUNS]   (default 3 rounds of 200 runs)
# Needs build/windows (./dev windows); builds build/release's and build/windows' benchmark.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
rounds=${1:-3}
runs=${2:-200}
jobs=${KELVANE_JOBS:-3}
[[ -f build/windows/CMakeCache.txt ]] || { echo "bench: no Windows build (./dev windows makes it)" >&2; exit 1; }
echo "== building bench_invoice_pdf for Linux (build/release) and Windows (build/windows)"
[[ -f build/release/build.ninja ]] || cmake --preset release >/dev/null
cmake --build build/release -j "$jobs" --target bench_invoice_pdf >/dev/null
cmake --build build/windows -j "$jobs" --target bench_invoice_pdf >/dev/null

# shellcheck source=wine-prefix.sh
source scripts/windows/wine-prefix.sh
out=$KELVANE_WINEPREFIX/figures
mkdir -p "$out"
for ((r = 1; r <= rounds; r++)); do
  echo "== round $r of $rounds (load $(cut -d' ' -f1 /proc/loadavg))"
  build/release/bench/bench_invoice_pdf "$runs" | tee "$out/linux-$r"
  bash scripts/windows/wine-run.sh "$wine_deps" build/windows/bench_invoice_pdf.exe "$runs" </dev/null |
    tr -d '\r' | tee "$out/wine-$r"
done

echo
echo "| figure (ms, median of the rounds' medians) | Linux | Wine | Wine / Linux |"
echo "|---|---|---|---|"
python3 - "$out" "$rounds" <<'PY'
import re, statistics, sys
out, rounds = sys.argv[1], int(sys.argv[2])
def figures(system):
    got = {}
    for r in range(1, rounds + 1):
        for line in open(f"{out}/{system}-{r}"):
            m = re.match(r"(.+?): (?:median )?([0-9.]+) ms", line)
            if m: got.setdefault(m.group(1).strip(), []).append(float(m.group(2)))
    return got
linux, wine = figures("linux"), figures("wine")
for name, values in linux.items():
    if name not in wine: continue
    a, b = statistics.median(values), statistics.median(wine[name])
    each = lambda v: " / ".join(f"{x:.2f}" for x in v)
    print(f"| {name} | {a:.2f} ({each(values)}) | {b:.2f} ({each(wine[name])}) | {b / a:.2f}x |")
PY
