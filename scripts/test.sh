#!/usr/bin/env bash
# test.sh - checks the format, then builds and runs every test: the plain build with its packages, the vendor fixture switch,
# again under AddressSanitizer and UndefinedBehaviorSanitizer, the threaded tests under
# ThreadSanitizer, and each fuzzer for a bounded time.
#
# LZLIFT_VENDOR_FIXTURES, when set, names the folder of the vendor streams for every build here; a
# folder that is not there then fails the configure. Unset, each build takes its default (the
# workspace's ../shared/fixtures/vendor-streams when it exists, else none: those tests are skipped).
set -euo pipefail
cd "$(dirname "$0")/.."
# Installing is a step of its own (bash scripts/install_deps.sh --tests): this only checks.
bash scripts/install_deps.sh --check --tests

jobs=$(nproc)
fuzz_seconds=${LZLIFT_FUZZ_SECONDS:-60}
fixtures=()
if [ -n "${LZLIFT_VENDOR_FIXTURES+set}" ]; then
  fixtures=(-DLZLIFT_VENDOR_FIXTURES="$LZLIFT_VENDOR_FIXTURES")
fi

echo "== format"
bash scripts/check_format.sh

echo "== plain build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${fixtures[@]}" >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure

echo "== packages (.tar.gz, .deb)"
bash scripts/check_packages.sh build

echo "== the vendor fixture switch"
bash scripts/check_fixture_switch.sh

echo "== the Windows build under Wine (end-to-end suites)"
bash scripts/test_windows.sh

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLZLIFT_SANITIZE=address,undefined \
  "${fixtures[@]}" >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan -j "$jobs" --output-on-failure

echo "== ThreadSanitizer (the threaded suites)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLZLIFT_SANITIZE=thread \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${fixtures[@]}" >/dev/null
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -j "$jobs" --output-on-failure -L threaded

if ls fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  echo "== fuzzers, ${fuzz_seconds}s each"
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLZLIFT_FUZZ=ON -DLZLIFT_BUILD_TESTS=OFF \
    -DLZLIFT_SANITIZE=address,undefined -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build build-fuzz -j "$jobs"
  for source in fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    corpus="fuzz/corpus/${name%_fuzz}"
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    echo "-- $name"
    if ! "build-fuzz/bin/$name" -max_total_time="$fuzz_seconds" -max_len=1048576 -rss_limit_mb=4096 \
        -print_final_stats=1 "$work" >"$work.log" 2>&1; then
      tail -n 60 "$work.log"
      echo "fuzzer $name found a failing input"
      exit 1
    fi
    grep -E '^(stat::number_of_executed_units|Done)' "$work.log" || true
    rm -f "$work.log"
    rm -rf "$work"
  done
fi
echo "all tests passed"
