#!/usr/bin/env bash
# test_windows.sh - cross-builds the Windows programs with MinGW-w64 into build-win/ and runs the
# end-to-end suites against build-win/bin/*.exe under Wine, from the Linux build's test binaries; then
# checks what `cmake --install` puts in place from both builds. Installs what it needs when missing.
# Exits non-zero on any failure.
#
#   LZLIFT_LINUX_BUILD_DIR  the Linux build whose test binaries run the suites (default: build)
#   LZLIFT_WIN_BUILD_DIR    the cross build (default: build-win)
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

linux_build=${LZLIFT_LINUX_BUILD_DIR:-build}
win_build=${LZLIFT_WIN_BUILD_DIR:-build-win}
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

bash scripts/install_deps.sh --check g++-mingw-w64-x86-64 wine64

find_tool() {  # the first of the names that exists, on the PATH or as a path
  for candidate in "$@"; do
    if command -v "$candidate" >/dev/null 2>&1; then command -v "$candidate"; return 0; fi
  done
  echo "none of these found: $*" >&2
  return 1
}
wine=$(find_tool wine wine64 /usr/lib/wine/wine64)
wineserver=$(find_tool wineserver /usr/lib/wine/wineserver)

echo "== Windows cross build ($win_build)"
cmake -S . -B "$win_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DLZLIFT_BUILD_TESTS=OFF -DLZLIFT_INSTALL_STANDIN=OFF >/dev/null
cmake --build "$win_build" -j "$jobs"
win_build=$(cd "$win_build" && pwd)
# The programs and the library must run alone: no runtime DLL of the compiler may be needed beside them.
for file in "$win_build"/bin/*.exe "$win_build"/bin/*.dll; do
  if x86_64-w64-mingw32-objdump -p "$file" | grep -iE 'DLL Name: *(libstdc\+\+|libgcc|libwinpthread)'; then
    echo "$file needs a compiler runtime DLL"
    exit 1
  fi
done

# The end-to-end suites are the test files that run the built programs.
mapfile -t suite_files < <(grep -l '"support/process.h"' tests/*_test.cpp)
targets=()
for file in "${suite_files[@]}"; do targets+=("$(basename "$file" .cpp)"); done
suites=$(grep -ohE '^TEST(_F|_P)?\([A-Za-z0-9_]+,' "${suite_files[@]}" | sed -E 's/^TEST(_F|_P)?\(//; s/,$//' |
  sort -u | paste -sd '|')
echo "== Linux test binaries ($linux_build): ${targets[*]}"
if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$linux_build" -j "$jobs" --target "${targets[@]}"

echo "== Wine prefix"
export WINEDEBUG=-all
export WINEPREFIX=$win_build/wineprefix
# The prefix is this script's alone: a server left running by a run that was cut off is ended first.
"$wineserver" -k >/dev/null 2>&1 || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot --init </dev/null >"$win_build/wineboot.log" 2>&1 || { cat "$win_build/wineboot.log"; exit 1; }
  "$wineserver" -w
fi
# One server for the whole run, and the prefix's services started before any test: a process that Wine
# starts on the side while a test runs would hold that test's pipes open. Neither inherits ours.
"$wineserver" -p </dev/null >/dev/null 2>&1
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
"$wine" wineboot </dev/null >/dev/null 2>&1

echo "== end-to-end suites under Wine: ${suites//|/, }"
suites_started=$SECONDS
LZLIFT_TEST_BIN_DIR=$win_build/bin LZLIFT_TEST_TESTLIB_DIR=$win_build/testlibs \
  LZLIFT_TEST_PLATFORM=win64 LZLIFT_TEST_RUNNER=$wine \
  ctest --test-dir "$linux_build" -j 4 --output-on-failure --no-tests=error -R "^([^.]*/)?($suites)\\."
suites_seconds=$((SECONDS - suites_started))

echo "== install rules"
# Installs a build into a scratch prefix and prints the prefix; fails unless exactly the files named
# were installed: above all, no codec library beside the program unless it was asked for.
check_install() {
  local build=$1 prefix found expected
  shift
  prefix=$(mktemp -d)
  cmake --install "$build" --prefix "$prefix" >/dev/null
  found=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort | paste -sd ' ')
  expected=$(printf '%s\n' "$@" | sort | paste -sd ' ')
  if [ "$found" != "$expected" ]; then
    echo "install of $build: got [$found], expected [$expected]" >&2
    return 1
  fi
  echo "$prefix"
}
linux_prefix=$(check_install "$linux_build" bin/lzlift bin/lzlift-inspect share/man/man1/lzlift.1.gz \
  share/man/man1/lzlift-inspect.1.gz share/doc/lzlift/changelog.gz share/doc/lzlift/copyright)
win_prefix=$(check_install "$win_build" bin/lzlift.exe bin/lzlift-inspect.exe share/man/man1/lzlift.1.gz \
  share/man/man1/lzlift-inspect.1.gz)
# The installed program runs alone: the end marker for an empty input.
printf '\377\377\377\377' >"$win_prefix/expected"
"$wine" "$win_prefix/bin/lzlift.exe" e </dev/null | cmp - "$win_prefix/expected"
"$linux_prefix/bin/lzlift" e </dev/null | cmp - "$win_prefix/expected"
rm -rf "$linux_prefix" "$win_prefix"

echo "Windows end-to-end suites: ${suites_seconds} s; whole script: $((SECONDS - started)) s"
