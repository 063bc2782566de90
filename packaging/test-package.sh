#!/usr/bin/env bash
# The Debian package as a user gets it. Unpacks it into a scratch root (or, with --system, installs
# it with apt-get as root and removes it again), then:
#   - the menu entry, the AppStream record and the backup units pass their validators;
#   - every dependency is installed, so the unpacked program runs on what apt-get would bring;
#   - `kelvane --version` names the package's version;
#   - the backup service's own command writes a backup without a display;
#   - the menu entry's Exec line starts the program under Xvfb until its window shows, with the
#     icon from the installed assets, and every library and font it has open belongs to a
#     package that the package depends on, directly or through others.
# Usage: packaging/test-package.sh [--system] PACKAGE.deb
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
system=0
[[ ${1:-} == --system ]] && { system=1; shift; }
deb=$(realpath "${1:?usage: test-package.sh [--system] PACKAGE.deb}")
if [[ -z "${KELVANE_INSIDE_XVFB:-}" ]]; then
  flags=()
  [[ $system == 1 ]] && flags=(--system)
  exec env KELVANE_INSIDE_XVFB=1 xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "${flags[@]}" "$deb"
fi

work=$(mktemp -d)
pid=
installed=0
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null
  wait 2>/dev/null
  if [[ $installed == 1 ]]; then dpkg -r kelvane >/dev/null 2>&1 || echo "could not remove kelvane again" >&2; fi
  rm -rf "$work"
}
trap cleanup EXIT
passed=0 failed=0
pass() { echo "ok: $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*" >&2; failed=$((failed + 1)); }
finish() {
  echo "package: $passed passed, $failed failed"
  [[ $failed == 0 ]]
  exit
}

version=$(dpkg-deb -f "$deb" Version)
if [[ $system == 1 ]]; then
  [[ $(id -u) == 0 ]] || { fail "--system installs with apt-get and needs root"; finish; }
  # apt-get's own output is long; it is shown only when the install fails.
  if DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=120 \
    "$deb" >"$work/apt.txt" 2>&1; then
    installed=1
    pass "apt-get install of the package"
  else
    cat "$work/apt.txt" >&2
    fail "apt-get install of the package"
    finish
  fi
  root=
else
  root=$work/root
  dpkg-deb -x "$deb" "$root"
  # Links into another top-level folder are absolute: inside the scratch root they point into it.
  while IFS= read -r link; do ln -sfn "$root$(readlink "$link")" "$link"; done < <(find "$root" -type l -lname '/*')
  # apt-get's simulation lists what an install would add: nothing but the package itself when
  # every dependency is on this machine.
  if ! apt-get install -s -q "$deb" >"$work/sim.txt" 2>&1; then
    cat "$work/sim.txt" >&2
    fail "the package's dependencies cannot be resolved"
  elif extra=$(grep '^Inst ' "$work/sim.txt" | grep -v '^Inst kelvane ') && [[ -n $extra ]]; then
    fail "dependencies missing here (apt-get install $deb brings them): $(echo "$extra" | awk '{print $2}' | xargs)"
    finish
  else
    pass "every dependency is installed"
  fi
fi
share=$root/usr/share
desktop_file=$share/applications/example.tavro.kelvane.desktop

desktop-file-validate "$desktop_file" >"$work/v.txt" 2>&1 && ! grep -v ': hint: ' "$work/v.txt" | grep -q . &&
  pass "desktop-file-validate" || fail "desktop-file-validate: $(cat "$work/v.txt")"
appstreamcli validate --no-net "$share/metainfo/example.tavro.kelvane.metainfo.xml" >"$work/v.txt" 2>&1 &&
  pass "appstreamcli validate" || fail "appstreamcli validate: $(cat "$work/v.txt")"
[[ -f $share/icons/hicolor/256x256/apps/$(sed -n 's/^Icon=//p' "$desktop_file").png ]] &&
  pass "the menu entry's icon is in the hicolor theme" || fail "no icon for the menu entry in hicolor"

# Outside a real install the units are checked with their command pointed into the scratch root.
units=$root/usr/lib/systemd/user
if [[ -n $root ]]; then
  mkdir "$work/units"
  for u in "$units"/kelvane-backup.*; do sed "s|=/usr/bin/|=$root/usr/bin/|" "$u" >"$work/units/${u##*/}"; done
  units=$work/units
