#!/usr/bin/env bash
# Prepares what the tests use for real: a running PostgreSQL with a test database and role, and
# system accounts for logon tests. Safe to run again; needs root (or sudo).
set -euo pipefail

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
as_postgres() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else sudo -u postgres "$@"; fi
}

: "${ZOTAV_TEST_USER:=zotavtest}"
: "${ZOTAV_TEST_PASSWORD:=Zt-test-pass1}"
: "${ZOTAV_TEST_LOCKED_USER:=zotavlocked}"
: "${ZOTAV_PG_DB:=zotav_test}"
: "${ZOTAV_PG_USER:=zotav}"
: "${ZOTAV_PG_PASSWORD:=zotav-pg-pass}"

# The browser test drives Debian's chromium through playwright-core.
if command -v npm >/dev/null 2>&1 && [ ! -d "$(npm root -g)/playwright-core" ]; then
  $sudo npm install -g --no-fund --no-audit playwright-core || echo "note: playwright-core not installed"
fi

# System accounts: one with a known password, one locked.
if ! id "$ZOTAV_TEST_USER" >/dev/null 2>&1; then
  $sudo useradd -m -s /bin/sh "$ZOTAV_TEST_USER"
fi
echo "$ZOTAV_TEST_USER:$ZOTAV_TEST_PASSWORD" | $sudo chpasswd
if ! id "$ZOTAV_TEST_LOCKED_USER" >/dev/null 2>&1; then
  $sudo useradd -m -s /bin/sh "$ZOTAV_TEST_LOCKED_USER"
fi
echo "$ZOTAV_TEST_LOCKED_USER:$ZOTAV_TEST_PASSWORD" | $sudo chpasswd
$sudo usermod -L "$ZOTAV_TEST_LOCKED_USER"

# PostgreSQL: start the cluster and create the test role and database.
if command -v pg_lsclusters >/dev/null 2>&1; then
  if ! pg_lsclusters -h | grep -q .; then
    ver=$(ls /usr/lib/postgresql | sort -n | tail -1)
    $sudo pg_createcluster "$ver" main
  fi
  read -r ver name _ < <(pg_lsclusters -h | head -1)
  $sudo pg_ctlcluster "$ver" "$name" start 2>/dev/null || true
  for _ in $(seq 1 30); do
    as_postgres psql -qtAc 'select 1' >/dev/null 2>&1 && break
    sleep 1
  done
  as_postgres psql -qtAc "select 1 from pg_roles where rolname='$ZOTAV_PG_USER'" | grep -q 1 ||
    as_postgres psql -qc "create role $ZOTAV_PG_USER login password '$ZOTAV_PG_PASSWORD'"
  as_postgres psql -qtAc "select 1 from pg_database where datname='$ZOTAV_PG_DB'" | grep -q 1 ||
    as_postgres psql -qc "create database $ZOTAV_PG_DB owner $ZOTAV_PG_USER"
fi
