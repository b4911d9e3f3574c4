#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on its corpus.
#   scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build=fuzz-build

shopt -s nullglob
targets=(fuzz/*_fuzz.cpp)
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets"; exit 0; }

# The libraries are instrumented for coverage too, so the fuzzer sees inside them.
CC=clang CXX=clang++ cmake -S . -B "$build" -DZOTAV_FUZZ=ON -DZOTAV_TESTS=OFF -DZOTAV_WERROR=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
names=()
for src in "${targets[@]}"; do names+=("$(basename "$src" .cpp)"); done
cmake --build "$build" -j "$(nproc)" --target "${names[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
for name in "${names[@]}"; do
  corpus="fuzz/corpus_${name%_fuzz}"
  [ -d "$corpus" ] || corpus="fuzz/corpus_$(echo "$name" | cut -d_ -f1)"
  work=$(mktemp -d)
  seeds=()
  [ -d "$corpus" ] && seeds=("$corpus")
  echo "== fuzzing $name for ${seconds}s"
  (cd "$work" && "$OLDPWD/$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 \
      -print_final_stats=1 "$work" "${seeds[@]/#/$OLDPWD/}")
  rm -rf "$work"
done
