#!/usr/bin/env bash
# Runs the zotav demo: installs what is missing, builds the server and the client, creates the
# demo SQLite database "zotav_demo" (etc/demo.sql) with ODBC files of its own (through
# ODBCSYSINI and ODBCINI; the system's ODBC files are never touched), and starts the server
# standalone on port 8831 in the foreground, serving 127.0.0.1 only. Ctrl-C stops it. It prints
# the zotav-sql line that queries the demo; that line works as printed.
#
#   scripts/run-demo.sh                   logons as the demo account "zotavdemo", created when
#                                         missing, with a new generated password each run
#   ZOTAV_DEMO_USER=alice scripts/run-demo.sh  logons as an existing account (its own password)
#   ZOTAV_DEMO_PORT=9831 scripts/run-demo.sh   another port
#   ZOTAV_BUILD_DIR=build-x scripts/run-demo.sh another build folder (default build)
#
# Logons stay on, as on a real server: they check system passwords, which only root can read,
# so the server runs as root (through sudo when needed), and each client's child process
# becomes the account it logged on as. That account owns the demo database and nothing else of
# the demo: the server works in a root-owned folder no session can write (a driver never leaves
# files there), and the database lives in a folder of its own, outside the source tree (which
# may sit in a home folder the account cannot enter), in a fresh folder below /tmp.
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

# The logon account: a given one logs on with its own password; the demo account gets a new
# generated one, printed below.
account=${ZOTAV_DEMO_USER:-zotavdemo}
password=""
if [ -z "${ZOTAV_DEMO_USER:-}" ]; then
  if ! id "$account" >/dev/null 2>&1; then
    $sudo useradd --system --user-group --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin "$account"
  fi
  password=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)
  echo "$account:$password" | $sudo chpasswd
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

# The demo's folders: the server's working folder and the ODBC files belong to root and are
# read-only to everyone else; only the data folder belongs to the logon account.
demo=$($sudo mktemp -d /tmp/zotav-demo.XXXXXX)
server_dir="$demo/server"
data="$demo/data"
$sudo mkdir -p "$server_dir" "$demo/odbc" "$data"
$sudo chmod 0755 "$demo" "$server_dir" "$demo/odbc"
$sudo sqlite3 "$data/zotav_demo.db" <etc/demo.sql
# SQLite writes its journal beside the database, so the logon account owns the data folder.
$sudo chown -R "$account:" "$data"
$sudo chmod 0700 "$data"

# The driver manager's files: the driver and the data source. The data source is a system one:
# the SQLite driver reads the user file only for the account that started the server, not for
# the account a child has become after a logon.
$sudo tee "$demo/odbc/odbcinst.ini" >/dev/null <<EOF
[SQLite3]
Description=SQLite 3 ODBC driver
Driver=$sqlite_driver
EOF
$sudo tee "$demo/odbc/odbc.ini" >/dev/null <<EOF
[zotav_demo]
Description=zotav demo database
Driver=SQLite3
Database=$data/zotav_demo.db
EOF

# The per-connection log settings, which the server reads from "odbc.ini" in its working
# directory; no data sources of its own.
$sudo tee "$server_dir/odbc.ini" >/dev/null <<EOF
{Settings}
LogDir=$server_dir/
Logging=0
EOF

# The server's settings: logons required, clients from this machine only, no administration
# server, only the demo data source, connections printed on standard output.
$sudo tee "$server_dir/zotavserver.ini" >/dev/null <<EOF
# Settings of the demo server; etc/zotavserver.ini describes every key.
{Settings}
Port=$port
Flags=4
Logging=0x40
Timeout=7200
AllowList=127.0.0.1
DSN=zotav_demo
EOF

$sudo chmod 0644 "$server_dir/odbc.ini" "$server_dir/zotavserver.ini" "$demo/odbc/odbcinst.ini" \
  "$demo/odbc/odbc.ini"

# The child serves the client as the logon account: warn when it could not reach the files.
if command -v runuser >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then
  if ! runuser -u "$account" -- test -r "$demo/odbc/odbc.ini" -a -w "$data/zotav_demo.db"; then
    echo "run-demo: warning: $account cannot reach $demo" >&2
  fi
fi

client="$root_dir/$build/client/zotav-sql"
query="-H 127.0.0.1 -p $port -u $account -c \"DSN=zotav_demo\" \"SELECT * FROM customers\""
if [ -n "$password" ]; then
  line="ZOTAV_PASSWORD=$password $client $query"
  how="The demo account $account has the password $password (new each run). Query the demo
from another terminal on this machine:"
else
  line="$client $query"
  how="Query the demo from another terminal on this machine (the password of $account is asked
for, or taken from ZOTAV_PASSWORD):"
fi

cat <<EOF

zotav demo: data source "zotav_demo" in $data/zotav_demo.db
$how

  $line

Starting zotavserver standalone on port $port (Ctrl-C stops it) ...
EOF

cd "$server_dir"
exec $sudo env ODBCSYSINI="$demo/odbc" ODBCINI="$server_dir/odbc.ini" \
  "$root_dir/$build/server/zotavserver" standalone "$port"
