#!/usr/bin/env bash
# Installs what is missing, prepares the test environment, builds and runs the whole test suite,
# and says how long the suite took.
#   scripts/test.sh             normal build in build/
#   scripts/test.sh --sanitize  AddressSanitizer and UndefinedBehaviorSanitizer build in build-asan/
#                               (clang when installed, with the fuzz targets)
#   scripts/test.sh --tidy      the checks of .clang-tidy over the program's sources (build-tidy/)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--tidy" ]; then
  bash scripts/install-deps.sh
  jobs=$(nproc 2>/dev/null || echo 2)
  cmake -S . -B build-tidy -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  exec run-clang-tidy -p build-tidy -j "$jobs" -quiet "$PWD/(support|rpc|base|server|service|admin_http|client)/"
fi

build=build
opts=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  opts+=(-DZOTAV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
  export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
fi

bash scripts/install-deps.sh
if [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; then
  bash scripts/test-env.sh
else
  echo "note: not root and no sudo; tests that need PostgreSQL or test accounts will be skipped"
fi

# With clang the sanitizer build also makes the fuzz targets (scripts/fuzz.sh runs them from
# there): its code is instrumented for the fuzzers' coverage, which the tests don't notice.
if [ "$build" = build-asan ] && command -v clang++ >/dev/null 2>&1; then
  grep -qs '^CMAKE_CXX_COMPILER:.*clang' "$build/CMakeCache.txt" || rm -f "$build/CMakeCache.txt"
  export CC=clang CXX=clang++
  opts+=(-DZOTAV_FUZZ=ON -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link)
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" "${opts[@]}"
cmake --build "$build" -j "$jobs"
started=$SECONDS
rc=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" || rc=$?
echo "suite: $((SECONDS - started)) s wall"
exit "$rc"
