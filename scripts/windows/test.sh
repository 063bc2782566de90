#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, on a Wine prefix made for this run and removed after.
#   test.sh [CTEST ARGS...]   (default: the tests of the ported modules)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
started=$SECONDS
KELVANE_WINEPREFIX=$(mktemp -d -t kelvane-wine.XXXXXX)
export KELVANE_WINEPREFIX WINEPREFIX=$KELVANE_WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$KELVANE_WINEPREFIX"
}
trap cleanup EXIT
echo "== Wine prefix $KELVANE_WINEPREFIX"
# A server kept alive (started before anything else: -p refuses when one runs), and Wine's own
# services started once before the tests: otherwise each test waits seconds for them, and
# services started by the first test hold ctest's output open.
wineserver -p
wineboot -i >/dev/null 2>&1 </dev/null
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
# The offscreen platform reads the fonts of one folder only on Windows, named by a variable Wine
# would not pass (QT_QPA_FONTDIR): the GUI tests' main takes it from KELVANE_QT_FONT_DIR.
fonts="$KELVANE_WINEPREFIX/test-fonts"
mkdir -p "$fonts"
for f in /usr/share/fonts/truetype/dejavu/DejaVuSans*.ttf /usr/share/fonts/truetype/noto/NotoNaskhArabic-*.ttf \
  /usr/share/fonts/truetype/noto/NotoNastaliqUrdu-*.ttf; do
  [[ -f $f ]] && ln -sf "$f" "$fonts/"
done
export KELVANE_QT_FONT_DIR="Z:${fonts//\//\\}"
echo "== prefix ready ($((SECONDS - started)) s)"
args=("$@")
[[ ${#args[@]} -gt 0 ]] || args=(-R "${KELVANE_WINDOWS_TESTS:-^unit_(core|platform|billing|accounting|reports|communications|documents)$}")
rc=0
ctest --test-dir build/windows --output-on-failure --timeout 900 "${args[@]}" || rc=$?
echo "== Wine tests done in $((SECONDS - started)) s"
exit $rc
