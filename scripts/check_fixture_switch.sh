#!/usr/bin/env bash
# check_fixture_switch.sh - checks how a build treats the vendor fixture folder: a build configured
# without one skips the vendor tests with a message that names LZLIFT_VENDOR_FIXTURES, and a build that
# names a folder that is not there (as CI does, with the real one) fails to configure.
#   bash scripts/check_fixture_switch.sh
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S . -B build-nofixtures -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLZLIFT_VENDOR_FIXTURES= >/dev/null
cmake --build build-nofixtures -j "$(nproc)" --target scanner_test >/dev/null
build-nofixtures/tests/scanner_test --gtest_filter='Scanner.FindsTheVendorStreams' >"$work/skip.log"
if ! grep -q '^\[  SKIPPED \] Scanner.FindsTheVendorStreams' "$work/skip.log" ||
   ! grep -q 'LZLIFT_VENDOR_FIXTURES=FOLDER' "$work/skip.log"; then
  cat "$work/skip.log"
  echo "a build without vendor fixtures does not skip their test with a message that names the variable"
  exit 1
fi

if cmake -S . -B "$work/build" -G Ninja -DLZLIFT_VENDOR_FIXTURES="$work/missing" >"$work/configure.log" 2>&1; then
  echo "a build that names a missing fixture folder configured anyway"
  exit 1
fi
# CMake wraps its messages; the lines are joined before the search.
if ! tr -s '\n ' ' ' <"$work/configure.log" | grep -q "LZLIFT_VENDOR_FIXTURES is '$work/missing', which is not a folder"; then
  cat "$work/configure.log"
  echo "the configure failure does not say which folder is missing"
  exit 1
fi
echo "fixture switch: skipped without a folder, configure failure for a missing one"
