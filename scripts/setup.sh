#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the station need.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-serialport-dev libqt6serialport6
  libsqlcipher-dev sqlcipher zlib1g-dev
  libgtest-dev libgmock-dev
  xvfb xauth poppler-utils fonts-dejavu-core
  clang-14 libclang-rt-14-dev
  libpq-dev postgresql postgresql-client
  libcpp-httplib-dev chromium
  dpkg-dev lintian desktop-file-utils appstream
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
