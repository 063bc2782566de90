#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, on a Wine prefix made for this run and removed after.
#   test.sh [CTEST ARGS...]   (default: the tests of the ported modules)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
started=$SECONDS
# shellcheck source=wine-prefix.sh
source scripts/windows/wine-prefix.sh
deps=$wine_deps
echo "== Wine prefix $KELVANE_WINEPREFIX"
echo "== prefix ready ($((SECONDS - started)) s)"
args=("$@")
[[ ${#args[@]} -gt 0 ]] || args=(-R "${KELVANE_WINDOWS_TESTS:-^(unit|gui)_}")
# Every test program this run names is built first (each test is named after its program).
# (a domain suite run a second time on the server, unit_NAME_on_server, is the program unit_NAME).
mapfile -t programs < <(ctest --test-dir build/windows -N "${args[@]}" | sed -n 's/^ *Test *#[0-9]*: //p' |
  sed -E 's/^(unit_[a-z]+)_on_server$/\1/' | sort -u)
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