fi
mkdir -m 700 "$work/runtime"
# Warnings (an unknown key, say) count as failures here.
if XDG_RUNTIME_DIR=$work/runtime systemd-analyze verify --user "$units"/kelvane-backup.{service,timer} \
  >"$work/v.txt" 2>&1 &&
  ! grep -q . "$work/v.txt"; then
  pass "systemd-analyze verify of the backup units"
else
  fail "systemd-analyze verify: $(cat "$work/v.txt")"
fi

# A user of our own: an empty home, no display, nothing of the build tree on the PATH.
home=$work/home
mkdir "$home"
user_env=(HOME="$home" PATH="$root/usr/bin:/usr/bin:/bin" KELVANE_KEY_FILE="$home/settings.key"
  XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8)
as_user() { env -i "${user_env[@]}" "$@"; }
as_user_exec() { exec env -i "${user_env[@]}" "$@"; }

out=$(as_user kelvane --version 2>&1)
[[ $out == "TAVRO Kelvane $version" ]] && pass "kelvane --version" ||
  fail "kelvane --version printed '$out', the package is $version"

# The service's command, word for word.
exec_start=$(sed -n 's/^ExecStart=//p' "$units/kelvane-backup.service")
read -ra backup_cmd <<<"$exec_start"
if backup=$(as_user "${backup_cmd[@]}" 2>"$work/err.txt") && [[ -s $backup ]] &&
  python3 - "$backup" <<'PY'; then
import base64, io, json, sys, zipfile
archive = zipfile.ZipFile(io.BytesIO(base64.b64decode(json.load(open(sys.argv[1]))["archive_base64"])))
sys.exit(archive.testzip() is not None or "radiology.db" not in archive.namelist())
PY
  pass "the backup service's command wrote ${backup#"$home/"}"
else
  fail "the backup service's command ($exec_start): '$backup' $(cat "$work/err.txt")"
fi

# The menu entry's command, field codes dropped, as a desktop would start it.
exec_line=$(sed -n 's/^Exec=//p' "$desktop_file" | sed 's/ *%[a-zA-Z]//g')
read -ra window_cmd <<<"$exec_line"
# exec: the process id is the program's own, whose open files are read below.
(exec 1>"$work/out.txt" 2>&1; as_user_exec DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" "${window_cmd[@]}") &
pid=$!
win=
for _ in $(seq 200); do
  win=$(xdotool search --onlyvisible --name '^TAVRO Kelvane$' 2>/dev/null | head -1 || true)
  [[ -n $win ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z $win ]]; then
  fail "the menu entry's command ($exec_line) showed no window: $(cat "$work/out.txt")"
  finish
fi
pass "the menu entry's command shows the main window"

wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop_file")
xprop -id "$win" WM_CLASS | grep -q "\"$wm_class\"" && pass "the window's class is the menu entry's" ||
  fail "window class $(xprop -id "$win" WM_CLASS), the menu entry expects $wm_class"

# The application icon at the header's left (its blue ring) shows only when the program found
# its assets beside itself, through the /usr/bin link.
icon_seen() {
  import -window "$win" "$work/shot.png" 2>/dev/null &&
    [[ $(convert "$work/shot.png" -crop 90x86+0+0 +repage -alpha off -fuzz 6% -fill black +opaque '#1769aa' \
      -fill white -opaque '#1769aa' -format '%[fx:mean>0.01]' info:) == 1 ]]
}
seen=0
for _ in $(seq 50); do icon_seen && { seen=1; break; }; sleep 0.1; done
[[ $seen == 1 ]] && pass "the header shows the installed icon" || fail "no application icon in the header"

# What the running program has open, against what the package pulls in.
awk '$6 ~ /^\// {print $6}' "/proc/$pid/maps" | sort -u >"$work/mapped.txt"
if missing=$(python3 "$here/dependency_closure.py" "$deb" "$root" <"$work/mapped.txt" 2>&1); then
  pass "every library and font the window has open comes with a dependency"
else
  fail "opened by the window but brought by no dependency: $missing"
fi
finish
