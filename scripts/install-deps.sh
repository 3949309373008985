#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent and
# quiet when everything is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libicu-dev icu-devtools
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  locales
  unixodbc unixodbc-dev odbcinst
  openssl libssl-dev krb5-kdc krb5-admin-server krb5-user
  clang libclang-rt-14-dev llvm-14 lld
  libderby-java derby-tools libderbyclient-java openjdk-17-jdk-headless libbcprov-java
  freetds-bin tdsodbc libsqlite3-dev
  python3 python3-pyodbc
  libxml2-utils
  libmotif-dev libxpm-dev xvfb x11-apps imagemagick xdotool
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
