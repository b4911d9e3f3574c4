#!/usr/bin/env bash
# Builds the Debian packages from a build directory, installs them on this machine, checks every
# installed file's place and mode, runs the installed server standalone and socket-activated
# (systemd-socket-activate, the inetd method) and queries both with the installed client,
# scrapes /metrics with promtool and a real Prometheus, builds a program and the SQL value
# library's C test against the -dev package, verifies the units, renders the man pages, then
# removes the packages and checks that only the conffile and the server's data stay; purging
# removes those too. The machine is left as it was, also when a check fails.
#   scripts/package-test.sh [build-dir]      (root; the build must be configured and built)
# Needs the test account of scripts/test-env.sh. Never starts a unit: systemd need not run.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=$(cd "${1:-build}" && pwd)

: "${ZOTAV_TEST_USER:=zotavtest}"
: "${ZOTAV_TEST_PASSWORD:=Zt-test-pass1}"
SQLITE_DRIVER=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so
HOME_DIR=/var/lib/zotav
UNIT_DIR=/lib/systemd/system

passed=0
failed=0
check() {  # check "what" command...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what" >&2
  fi
}
die() {
  echo "package-test: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || die "must run as root (it installs packages)"
id "$ZOTAV_TEST_USER" >/dev/null 2>&1 || die "no test account $ZOTAV_TEST_USER (scripts/test-env.sh)"
for p in zotav zotav-dev; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q ' installed$'; then
    die "package $p is installed already; this test installs and removes its own"
  fi
done
[ ! -e "$HOME_DIR" ] || die "$HOME_DIR exists already; this test would remove it"

work=$(mktemp -d /tmp/zotav-package-test.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  dpkg --purge zotav-dev zotav >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    if [ -z "$(ss -Htan "sport = :$port")" ]; then
      echo "$port"
      return
    fi
  done
}
wait_listening() {  # port
  local i
  for i in $(seq 1 150); do
    [ -n "$(ss -Htln "sport = :$1")" ] && return 0
    sleep 0.1
  done
  return 1
}

# ---- Build and install --------------------------------------------------------------------------
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; die "cpack failed"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
main_deb="$build/zotav_${version}_${arch}.deb"
dev_deb="$build/zotav-dev_${version}_${arch}.deb"
dpkg -i "$main_deb" "$dev_deb" >"$work/dpkg-i.log" 2>&1 || { cat "$work/dpkg-i.log"; die "dpkg -i failed"; }

# ---- Every file in its place with its mode ------------------------------------------------------
libdir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expect_mode() {  # path mode owner
  [ -e "$1" ] || { echo "missing: $1" >&2; return 1; }
  local got
  got=$(stat -c '%a %U:%G' "$1")
  [ "$got" = "$2 $3" ] || { echo "$1: $got, expected $2 $3" >&2; return 1; }
}
while read -r path mode owner; do
  check "$path $mode $owner" expect_mode "$path" "$mode" "$owner"
done <<EOF
/usr/sbin/zotavserver 755 root:root
/usr/bin/zotav-sql 755 root:root
$libdir/libzorpc.so.1.0.0 644 root:root
$libdir/libzosupp.so.1.0.0 644 root:root
/usr/include/zorpc.h 644 root:root
/usr/include/zo_registry.h 644 root:root
/usr/share/zotav/index.html 644 root:root
/usr/share/zotav/admin/index.html 644 root:root
/usr/share/zotav/images/tick_sm.gif 644 root:root
/etc/zotav/zotavserver.ini 644 root:root
$HOME_DIR 750 root:root
$HOME_DIR/zotavserver.ini 600 root:root
$UNIT_DIR/zotavserver.service 644 root:root
$UNIT_DIR/zotav.socket 644 root:root
$UNIT_DIR/zotav@.service 644 root:root
EOF
# A minimal image may tell dpkg to leave out every man page; the package must still hold them.
if grep -qs '^path-exclude=*/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
  man_installed=false
  for page in man8/zotavserver.8.gz man1/zotav-sql.1.gz; do
    check "the package holds $page" sh -c "dpkg-deb -c '$main_deb' | grep -q ' ./usr/share/man/$page\$'"
  done
else
  man_installed=true
  check "zotavserver.8.gz 644 root:root" expect_mode /usr/share/man/man8/zotavserver.8.gz 644 root:root
  check "zotav-sql.1.gz 644 root:root" expect_mode /usr/share/man/man1/zotav-sql.1.gz 644 root:root
fi
check "libzorpc.so.1 links to its file" test "$(readlink "$libdir/libzorpc.so.1")" = libzorpc.so.1.0.0
check "libzosupp.so links for the -dev package" test "$(readlink "$libdir/libzosupp.so")" = libzosupp.so.1
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
check "the linker's cache knows libzorpc" sh -c "ldconfig -p | grep -q 'libzorpc.so.1 (.*=> .*/lib/$multiarch/libzorpc.so.1\$'"
check "the settings are a conffile" sh -c "dpkg-query -W -f='\${Conffiles}' zotav | grep -q ' /etc/zotav/zotavserver.ini '"
check "the home's settings are the packaged ones" cmp -s /etc/zotav/zotavserver.ini "$HOME_DIR/zotavserver.ini"
check "the packaged settings log into the home" grep -qx "LogDir=$HOME_DIR" /etc/zotav/zotavserver.ini
check "the package depends on the libraries it links" sh -c "dpkg-query -W -f='\${Depends}' zotav | grep -q 'libodbc2' && dpkg-query -W -f='\${Depends}' zotav | grep -q 'liblzo2-2'"
# Nothing the packages install is writable by anyone but root.
writable=$(dpkg -L zotav zotav-dev | while read -r f; do
  if [ -e "$f" ] && [ ! -L "$f" ]; then
    find "$f" -maxdepth 0 \( -perm -0002 -o -perm -0020 -o ! -user root \) -print
  fi
done)
check "no installed file is writable by others: $writable" test -z "$writable"
if [ -f "$src/jdbc/CMakeLists.txt" ]; then
  check "the JDBC jar is in /usr/share/java" sh -c "dpkg -L zotav | grep -q '^/usr/share/java/.*\.jar$'"
fi

# ---- The -dev package: a program builds against the installed headers and libraries -----------
cat >"$work/uses_libs.cpp" <<'PROGRAM'
#include <zo_registry.h>
#include <zorpc.h>
int main() {
  RpcHandle *h = RPCAllocHandle();
  if (h == nullptr) return 1;
  RPCFreeHandle(h);
  RegistryHandle *r = open_registry();
  if (r == nullptr) return 2;
  close_registry(r);
  return 0;
}
PROGRAM
check "pkg-config finds both libraries" pkg-config --exists zorpc zosupp
check "a program compiles and links with pkg-config's flags" sh -c \
  "c++ -o '$work/uses_libs' '$work/uses_libs.cpp' \$(pkg-config --cflags --libs zorpc zosupp)"
check "the program runs on the installed libraries" sh -c \
  "'$work/uses_libs' && ldd '$work/uses_libs' | grep -q 'libzorpc.so.1 => .*/lib/$multiarch/libzorpc.so.1'"
# The SQL value library as an outside C program uses it: the suite's C test of its interface,
# compiled as C against the installed headers and run on the installed library.
check "a C program builds on the SQL value library's installed interface" sh -c \
  "cc -o '$work/c_interface' '$src/tests/support/c_interface_test.c' \$(pkg-config --cflags --libs zosupp) -ldl -lm"
check "the C program passes on the installed library" sh -c \
  "cd '$work' && ./c_interface && ldd ./c_interface | grep -q 'libzosupp.so.1 => .*/lib/$multiarch/libzosupp.so.1'"

# ---- Units and man pages ------------------------------------------------------------------------
for unit in zotavserver.service zotav.socket zotav@.service; do
  check "systemd-analyze verify $unit" systemd-analyze verify "$UNIT_DIR/$unit"
done
for page in zotavserver zotav-sql; do
  $man_installed || continue
  check "man $page renders without warnings" sh -c \
    "MANWIDTH=80 man --warnings $page 2>&1 >/dev/null | (! grep .) && man -w $page | grep -q '^/usr/share/man/'"
done

# ---- The installed server, standalone -----------------------------------------------------------
odbc="$work/odbc"
data="$work/data"
mkdir -p "$odbc" "$data"
chown "$ZOTAV_TEST_USER" "$data"
printf '[SQLite3]\nDriver=%s\n' "$SQLITE_DRIVER" >"$odbc/odbcinst.ini"
printf '[zt_package]\nDriver=SQLite3\nDatabase=%s/package.db\n' "$data" >"$odbc/odbc.ini"
: >"$work/user.ini"
export ODBCSYSINI=$odbc ODBCINI=$work/user.ini

# A unit's value of `key` (the first one).
unit_value() {  # unit key
  sed -n "s/^$2=//p" "$UNIT_DIR/$1" | head -n 1
}
# Runs a unit's command as systemd would: in its working directory, with its environment.
# Ports are free ones instead of the packaged 8831 and 8031, which others may use here.
run_like_unit() {  # unit extra-words...
  local unit=$1
  shift
  local dir env cmd
  dir=$(unit_value "$unit" WorkingDirectory)
  env=$(unit_value "$unit" Environment)
  cmd=$(unit_value "$unit" ExecStart)
  cd "$dir"
  # shellcheck disable=SC2086  # the unit's words, split as systemd splits these plain ones
  exec env $env "$@" $cmd
}

# The standalone service in its home, on the packaged settings with the ports, the
# administrator, a deny rule and the server log changed.
port=$(free_port)
http_port=$(free_port)
sed -i -e "s/^Port=.*/Port=$port/" -e "s/^HTTPPort=.*/HTTPPort=$http_port/" \
  -e "s/^HTTPAdmin=.*/HTTPAdmin=$ZOTAV_TEST_USER/" -e "s/^DenyList=.*/DenyList=127.0.0.9/" \
  -e "s/^Logging=.*/Logging=0x800/" "$HOME_DIR/zotavserver.ini"
(run_like_unit zotavserver.service >"$work/stdout.txt" 2>"$work/stderr.txt") &
server_pid=$!
pids+=("$server_pid")
check "the installed server listens" wait_listening "$port"
check "its administration server listens" wait_listening "$http_port"

client() {  # port password args...
  local p=$1 pw=$2
  shift 2
  ZOTAV_PASSWORD=$pw timeout 60 setsid /usr/bin/zotav-sql -H 127.0.0.1 -p "$p" -u "$ZOTAV_TEST_USER" \
    -c DSN=zt_package "$@" </dev/null
}
out=$(client "$port" "$ZOTAV_TEST_PASSWORD" "CREATE TABLE t (a INTEGER)" "INSERT INTO t VALUES (42)" \
  "SELECT a FROM t" 2>&1) || true
check "the installed client queries the installed server: $out" grep -q '^ *42 *$' <<<"$out"
status=0
client "$port" wrong-password "SELECT 1" >/dev/null 2>&1 || status=$?
check "a wrong password is refused with exit status 3 (got $status)" test "$status" -eq 3
# From a denied address: the first four bytes are the error-text packet's length word.
refused=$(perl -MIO::Socket::INET -e '
  my $s = IO::Socket::INET->new(PeerAddr => "127.0.0.1", PeerPort => $ARGV[0],
                                LocalAddr => "127.0.0.9", Timeout => 5) or exit 1;
  $s->read(my $b, 4); print unpack("H*", $b);' "$port") || true
check "a denied client gets the error-text packet" test "$refused" = ffffffff

page=$(curl -s --max-time 10 "http://127.0.0.1:$http_port/admin/") || true
check "the main page comes from the installed templates" grep -q 'Total Connections</td><td>3</td>' <<<"$page"
metrics_ok() {
  curl -s --max-time 10 -u "$ZOTAV_TEST_USER:$ZOTAV_TEST_PASSWORD" "http://127.0.0.1:$http_port/metrics" \
    >"$work/metrics.txt" || return 1
  grep -qx 'zotav_connections_total 3' "$work/metrics.txt" &&
    grep -qx 'zotav_logons_failed_total 1' "$work/metrics.txt" &&
    grep -qx 'zotav_connections_refused_total{reason="access_rule"} 1' "$work/metrics.txt"
}
check "/metrics counts the connections, the refusal and the failed logon" metrics_ok
check "promtool accepts /metrics" sh -c "promtool check metrics < '$work/metrics.txt'"
# A real Prometheus scrapes the page with the administrator's credentials.
prom_port=$(free_port)
mkdir -p "$work/prometheus"
printf '%s\n' "$ZOTAV_TEST_PASSWORD" >"$work/prometheus/password"
cat >"$work/prometheus/prometheus.yml" <<YAML
global: {scrape_interval: 1s, scrape_timeout: 1s}
scrape_configs:
  - job_name: zotav
    static_configs: [{targets: ["127.0.0.1:$http_port"]}]
    basic_auth: {username: $ZOTAV_TEST_USER, password_file: $work/prometheus/password}
YAML
prometheus --config.file="$work/prometheus/prometheus.yml" --storage.tsdb.path="$work/prometheus/data" \
  --web.listen-address="127.0.0.1:$prom_port" >"$work/prometheus/log.txt" 2>&1 &
prom_pid=$!
pids+=("$prom_pid")
scraped() {
  local i
  for i in $(seq 1 60); do
    curl -s --max-time 2 "http://127.0.0.1:$prom_port/api/v1/query?query=zotav_connections_total" \
      >"$work/prometheus/answer.json" 2>/dev/null || true
    grep -q '"job":"zotav"}.*"3"\]' "$work/prometheus/answer.json" && return 0
    sleep 0.5
  done
  cat "$work/prometheus/answer.json" "$work/prometheus/log.txt" >&2
  return 1
}
check "Prometheus scrapes the page and reads the connections" scraped
kill -TERM "$prom_pid"
wait "$prom_pid" 2>/dev/null || true
check "no metrics without credentials" test "$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 "http://127.0.0.1:$http_port/metrics")" = 401
kill -TERM "$server_pid"
status=0
wait_ended() {  # pid: up to 30 s, then it is killed
  local i
  for i in $(seq 1 300); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
}
wait_ended "$server_pid"
wait "$server_pid" || status=$?
check "SIGTERM is the orderly shutdown, status 5 (got $status)" test "$status" -eq 5
check "the service counts status 5 a success" test "$(unit_value zotavserver.service SuccessExitStatus)" = 5
check "the service stops with SIGTERM" test "$(unit_value zotavserver.service KillSignal)" = SIGTERM
server_log=$(find "$HOME_DIR" -maxdepth 1 -name 'zotavstart.log_*' | head -n 1)
check "the server log is in the home, the server's own" sh -c "[ -n '$server_log' ] && [ \"\$(stat -c '%a %U' '$server_log')\" = '600 root' ]"
check "the settings stay root's alone" expect_mode "$HOME_DIR/zotavserver.ini" 600 root:root

# ---- The installed server, socket-activated -----------------------------------------------------
# zotav.socket's Accept=yes with zotav@.service's command, in the same home and settings.
check "the socket hands each connection to its own service" test "$(unit_value zotav.socket Accept)" = yes
check "the per-connection service takes the connection on standard input" \
  test "$(unit_value zotav@.service StandardInput)" = socket
inetd_port=$(free_port)
(run_like_unit zotav@.service systemd-socket-activate --inetd -a -l "127.0.0.1:$inetd_port" \
  -E ODBCSYSINI -E ODBCINI >"$work/activate.txt" 2>&1) &
activate_pid=$!
pids+=("$activate_pid")
check "systemd-socket-activate listens" wait_listening "$inetd_port"
for round in 1 2; do
  out=$(client "$inetd_port" "$ZOTAV_TEST_PASSWORD" "SELECT a + $round FROM t" 2>&1) || true
  check "socket-activated conversation $round: $out" grep -q "^ *$((42 + round)) *$" <<<"$out"
done
kill -TERM "$activate_pid"
wait "$activate_pid" 2>/dev/null || true

# ---- Removal ------------------------------------------------------------------------------------
dpkg -L zotav zotav-dev | sort -u >"$work/files.txt"
dpkg -r zotav-dev zotav >"$work/dpkg-r.log" 2>&1 || { cat "$work/dpkg-r.log"; die "dpkg -r failed"; }
left=$(while read -r f; do
  [ -e "$f" ] || [ -L "$f" ] || continue
  [ -d "$f" ] && continue  # directories shared with the system stay (ours are checked below)
  [ "$f" = /etc/zotav/zotavserver.ini ] && continue
  echo "$f"
done <"$work/files.txt")
check "dpkg -r leaves no file of the package but the conffile: $left" test -z "$left"
check "dpkg -r keeps the conffile" test -f /etc/zotav/zotavserver.ini
check "dpkg -r keeps the server's data" test -f "$HOME_DIR/zotavserver.ini"
check "the package is left as configuration only" sh -c "dpkg-query -W -f='\${Status}' zotav | grep -q 'config-files'"
dpkg --purge zotav >/dev/null 2>&1 || true
check "purging removes the conffile" test ! -e /etc/zotav
check "purging removes the server's home" test ! -e "$HOME_DIR"
check "no template directory is left" test ! -e /usr/share/zotav

echo "package-test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
