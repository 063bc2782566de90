#!/usr/bin/env bash
# Makes the Windows installer, build/windows/TAVRO-Kelvane-Setup-<version>.exe, with NSIS from
# the deploy folder (scripts/windows/deploy.sh) and packaging/windows/kelvane.nsi. Prints its
# path last.
#   installer.sh [BUILD_DIR]   (default build/windows; the program built there by ./dev windows)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
started=$SECONDS
deploy=$(bash "$root/scripts/windows/deploy.sh" "$build" | tail -n 1)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || { echo "installer: no version in $build/CMakeCache.txt" >&2; exit 1; }
out="$build/TAVRO-Kelvane-Setup-$version.exe"

# The uninstaller removes the files of this folder by name, deepest folders last.
files_nsh="$build/uninstall-files.nsh"
(
  cd "$deploy"
  find . -mindepth 1 \( -type f -o -type l \) | sort | sed 's|^\./||; s|/|\\|g' |
    while read -r f; do printf 'Delete "$INSTDIR\\%s"\n' "$f"; done
  find . -mindepth 1 -type d | awk '{ print gsub("/", "/") "\t" $0 }' | sort -rn | cut -f2 | sed 's|^\./||; s|/|\\|g' |
    while read -r d; do printf 'RMDir "$INSTDIR\\%s"\n' "$d"; done
) >"$files_nsh"

rm -f "$out"
makensis -V2 -DVERSION="$version" -DDEPLOY="$deploy" -DUNINSTALL_FILES="$files_nsh" -DOUTFILE="$out" -DICON="$build/kelvane.ico" \
  "$root/packaging/windows/kelvane.nsi" >&2
echo "installer: $(du -m "$out" | cut -f1) MB in $((SECONDS - started)) s" >&2
echo "$out"
