#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing zotav need, when missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  unixodbc unixodbc-dev libsqliteodbc odbc-postgresql sqlite3
  liblzo2-dev libcrypt-dev libssl-dev openssl
  googletest libgtest-dev
  postgresql postgresql-client
  clang libclang-rt-14-dev clang-tidy clang-format
  passwd procps iproute2 util-linux
  chromium libnss3-tools
  dpkg-dev systemd man-db groff-base prometheus curl
  default-jdk-headless junit5 sqlline
  libhikaricp-java libspring-jdbc-java libpostgresql-jdbc-java
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js may come from another source that bundles npm (and conflicts with Debian's npm), so
# it is only asked for when the commands are missing.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" ||
  { $sudo apt-get update -q && $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"; }
