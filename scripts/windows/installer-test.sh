#!/usr/bin/env bash
# Tests the Windows installer under Wine, on a fresh Wine prefix made for the run (and removed
# after), with no path of the build machine's DLLs given to Wine: the installed program must start
# from what the installer put beside it. Installs silently, checks the shortcuts, the Apps &
# Features entry and the backup task, starts the installed program (--version, --verify-runtime,
# --backup, the window on the offscreen platform), uninstalls silently, and checks that the
# program's folder and its entries are gone and the data folder is left as it was.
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

out=$(wine "$exe" --backup 2>&1 </dev/null | tr -d '\r') && rc=0 || rc=$?
check "the task's command, kelvane.exe --backup, writes today's backup (exit $rc: $out)" \
  bash -c '[[ $1 -eq 0 ]] && compgen -G "$2/backups/*" >/dev/null' _ "$rc" "$data"
find "$data" -type f | sort >"$scratch/data-before"

step "uninstalling silently"
# The uninstaller copies itself away and returns at once; its copy removes the folder.
check "the uninstaller starts" wine "$install_win\\uninstall.exe" /S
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

step "done"
if ((failures > 0)); then
  echo "installer test: $failures checks FAILED" >&2
  exit 1
fi
echo "installer test: every check passed in $((SECONDS - started)) s"
