#!/bin/sh
# Every C++ file of the program, its tests and benchmarks follows .clang-format. Lists the files
# that do not; `cmake --build --preset debug --target format` formats them.
clang_format=${1:?clang-format program}
root=${2:?source tree}
if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "clang-format not found ($clang_format)"
  exit 1
fi
cd "$root" || exit 1
bad=0
checked=0
for f in $(find src tests bench -name '*.cpp' -o -name '*.h' | sort); do
  checked=$((checked + 1))
  if ! "$clang_format" --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f"
    bad=$((bad + 1))
  fi
done
if [ "$bad" -ne 0 ]; then
  echo "$bad of $checked files need clang-format"
  exit 1
fi
echo "format: $checked files formatted"
