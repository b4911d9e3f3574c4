#!/usr/bin/env bash
# Runs each libFuzzer target for a bounded time on its corpus, as many at once as there are
# cores. The targets come from the sanitizer build (scripts/test.sh --sanitize builds them with
# clang); without one, they are built here in fuzz-build/.
#   scripts/fuzz.sh [seconds per target, default 60] [build folder holding fuzz/]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build="${2:-}"

shopt -s nullglob
targets=(fuzz/*_fuzz.cpp)
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets"; exit 0; }
names=()
for src in "${targets[@]}"; do names+=("$(basename "$src" .cpp)"); done

have_all() {
  local name
  for name in "${names[@]}"; do [ -x "$1/fuzz/$name" ] || return 1; done
}

if [ -z "$build" ] || ! have_all "$build"; then
  build=fuzz-build
  # The libraries are instrumented for coverage too, so the fuzzer sees inside them.
  CC=clang CXX=clang++ cmake -S . -B "$build" -DZOTAV_FUZZ=ON -DZOTAV_TESTS=OFF -DZOTAV_WERROR=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target "${names[@]}"
fi
build=$(cd "$build" && pwd)

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# One target: its own scratch corpus seeded from the committed one; the log is kept for a
# failure report.
run_one() {
  local name=$1 corpus work rc=0
  corpus="fuzz/corpus_${name%_fuzz}"
  [ -d "$corpus" ] || corpus="fuzz/corpus_$(echo "$name" | cut -d_ -f1)"
  work=$(mktemp -d)
  local seeds=()
  [ -d "$corpus" ] && seeds=("$PWD/$corpus")
  (cd "$work" && "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 \
      -print_final_stats=1 "$work" "${seeds[@]}") >"$logs/$name.log" 2>&1 || rc=$?
  rm -rf "$work"
  return $rc
}

slots=$(nproc 2>/dev/null || echo 2)
declare -A pids=()
failed=()
wait_one() {
  local done_pid name rc=0
  wait -n -p done_pid "${!pids[@]}" 2>/dev/null || rc=$?
  name=${pids[$done_pid]}
  unset "pids[$done_pid]"
  if [ $rc -ne 0 ]; then
    failed+=("$name")
    echo "== $name FAILED (exit $rc):"
    cat "$logs/$name.log"
  else
    echo "== $name: $(grep -E '^(Done|stat::number_of_executed_units)' "$logs/$name.log" | tr '\n' ' ')"
  fi
}
for name in "${names[@]}"; do
  while [ ${#pids[@]} -ge "$slots" ]; do wait_one; done
  echo "== fuzzing $name for ${seconds}s"
  run_one "$name" &
  pids[$!]=$name
done
while [ ${#pids[@]} -gt 0 ]; do wait_one; done
[ ${#failed[@]} -eq 0 ] || { echo "fuzz targets that failed: ${failed[*]}"; exit 1; }
