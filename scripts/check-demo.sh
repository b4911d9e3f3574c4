#!/usr/bin/env bash
# Runs the demo as a newcomer does: starts scripts/run-demo.sh, copies the zotav-sql line it
# prints, runs that line as it stands from another folder, and checks that the demo's
# customers come back; then stops the demo. Exit status 0 when the line worked.
#
#   scripts/check-demo.sh            on a free port
set -euo pipefail
cd "$(dirname "$0")/.."
port=${ZOTAV_DEMO_PORT:-}
if [ -z "$port" ]; then
  for candidate in $(shuf -i 20000-60000 -n 50); do
    if ! ss -Hltn "sport = :$candidate" | grep -q .; then port=$candidate; break; fi
  done
fi
out=$(mktemp)
demo_pid=""
finish() {
  if [ -n "$demo_pid" ]; then
    kill -TERM -- "-$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
  fi
  # The demo's folder of this run goes with it.
  dir=$(grep -o -m1 '/tmp/zotav-demo\.[A-Za-z0-9]*' "$out" || true)
  [ -n "$dir" ] && rm -rf "$dir"
  rm -f "$out"
}
trap finish EXIT

ZOTAV_DEMO_PORT=$port setsid scripts/run-demo.sh >"$out" 2>&1 &
demo_pid=$!
line=""
for _ in $(seq 1 600); do
  line=$(grep -m1 'zotav-sql -H 127.0.0.1' "$out" | sed 's/^ *//' || true)
  [ -n "$line" ] && grep -q "^Starting zotavserver" "$out" && break
  kill -0 "$demo_pid" 2>/dev/null || { cat "$out" >&2; echo "check-demo: the demo ended" >&2; exit 1; }
  sleep 1
done
[ -n "$line" ] || { cat "$out" >&2; echo "check-demo: no zotav-sql line printed" >&2; exit 1; }
echo "check-demo: running the printed line: $line"
got=""
for _ in $(seq 1 30); do
  got=$(cd / && bash -c "$line" 2>&1) && break
  sleep 1
done
echo "$got"
grep -q "Ada Quill" <<<"$got" || { echo "check-demo: the printed line did not query the demo" >&2; exit 1; }
echo "check-demo: the printed line works"
