#!/usr/bin/env bash
# Cross-builds the program's libraries for Windows from their Debian source packages, one recipe
# (scripts/windows/recipes/NN-name.sh) after another, into one prefix kept outside the checkout.
# Prints the prefix's path last.
#
# Every step installs into the one prefix, $cache/prefix (libraries' .pc and CMake files name
# it, so it never moves). What a step added is kept as an archive under a key made of its recipe,
# every recipe before it, the helpers the recipes call, the toolchain file and the cross
# compiler's version: a second run finds every step done and builds nothing; a changed recipe
# rebuilds itself and the steps after it, the prefix being put back from the archives before it.
#   KELVANE_WINDOWS_CACHE  where the prefix is kept (default /var/cache/kelvane-windows for root,
#                          else $XDG_CACHE_HOME/kelvane-windows)
#   KELVANE_JOBS           compile jobs per step (default 6)
#   dependencies.sh --missing   lists the steps a run would build, builds nothing
set -euo pipefail
# The whole script is read before it runs (the braces), so that editing it during a long build
# does not change the run.
{
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if [[ -n ${KELVANE_WINDOWS_CACHE:-} ]]; then
  cache=$KELVANE_WINDOWS_CACHE
elif [[ $(id -u) -eq 0 ]]; then
  cache=/var/cache/kelvane-windows
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/kelvane-windows
fi
jobs=${KELVANE_JOBS:-6}
host=x86_64-w64-mingw32
toolchain=$root/cmake/windows-x64.cmake
prefix=$cache/prefix
mkdir -p "$cache/sources" "$cache/steps" "$cache/logs" "$cache/build" "$prefix"

# One build at a time per cache: a second run waits for the first.
exec 9>"$cache/.lock"
flock 9

mapfile -t recipes < <(find "$here/recipes" -name '[0-9]*.sh' | sort)
version_of() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo none; }
key=$({
  cat "$here/recipe-lib.sh" "$toolchain"
  version_of gcc-mingw-w64-x86-64-posix
  version_of g++-mingw-w64-x86-64-posix
  version_of mingw-w64-x86-64-dev
  version_of libz-mingw-w64-dev
  version_of qt6-base-dev-tools
} | sha256sum | cut -c1-16)

# Downloads a recipe's pinned source package once; the files stay in $cache/sources.
fetch() {
  local package=$1 version=$2 unpack=$3 dsc
  dsc="$cache/sources/${package}_${version#*:}.dsc"
  if [[ -f $dsc ]] && (cd "$cache/sources" && dscverify_files "$dsc" "$unpack"); then return 0; fi
  (cd "$cache/sources" && apt-get source -q --download-only "$package=$version") >>"$log" 2>&1 || {
    # The archive may lack a release's Debian patch files; a recipe that says so builds the
    # upstream tarball alone.
    [[ $unpack == orig ]] && (cd "$cache/sources" && dscverify_files "$dsc" orig) && return 0
    echo "apt-get source $package=$version failed: is its deb-src entry there, is the version still in the archive?" >&2
    return 1
  }
}
# Whether the files a .dsc names are all there (only the upstream tarballs, for unpack=orig).
dscverify_files() {
  local f
  for f in $(awk '/^Files:/{on=1; next} /^[^ ]/{on=0} on{print $3}' "$1"); do
    [[ $2 == orig && $f != *.orig.tar.* ]] && continue
    [[ -f $f ]] || return 1
  done
}

unpack_source() {
  local package=$1 version=$2 unpack=$3 into=$4 dsc orig
  dsc="$cache/sources/${package}_${version#*:}.dsc"
  if [[ $unpack == orig ]]; then
    orig=$(awk '/^Files:/{on=1; next} /^[^ ]/{on=0} on && $3 ~ /\.orig\.tar\./ && $3 !~ /\.asc$/ {print $3; exit}' "$dsc")
    mkdir -p "$into"
    tar -xf "$cache/sources/$orig" -C "$into" --strip-components=1
    # The Debian tarball, when the archive has it, gives the recipe the patches to pick from.
    local deb
    deb=$(awk '/^Files:/{on=1; next} /^[^ ]/{on=0} on && $3 ~ /\.debian\.tar\./ {print $3; exit}' "$dsc")
    if [[ -n $deb && -f "$cache/sources/$deb" ]]; then tar -xf "$cache/sources/$deb" -C "$into"; fi
  else
    dpkg-source -q -x "$dsc" "$into" >>"$log" 2>&1
  fi
}

