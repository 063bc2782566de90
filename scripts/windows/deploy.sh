#!/usr/bin/env bash
# Lays out the Windows program as it is installed, in one folder that needs nothing else on the
# machine: what `cmake --install` puts there (kelvane.exe, its assets, the toolkit's plugins,
# qt.conf, fontconfig's configuration), every DLL the program and its plugins load (from the
# dependencies' prefix and MinGW's runtime: libstdc++, libgcc_s_seh, libwinpthread), found by
# their imports, and the faces the Linux package depends on (scripts/packages.txt), with their
# licences. Everything is stripped. Prints the folder last.
#   deploy.sh [BUILD_DIR [FOLDER]]   (default build/windows, BUILD_DIR/deploy)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
out=${2:-$build/deploy}
host=x86_64-w64-mingw32
prefix=$(sed -n 's/^KELVANE_WINDOWS_PREFIX:PATH=//p' "$build/CMakeCache.txt")
[[ -d $prefix ]] || { echo "deploy: no dependencies' prefix in $build (run ./dev windows first)" >&2; exit 1; }
[[ -f $build/kelvane.exe ]] || { echo "deploy: $build/kelvane.exe is not built (run ./dev windows first)" >&2; exit 1; }

rm -rf "$out"
cmake --install "$build" --prefix "$out" >/dev/null
# Links (fontconfig's conf.d names files of the prefix) become the files they name.
while IFS= read -r -d '' link; do cp --remove-destination "$(readlink -f "$link")" "$link"; done < <(find "$out" -type l -print0)

# The DLLs the build may take; any other import is the system's own (KERNEL32, USER32, ...).
gcc_dir=$(dirname "$($host-gcc-posix -print-libgcc-file-name)")
declare -A known
for dir in "$prefix/bin" "$gcc_dir" "/usr/$host/lib"; do
  for f in "$dir"/*.dll; do
    [[ -f $f ]] || continue
    name=$(basename "$f")
    [[ -n ${known[${name,,}]:-} ]] || known[${name,,}]=$f
  done
done
declare -A copied system
queue=("$out/kelvane.exe")
while IFS= read -r -d '' plugin; do queue+=("$plugin"); done < <(find "$out/plugins" -name '*.dll' -print0)
while ((${#queue[@]} > 0)); do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  while read -r dll; do
    key=${dll,,}
    [[ -n ${copied[$key]:-} || -n ${system[$key]:-} ]] && continue
    if [[ -n ${known[$key]:-} ]]; then
      cp "${known[$key]}" "$out/"
      copied[$key]=1
      queue+=("$out/$(basename "${known[$key]}")")
    else
      system[$key]=1
    fi
  done < <($host-objdump -p "$file" | awk '/DLL Name:/ {print $3}')
done

# The faces the Linux package depends on, from this machine's packages of them.
mkdir -p "$out/fonts/licences"
mapfile -t font_packages < <(grep -E '^fonts-' "$root/scripts/packages.txt")
for p in "${font_packages[@]}"; do
  files=$(dpkg-query -L "$p" 2>/dev/null | grep -E '\.(ttf|otf|ttc)$' || true)
  [[ -n $files ]] || { echo "deploy: the font package $p is not installed (bash scripts/setup.sh)" >&2; exit 1; }
  while read -r f; do [[ -f $f ]] && cp "$f" "$out/fonts/"; done <<<"$files"
  cp "/usr/share/doc/$p/copyright" "$out/fonts/licences/$p.txt"
done

find "$out" \( -name '*.exe' -o -name '*.dll' \) -exec $host-strip --strip-unneeded {} +
echo "deploy: ${#copied[@]} DLLs, $(find "$out/fonts" -maxdepth 1 -type f ! -name "*.conf" | wc -l) faces, $(du -sm "$out" | cut -f1) MB" >&2
echo "$out"
