#!/usr/bin/env bash
# Runs the zotav demo: installs what is missing, builds the server and the client, creates the
# demo SQLite database "zotav_demo" (etc/demo.sql) with project-local ODBC files under
# build/demo/ (through ODBCSYSINI and ODBCINI; the system's ODBC files are never touched), and
# starts the server standalone on port 8831 in the foreground. Ctrl-C stops it.
#
#   scripts/run-demo.sh                   the logon account is $ZOTAV_DEMO_USER, else the user
#                                         who ran sudo, else "zotavtest" when it exists
#   ZOTAV_DEMO_PORT=9831 scripts/run-demo.sh   another port
#   ZOTAV_BUILD_DIR=build-x scripts/run-demo.sh another build folder (default build)
#
# Logons check system passwords, which only root can read, so the server runs as root (through
# sudo when needed); each client's child process becomes the account it logged on as. The demo
# database belongs to the logon account, so that account can read and change it.
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$(pwd)
port=${ZOTAV_DEMO_PORT:-8831}
build=${ZOTAV_BUILD_DIR:-build}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target zotavserver zotav-sql

account=${ZOTAV_DEMO_USER:-${SUDO_USER:-}}
if [ -z "$account" ]; then
  if id zotavtest >/dev/null 2>&1; then account=zotavtest; else account=$(id -un); fi
fi
if ! id "$account" >/dev/null 2>&1; then
  echo "run-demo: no system account \"$account\" (set ZOTAV_DEMO_USER)" >&2
  exit 1
fi

sqlite_driver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so
[ -e "$sqlite_driver" ] || sqlite_driver=$(find /usr/lib -name libsqlite3odbc.so -print -quit)
if [ -z "$sqlite_driver" ]; then
  echo "run-demo: the SQLite ODBC driver (libsqliteodbc) is not installed" >&2
  exit 1
fi

demo="$root_dir/$build/demo"
data="$demo/data"
$sudo rm -rf "$demo"
mkdir -p "$demo/odbc" "$data"

sqlite3 "$data/zotav_demo.db" <etc/demo.sql

# The driver manager's files: the driver and the data source. The data source is a system one:
# the SQLite driver reads the user file only for the account that started the server, not for
# the account a child has become after a logon.
cat >"$demo/odbc/odbcinst.ini" <<EOF
[SQLite3]
Description=SQLite 3 ODBC driver
Driver=$sqlite_driver
EOF
cat >"$demo/odbc/odbc.ini" <<EOF
[zotav_demo]
Description=zotav demo database
Driver=SQLite3
Database=$data/zotav_demo.db
EOF

# The per-connection log settings, which the server reads from "odbc.ini" in its working
# directory; no data sources of its own.
cat >"$demo/odbc.ini" <<EOF
{Settings}
LogDir=$demo/
Logging=0
EOF

# The server's settings: logons required, no administration server, only the demo data source,
# connections printed on standard output.
cat >"$demo/zotavserver.ini" <<EOF
# Settings of the demo server; etc/zotavserver.ini describes every key.
{Settings}
Port=$port
Flags=4
Logging=0x40
Timeout=7200
DSN=zotav_demo
EOF

# SQLite writes its journal beside the database, so the logon account owns the data folder.
if [ "$(id -u)" -eq 0 ] || [ -n "$sudo" ]; then
  $sudo chown -R "$account" "$data"
fi
chmod 0755 "$demo" "$demo/odbc"
chmod 0644 "$demo/odbc.ini" "$demo/odbc/odbcinst.ini" "$demo/odbc/odbc.ini" "$demo/zotavserver.ini"

# The child serves the client as the logon account: warn when it could not reach the files.
if command -v runuser >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then
  if ! runuser -u "$account" -- test -r "$demo/odbc.ini" -a -w "$data/zotav_demo.db"; then
    echo "run-demo: warning: $account cannot reach $demo (a folder above it is closed to it)" >&2
  fi
fi

cat <<EOF

zotav demo: data source "zotav_demo" in $data/zotav_demo.db
Query it from another terminal (the password of $account is asked for, or taken from
ZOTAV_PASSWORD):

  $build/client/zotav-sql -H 127.0.0.1 -p $port -u $account -c "DSN=zotav_demo" "SELECT * FROM customers"

Starting zotavserver standalone on port $port (Ctrl-C stops it) ...
EOF

cd "$demo"
exec $sudo env ODBCSYSINI="$demo/odbc" ODBCINI="$demo/odbc.ini" \
  "$root_dir/$build/server/zotavserver" standalone "$port"
