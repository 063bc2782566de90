#!/usr/bin/env bash
# CTest's emulator for the Windows build: runs one program under Wine.
#   wine-run.sh DEPENDENCY_PREFIX PROGRAM.exe [ARGS...]
# The Wine prefix is $KELVANE_WINEPREFIX (the test command makes a fresh one for each run), else
# one kept in the build folder. The program finds its DLLs through WINEPATH: the dependencies'
# prefix and MinGW's runtime (libstdc++, libgcc, winpthread).
set -euo pipefail
deps=$1
shift
export WINEPREFIX=${KELVANE_WINEPREFIX:-$(cd "$(dirname "$1")" && pwd)/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
# Wine's .NET and HTML engines are not installed; without this every start asks for them.
export WINEDLLOVERRIDES="mscoree,mshtml="
gcc_dir=$(dirname "$(x86_64-w64-mingw32-gcc-posix -print-libgcc-file-name)")
export WINEPATH="Z:${deps//\//\\}\\bin;Z:${gcc_dir//\//\\};Z:\\usr\\x86_64-w64-mingw32\\lib"
# A prefix is there once its drive is: a server kept alive (the test command's) writes system.reg
# only at its first save, half a minute or more after the prefix is made, and asking for that file
# made every program of those first seconds set the prefix up again first.
if [[ ! -d $WINEPREFIX/drive_c ]]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
fi
exec wine "$@"
