#!/usr/bin/env bash
# The built program on a real X server (Xvfb), worked with real pointer and key events: the
# window comes up with its title and size, a click in the navigation column moves the highlight,
# and a patient typed into the New Patient dialog lands in the database file.
# Usage: real_window_test.sh PROGRAM
set -euo pipefail
bin=$(realpath "$1")
if [[ -z "${KELVANE_INSIDE_XVFB:-}" ]]; then
  exec env KELVANE_INSIDE_XVFB=1 xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$bin"
fi

work=$(mktemp -d)
pid=
cleanup() { [[ -n $pid ]] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export HOME=$work LOCALAPPDATA=$work/appdata KELVANE_KEY_FILE=$work/settings.key QT_QPA_PLATFORM=xcb
db=$LOCALAPPDATA/Corvana/radiology.db

# A window of ours, found by its exact title once it is mapped.
wait_window() {
  local w
  for _ in $(seq 150); do
    w=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [[ -n $w ]] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
# The colour of one pixel of a window, as ImageMagick names it.
pixel() { import -window "$1" "$work/shot.png" && convert "$work/shot.png" -format "%[pixel:p{$2,$3}]" info:; }
# Retries a check for up to ten seconds: the window draws on its own time.
eventually() { for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done; return 1; }
lit_at() { [[ $(pixel "$win" "$1" "$2") == "$lit" ]]; }
unlit_at() { [[ $(pixel "$win" "$1" "$2") != "$lit" ]]; }
patients() { python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(\"SELECT COUNT(*) FROM patients WHERE name = 'Zainab Raza' AND phone = '03001112223'\").fetchone()[0])" "$db"; }

"$bin" >"$work/out.txt" 2>&1 &
pid=$!
win=$(wait_window "TAVRO Kelvane") || fail "no main window: $(cat "$work/out.txt")"
geometry=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p')
[[ $geometry == 1280x760 ]] || fail "main window is $geometry, not 1280x760"

# The navigation column: "Dashboard" is highlighted at first; a click on "Patients" moves it.
dash_row=(200 103) patients_row=(200 138)
lit="srgb(23,105,170)"
eventually lit_at "${dash_row[@]}" || fail "Dashboard is not highlighted at start: $(pixel "$win" "${dash_row[@]}")"
unlit_at "${patients_row[@]}" || fail "Patients is highlighted before any click"
xdotool mousemove --window "$win" "${patients_row[@]}" click 1
eventually lit_at "${patients_row[@]}" || fail "the click on Patients did not move the highlight"
unlit_at "${dash_row[@]}" || fail "Dashboard still highlighted after the click"

# Back to the Dashboard, then its "+ New Patient" button opens the dialog, where typing goes to
# the name field; Tab walks the fields and Enter saves.
xdotool mousemove --window "$win" "${dash_row[@]}" click 1
eventually lit_at "${dash_row[@]}" || fail "the click on Dashboard did not move the highlight"
xdotool mousemove --window "$win" 315 237 click 1
dialog=$(wait_window "Add Patient") || fail "the New Patient button opened no dialog"
xdotool windowfocus --sync "$dialog"
sleep 0.3
xdotool type --delay 20 "Zainab Raza"
xdotool key Tab && xdotool type --delay 20 "34"
xdotool key Tab Tab && xdotool type --delay 20 "03001112223"
xdotool key Return
saved() { [[ $(patients) == 1 ]]; }
eventually saved || fail "the patient typed in the dialog is not in the database"
closed() { ! xdotool search --onlyvisible --name "^Add Patient\$" >/dev/null 2>&1; }
eventually closed || fail "the dialog stays open after its save"
echo "real window: OK"
