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
# A program that crashes ends at once, its fault named in one line by Wine: Wine's debugger would
# otherwise be started and wait, and the run would hang until ctest's timeout.
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f \
  >/dev/null 2>&1 </dev/null
# The faces documents draw with, in the Windows font folder as a centre's Windows has them: the
# host's own (Debian's font packages, the faces the Linux tests draw with), linked, not copied.
# The Windows build's fontconfig is given a configuration that reads that folder alone, with the
# rules of the dependencies' prefix (which family stands for which; emoji), named by an absolute
# path: it resolves its own relative "conf.d" against another folder and would find no rules.
deps=$(sed -n 's/^KELVANE_WINDOWS_PREFIX:[A-Z]*=//p' build/windows/CMakeCache.txt)
windows_fonts="$KELVANE_WINEPREFIX/drive_c/windows/Fonts"
mkdir -p "$windows_fonts"
find /usr/share/fonts -type f \( -name '*.ttf' -o -name '*.otf' -o -name '*.ttc' \) -exec ln -sf -t "$windows_fonts" {} +
cat >"$KELVANE_WINEPREFIX/drive_c/fonts.conf" <<EOF
<?xml version="1.0"?>
<fontconfig>
  <dir>WINDOWSFONTDIR</dir>
  <include ignore_missing="no">Z:$deps/etc/fonts/conf.d</include>
  <cachedir>LOCAL_APPDATA_FONTCONFIG_CACHE</cachedir>
</fontconfig>
EOF
# Set in the Windows environment only: the host's fontconfig, inside Wine, reads FONTCONFIG_FILE too.
wine reg add 'HKCU\Environment' /v FONTCONFIG_FILE /d 'C:\fonts.conf' /f >/dev/null 2>&1 </dev/null
# The offscreen platform reads the fonts of one folder only on Windows, named by a variable Wine
# would not pass (QT_QPA_FONTDIR): the GUI tests' main takes it from KELVANE_QT_FONT_DIR. The
# same faces as the documents', so that screens measure their texts as on Linux.
export KELVANE_QT_FONT_DIR='C:\windows\Fonts'
echo "== prefix ready ($((SECONDS - started)) s)"
args=("$@")
[[ ${#args[@]} -gt 0 ]] || args=(-R "${KELVANE_WINDOWS_TESTS:-^(unit|gui)_}")
# Every test program this run names is built first (each test is named after its program).
mapfile -t programs < <(ctest --test-dir build/windows -N "${args[@]}" | sed -n 's/^ *Test *#[0-9]*: //p')
[[ ${#programs[@]} -eq 0 ]] || cmake --build build/windows -j "${KELVANE_JOBS:-6}" --target "${programs[@]}" >/dev/null
rc=0
ctest --test-dir build/windows --output-on-failure --timeout 900 "${args[@]}" || rc=$?
# A few window tests again on Windows' own platform, as real windows that Wine draws on an X
# display (Xvfb), not offscreen: the start, a new patient, a new invoice, a PDF saved and read
# back, a backup and a restore. Only in the whole run (no arguments). Wine's desktop process takes
# the display of the program that starts it, so the server is started again under the one display.
windowed=(
  "gui_core:MainWindow.FrameAndNavigation:PatientsScreen.AddWithEnterSavesOnceAndListsFirst"
  "gui_billing:NewInvoice.ChoicesAddingRemovingAndRefusedSaves:InvoiceActions.ExportDuplicateAndSearch"
  "gui_documents:PrintWindow.ShowsTheDocumentThePrinterAndItsButtons"
  "gui_admin:BackupScreen.SettingsAndManualBackup:BackupScreen.RestoreReplacesTheDataAndReopensTheDatabase"
)
if [[ $# -eq 0 ]]; then
  wineserver -k 2>/dev/null || true
  wineserver -w
  KELVANE_QT_PLATFORM=windows KELVANE_SOURCE_DIR=$root timeout 900 xvfb-run -a -s "-screen 0 1280x800x24" \
    bash -c 'rc=0
      wineserver -p
      wine cmd /c exit >/dev/null 2>&1 </dev/null || true
      deps=$1
      shift
      for w; do
        echo "== ${w%%:*} in a real window (Xvfb): ${w#*:}"
        bash scripts/windows/wine-run.sh "$deps" "build/windows/${w%%:*}.exe" --gtest_filter="${w#*:}" \
          --gtest_brief=1 </dev/null || rc=1
      done
      wineserver -k
      exit $rc' windowed "$deps" "${windowed[@]}" || rc=1
fi
echo "== Wine tests done in $((SECONDS - started)) s"
exit $rc