started=$SECONDS
total=${#recipes[@]}
# The steps' names with their keys, in order.
chain=()
for recipe in "${recipes[@]}"; do
  key=$(printf '%s\n%s\n' "$key" "$(sha256sum <"$recipe")" | sha256sum | cut -c1-16)
  chain+=("$(basename "$recipe" .sh)-$key")
done
# $prefix/.chain lists the steps the prefix holds, in order; a step under way is listed as
# "building …", so that a prefix an interrupted step left half-installed is never trusted.
applied=()
[[ -f $prefix/.chain ]] && mapfile -t applied <"$prefix/.chain"
first_missing=$total
for ((i = 0; i < total; i++)); do
  if [[ ! -f $cache/steps/${chain[i]}.tar ]]; then first_missing=$i; break; fi
done
# --missing: the steps a run would build (none when the cache holds them all), and nothing else.
if [[ ${1:-} == --missing ]]; then
  for ((i = first_missing; i < total; i++)); do echo "${chain[i]%-*}"; done
  exit 0
fi
same=0
while ((same < ${#applied[@]} && same < total)) && [[ ${applied[same]} == "${chain[same]}" ]]; do same=$((same + 1)); done
if ((same < ${#applied[@]})) || ((same > first_missing)); then
  # The prefix holds steps of other recipes: start it again from the archives.
  echo "Putting the prefix back together from the cached steps"
  find "$prefix" -mindepth 1 -delete
  same=0
fi
for ((i = same; i < first_missing; i++)); do
  tar -xf "$cache/steps/${chain[i]}.tar" -C "$prefix"
  echo "${chain[i]}" >>"$prefix/.chain"
done

echo "Windows dependencies: $total steps, cache $cache, $jobs jobs"
for ((i = 0; i < total; i++)); do
  recipe=${recipes[i]}
  name=$(basename "$recipe" .sh)
  # shellcheck disable=SC1090
  eval "$(package='' version='' unpack=''; source "$recipe"; declare -p package version unpack)"
  label="[$((i + 1))/$total] $name${version:+ $version}"
  if ((i < first_missing)); then
    echo "$label: cached"
    continue
  fi
  log="$cache/logs/$name.log"
  : >"$log"
  rm -rf "$cache/build/$name"
  if [[ -n $package ]]; then
    echo "$label: fetching"
    fetch "$package" "$version" "$unpack" || { tail -n 20 "$log" >&2; exit 1; }
    unpack_source "$package" "$version" "$unpack" "$cache/build/$name" || { tail -n 20 "$log" >&2; exit 1; }
  else
    mkdir -p "$cache/build/$name"
  fi
  echo "$label: building"
  echo "building ${chain[i]}" >>"$prefix/.chain"
  marker="$cache/build/$name.started"
  touch "$marker"
  sleep 1  # files installed from here on changed after the marker, to the second (ctime: install
  # tools keep the sources' modification times, never the change time)
  times="$cache/logs/$name.time"
  if ! (cd "$cache/build/$name" &&
    /usr/bin/time -f '%e %U %S' -o "$times" \
      env prefix="$prefix" src="$cache/build/$name" host=$host jobs="$jobs" toolchain="$toolchain" \
      sources="$cache/sources" recipe="$recipe" lib="$here/recipe-lib.sh" \
      bash -c 'set -euo pipefail; source "$lib"; source "$recipe"; build') >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "$label: FAILED (log: $log)" >&2
    exit 1
  fi
  read -r wall user sys <"$times"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.0f", u + s }')
  # What the step added or changed is its archive.
  (cd "$prefix" && find . -mindepth 1 -cnewer "$marker" \( -type f -o -type l \) ! -name .chain -print0 |
    tar --null -T - -cf "$cache/steps/${chain[i]}.tar.new")
  printf '%s\t%s\t%.0f\t%s\n' "$name" "${version:--}" "$wall" "$cpu" >"$cache/steps/${chain[i]}.time"
  mv "$cache/steps/${chain[i]}.tar.new" "$cache/steps/${chain[i]}.tar"
  sed -i '$d' "$prefix/.chain"
  echo "${chain[i]}" >>"$prefix/.chain"
  rm -rf "$cache/build/$name" "$marker"
  printf '%s: done, %.0f s wall, %s CPU-s\n' "$label" "$wall" "$cpu"
done

# Archives of older keys are of no further use.
for f in "$cache/steps"/*; do
  [[ -e $f ]] || continue
  base=$(basename "$f")
  keep=
  for c in "${chain[@]}"; do [[ $base == "$c.tar" || $base == "$c.time" ]] && keep=1; done
  [[ -n $keep ]] || rm -rf "$f"
done
# The times of every step, as measured when it was built.
for c in "${chain[@]}"; do cat "$cache/steps/$c.time"; done >"$prefix/.build-times"
echo "Windows dependencies ready in $((SECONDS - started)) s: $prefix"
echo "$prefix"
exit
}
