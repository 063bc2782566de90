# Sourced: makes a fresh Wine prefix for one run of the Windows build's programs, removed when the
# sourcing script exits, and sets KELVANE_WINEPREFIX / WINEPREFIX to it (wine-run.sh runs there).
# Needs $root (the checkout) and build/windows configured.
KELVANE_WINEPREFIX=$(mktemp -d -t kelvane-wine.XXXXXX)
export KELVANE_WINEPREFIX WINEPREFIX=$KELVANE_WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine_prefix_cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$KELVANE_WINEPREFIX"
}
trap wine_prefix_cleanup EXIT
# A server kept alive (started before anything else: -p refuses when one runs), and Wine's own
# services started once before the programs: otherwise each start waits seconds for them, and
# services started by the first program hold the caller's output open.
wineserver -p
wineboot -i >/dev/null 2>&1 </dev/null
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
# A program that crashes ends at once, its fault named in one line by Wine: Wine's debugger would
# otherwise be started and wait, and the run would hang until a timeout.
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f \
  >/dev/null 2>&1 </dev/null
# The faces documents draw with, in the Windows font folder as a centre's Windows has them: the
# host's own (Debian's font packages, the faces the Linux programs draw with), linked, not copied.
# The Windows build's fontconfig is given a configuration that reads that folder alone, with the
# rules of the dependencies' prefix (which family stands for which; emoji), named by an absolute
# path: it resolves its own relative "conf.d" against another folder and would find no rules.
wine_deps=$(sed -n 's/^KELVANE_WINDOWS_PREFIX:[A-Z]*=//p' "$root/build/windows/CMakeCache.txt")
windows_fonts="$KELVANE_WINEPREFIX/drive_c/windows/Fonts"
mkdir -p "$windows_fonts"
find /usr/share/fonts -type f \( -name '*.ttf' -o -name '*.otf' -o -name '*.ttc' \) -exec ln -sf -t "$windows_fonts" {} +
cat >"$KELVANE_WINEPREFIX/drive_c/fonts.conf" <<EOC
<?xml version="1.0"?>
<fontconfig>
  <dir>WINDOWSFONTDIR</dir>
  <include ignore_missing="no">Z:$wine_deps/etc/fonts/conf.d</include>
  <cachedir>LOCAL_APPDATA_FONTCONFIG_CACHE</cachedir>
</fontconfig>
EOC
# Set in the Windows environment only: the host's fontconfig, inside Wine, reads FONTCONFIG_FILE too.
wine reg add 'HKCU\Environment' /v FONTCONFIG_FILE /d 'C:\fonts.conf' /f >/dev/null 2>&1 </dev/null
# The offscreen platform reads the fonts of one folder only on Windows, named by a variable Wine
# would not pass (QT_QPA_FONTDIR): the GUI tests' main takes it from KELVANE_QT_FONT_DIR. The
# same faces as the documents', so that screens measure their texts as on Linux.
export KELVANE_QT_FONT_DIR='C:\windows\Fonts'
