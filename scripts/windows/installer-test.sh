#!/usr/bin/env bash
# Tests the Windows installer under Wine, on a fresh Wine prefix made for the run (and removed
# after), with no path of the build machine's DLLs given to Wine: the installed program must start
# from what the installer put beside it. Installs silently, checks the shortcuts, the Apps &
# Features entry and the backup task, starts the installed program (--version, --verify-runtime,
# --backup, the window on the offscreen platform, an invoice PDF with the installed faces), installs
# again while the program is open (it waits, replacing nothing, until the program is closed),
# uninstalls silently while the program is open (it waits too), and checks that the program's folder and its entries are gone, nothing else
# of it is left in the user's folders, and the data folder is left as it was.
#   installer-test.sh [SETUP.exe]   (default: the newest build/windows/TAVRO-Kelvane-Setup-*.exe)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
setup=${1:-$(ls -t "$root"/build/windows/TAVRO-Kelvane-Setup-*.exe 2>/dev/null | head -n 1)}
[[ -f $setup ]] || { echo "installer test: no installer (./dev windows-installer makes it)" >&2; exit 1; }
setup=$(cd "$(dirname "$setup")" && pwd)/$(basename "$setup")
version=$(basename "$setup" .exe)
version=${version#TAVRO-Kelvane-Setup-}
started=$SECONDS
step() { printf '== installer test: %s (%d s)\n' "$1" $((SECONDS - started)); }
failures=0
check() {  # check WHAT COMMAND...: says what was checked and whether it held
  local what=$1
  shift
  if "$@"; then echo "   ok: $what"; else echo "   FAILED: $what"; failures=$((failures + 1)); fi
}

scratch=$(mktemp -d -t kelvane-setup-test.XXXXXX)
# Wine links the prefix's Desktop and Documents to the user's own folders: a home of its own
# keeps the shortcuts out of this machine's desktop.
export HOME=$scratch/home WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH WINEDLLPATH XDG_CONFIG_HOME XDG_DATA_HOME DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$WINEPREFIX"
window_pid=
cleanup() {
  [[ -n $window_pid ]] && kill "$window_pid" 2>/dev/null
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

step "fresh Wine prefix"
wineboot -i >/dev/null 2>&1 </dev/null
# Wine's Task Scheduler service does not start in the session that made the prefix (every schtasks
# call fails there); in the next one it does. A server kept alive, and Wine's own services
# started once, before the installer.
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
win_var() { wine cmd /c echo "%$1%" 2>/dev/null </dev/null | tr -d '\r'; }
unix_path() { winepath -u "$1" 2>/dev/null </dev/null; }
local_win=$(win_var LOCALAPPDATA)
local=$(unix_path "$local_win")
roaming=$(unix_path "$(win_var APPDATA)")
desktop=$(unix_path "$(win_var USERPROFILE)\\Desktop")
install_win="$local_win\\Programs\\TAVRO Kelvane"
install=$local/Programs/TAVRO\ Kelvane
data=$local/Corvana
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\TAVRO Kelvane'
# Wine keeps a registered task as a file of its own (Windows: System32\Tasks); of the
# definition it keeps the name and the settings, not the trigger or the command.
task_file=$WINEPREFIX/drive_c/windows/system32/tasks/TAVRO\ Kelvane\ Backup

# What the user's folders hold before the program is there: after the uninstall only the data
# folder may have been added.
user_files() { (cd "$WINEPREFIX/drive_c/users" && find . -type f | sort); }
user_files >"$scratch/user-before"

step "installing silently ($(basename "$setup"))"
check "the installer exits 0" wine "$setup" /S
check "kelvane.exe is in %LOCALAPPDATA%\\Programs\\TAVRO Kelvane" test -f "$install/kelvane.exe"
check "qt.conf and the platform plugins are beside it" \
  test -f "$install/qt.conf" -a -f "$install/plugins/platforms/qwindows.dll" -a -f "$install/plugins/platforms/qoffscreen.dll"
check "the Start-menu shortcut" test -f "$roaming/Microsoft/Windows/Start Menu/Programs/TAVRO Kelvane.lnk"
check "the desktop shortcut" test -f "$desktop/TAVRO Kelvane.lnk"
reg_value() { wine reg query "$key" /v "$1" 2>/dev/null </dev/null | tr -d '\r' | awk -v n="$1" '$1 == n { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }
check "Apps & Features: DisplayName" test "$(reg_value DisplayName)" = "TAVRO Kelvane"
check "Apps & Features: DisplayVersion $version" test "$(reg_value DisplayVersion)" = "$version"
check "Apps & Features: UninstallString" test "$(reg_value UninstallString)" = "\"$install_win\\uninstall.exe\""
check "the backup task is registered" test -f "$task_file"
check "  ... made up when missed (StartWhenAvailable)" grep -q "<StartWhenAvailable>true</StartWhenAvailable>" "$task_file"
task_text=$(iconv -f UTF-16 -t UTF-8 "$install/backup-task.xml" 2>/dev/null | tr -d '\r\n' || true)
check "the definition given to schtasks: kelvane.exe --backup of the installed folder" \
  grep -qF "<Command>$install_win\\kelvane.exe</Command><Arguments>--backup</Arguments>" <<<"$task_text"
check "  ... every day at 23:30, as the user, with the user's own rights" \
  grep -q "T23:30:00</StartBoundary>.*<DaysInterval>1</DaysInterval>.*<LogonType>InteractiveToken</LogonType><RunLevel>LeastPrivilege</RunLevel>" <<<"$task_text"

check "the licences of the libraries shipped (Qt's among them)" \
  bash -c '[[ $(find "$1/licences" -name "*.txt" -size +0 | wc -l) -ge 25 ]] && grep -q "Qt" "$1/licences/qt6-base.txt"' _ "$install"

step "starting the installed program"
exe="$install_win\\kelvane.exe"
out=$(wine "$exe" --version 2>&1 </dev/null | tr -d '\r') || true
check "--version prints \"TAVRO Kelvane $version\" (got: $out)" test "$out" = "TAVRO Kelvane $version"
wine "$exe" --verify-runtime >/dev/null 2>&1 </dev/null || true
check "--verify-runtime: runtime_verified.ok beside the program" test -f "$install/runtime_verified.ok"
[[ -f $install/runtime_failed.txt ]] && sed 's/^/   | /' "$install/runtime_failed.txt"

# The window, on the offscreen platform (Wine passes no QT_ variable: the toolkit's option).
wine "$exe" -platform offscreen >"$scratch/window.log" 2>&1 </dev/null &
window_pid=$!
for _ in $(seq 1 120); do
  [[ -f $data/radiology.db || -f $data/startup-error.txt ]] && break
  kill -0 "$window_pid" 2>/dev/null || break
  sleep 0.5
done
# The window is built on the new database; still open seconds later, it has started.
sleep 5
check "the window opens on a new data folder (%LOCALAPPDATA%\\Corvana\\radiology.db made)" test -f "$data/radiology.db"
check "  ... and stays open (no start-up error)" \
  bash -c '[[ ! -f $1/startup-error.txt ]] && kill -0 "$2" 2>/dev/null' _ "$data" "$window_pid"
[[ -f $data/startup-error.txt ]] && sed 's/^/   | /' "$data/startup-error.txt"
kill "$window_pid" 2>/dev/null || true
wait "$window_pid" 2>/dev/null || true
window_pid=
# A second window's lock is released only when Wine has seen the process end.
sleep 1

step "a document made with the installed libraries and faces"
# The invoice benchmark, put beside the installed program for a moment: it loads the installed
# DLLs and fontconfig's installed configuration, as the window does for a PDF.
bench=$root/build/windows/bench_invoice_pdf.exe
if [[ -f $bench ]]; then
  cp "$bench" "$install/"
  out=$(wine "$install_win\\bench_invoice_pdf.exe" 5 2>&1 </dev/null | tr -d '\r') && rc=0 || rc=$?
  rm -f "$install/bench_invoice_pdf.exe"
  check "an invoice PDF is made (exit $rc)" bash -c '[[ $1 -eq 0 ]] && grep -q "invoice PDF size" <<<"$2"' _ "$rc" "$out"
  check "  ... fontconfig's cache of the faces is in the program's folder (fonts\\cache)" \
    bash -c 'compgen -G "$1/fonts/cache/*cache*" >/dev/null' _ "$install"
  check "  ... and not in the user's %LOCALAPPDATA%\\fontconfig" test ! -e "$local/fontconfig"
else
  echo "   (skipped: $bench is not built; ./dev windows builds it)"
fi

out=$(wine "$exe" --backup 2>&1 </dev/null | tr -d '\r') && rc=0 || rc=$?
check "the task's command, kelvane.exe --backup, writes today's backup (exit $rc: $out)" \
  bash -c '[[ $1 -eq 0 ]] && compgen -G "$2/backups/*" >/dev/null' _ "$rc" "$data"

step "upgrading while the program is open"
# Every installed file dated 2001: a file the installer replaced has its own date again.
find "$install" -type f -exec touch -d 2001-01-01 {} +
wine "$exe" -platform offscreen >"$scratch/window2.log" 2>&1 </dev/null &
window_pid=$!
sleep 6
wine "$setup" /S >"$scratch/upgrade.log" 2>&1 </dev/null &
setup_pid=$!
sleep 6
check "the installer waits while the program runs" kill -0 "$setup_pid"
check "  ... and has replaced nothing yet" \
  bash -c '[[ -z $(find "$1" -type f -newermt 2001-01-02 ! -path "*/fonts/cache/*" ! -name "*.ok" -print -quit) ]]' _ "$install"
kill "$window_pid" 2>/dev/null || true
wait "$window_pid" 2>/dev/null || true
window_pid=
rc=0
wait "$setup_pid" || rc=$?
check "once the program is closed, it installs (exit $rc)" test "$rc" -eq 0
check "  ... every file of the program replaced" \
  bash -c 'old=$(find "$1" -type f ! -newermt 2001-01-02 ! -path "*/fonts/cache/*" ! -name "*.ok"); [[ -z $old ]] || { head -n 3 <<<"$old"; false; }' _ "$install"
out=$(wine "$exe" --version 2>&1 </dev/null | tr -d '\r') || true
check "  ... and the program starts (--version: $out)" test "$out" = "TAVRO Kelvane $version"
sleep 1

step "uninstalling silently while the program is open"
wine "$exe" -platform offscreen >"$scratch/window3.log" 2>&1 </dev/null &
window_pid=$!
sleep 6
# The uninstaller copies itself away and returns at once; its copy waits, then removes the folder.
check "the uninstaller starts" wine "$install_win\\uninstall.exe" /S
sleep 6
check "it waits while the program runs: nothing removed yet" \
  test -f "$install/kelvane.exe" -a -f "$install/qt.conf" -a -f "$install/fonts/conf.d/05-kelvane-cache.conf"
kill "$window_pid" 2>/dev/null || true
wait "$window_pid" 2>/dev/null || true
window_pid=
find "$data" -type f | sort >"$scratch/data-before"
for _ in $(seq 1 120); do
  [[ -e $install ]] || break
  sleep 0.5
done
check "the program's folder is gone" test ! -e "$install"
check "the Start-menu shortcut is gone" test ! -e "$roaming/Microsoft/Windows/Start Menu/Programs/TAVRO Kelvane.lnk"
check "the desktop shortcut is gone" test ! -e "$desktop/TAVRO Kelvane.lnk"
check "the Apps & Features entry is gone" bash -c '! wine reg query "$1" >/dev/null 2>&1 </dev/null' _ "$key"
check "the backup task is gone" test ! -e "$task_file"
find "$data" -type f 2>/dev/null | sort >"$scratch/data-after"
check "the data folder %LOCALAPPDATA%\\Corvana is left as it was ($(wc -l <"$scratch/data-after") files)" \
  bash -c '[[ -s $1 ]] && cmp -s "$1" "$2"' _ "$scratch/data-before" "$scratch/data-after"
user_files | grep -v '/AppData/Local/Corvana/' >"$scratch/user-after" || true
check "nothing else of the program is left in the user's folders (NSIS's copy of the uninstaller in %TEMP% goes at the next restart)" \
  bash -c 'diff "$1" "$2" | grep "^>" | grep -v "/Temp/~nsu[^/]*\.tmp/Un\.exe$" && exit 1 || exit 0' _ "$scratch/user-before" "$scratch/user-after"

step "done"
if ((failures > 0)); then
  echo "installer test: $failures checks FAILED" >&2
  exit 1
fi
echo "installer test: every check passed in $((SECONDS - started)) s"
