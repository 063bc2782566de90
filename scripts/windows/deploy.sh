#!/usr/bin/env bash
# Lays out the Windows program as it is installed, in one folder that needs nothing else on the
# machine: what `cmake --install` puts there (kelvane.exe, its assets, the toolkit's plugins,
# qt.conf, fontconfig's configuration), every DLL the program and its plugins load (from the
# dependencies' prefix and MinGW's runtime: libstdc++, libgcc_s_seh, libwinpthread), found by
# their imports, and the faces the Linux package depends on (scripts/packages.txt), with their
# licences, and the licences of every library shipped (licences\). Everything is stripped.
# Prints the folder last.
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

# The licences of what is shipped: each cross-built library's Debian copyright file, from the very
# source package it was built from (the upstream licence file where the archive lacks Debian's
# files); MinGW's runtime and zlib from the Debian packages their DLLs came from. The test
# framework is built for the tests only and is not shipped.
sources=$(dirname "$prefix")/sources
mkdir -p "$out/licences"
licence_of() {  # licence_of PACKAGE VERSION: the text, from $sources
  local dsc="$sources/${1}_${2#*:}.dsc" deb orig member
  [[ -f $dsc ]] || return 1
  deb=$(awk '/^Files:/{on=1; next} /^[^ ]/{on=0} on && $3 ~ /\.debian\.tar\./ {print $3; exit}' "$dsc")
  if [[ -n $deb && -f $sources/$deb ]]; then
    tar -xOf "$sources/$deb" debian/copyright && return 0
  fi
  orig=$(awk '/^Files:/{on=1; next} /^[^ ]/{on=0} on && $3 ~ /\.orig\.tar\./ && $3 !~ /\.asc$/ {print $3; exit}' "$dsc")
  [[ -n $orig && -f $sources/$orig ]] || return 1
  member=$(tar -tf "$sources/$orig" | grep -E '^[^/]+/(COPYING|LICEN[CS]E)(\.[a-z]+)?$' | head -n 1)
  [[ -n $member ]] && tar -xOf "$sources/$orig" "$member"
}
for recipe in "$root"/scripts/windows/recipes/[0-9]*.sh; do
  package=$(sed -n 's/^package=//p' "$recipe")
  version=$(sed -n 's/^version=//p' "$recipe")
  [[ -n $package && $package != googletest ]] || continue
  licence_of "$package" "$version" >"$out/licences/$package.txt" && continue
  # A cache whose source files were cleared after the step was archived: the copyright file of an
  # installed Debian package built from the same source.
  installed=$(dpkg-query -W -f='${Package}\t${source:Package}\n' | awk -F'\t' -v s="$package" '$2 == s { print $1; exit }')
  if [[ -n $installed && -f /usr/share/doc/$installed/copyright ]]; then
    cp "/usr/share/doc/$installed/copyright" "$out/licences/$package.txt"
  else
    echo "deploy: no licence file for $package $version (not in $sources, no package of it installed)" >&2
    exit 1
  fi
done
for dll in "$gcc_dir"/*.dll "/usr/$host/lib"/*.dll; do
  [[ -f $out/$(basename "$dll") ]] || continue
  owner=$(dpkg-query -S "$dll" | head -n 1 | cut -d: -f1)
  cp "/usr/share/doc/$owner/copyright" "$out/licences/$owner.txt"
done

find "$out" \( -name '*.exe' -o -name '*.dll' \) -exec $host-strip --strip-unneeded {} +
echo "deploy: ${#copied[@]} DLLs, $(find "$out/fonts" -maxdepth 1 -type f ! -name "*.conf" | wc -l) faces, $(du -sm "$out" | cut -f1) MB" >&2
echo "$out"
