#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Only missing packages are installed; `apt-get update` runs once, and only
# when something is missing. Safe to run again.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  zlib1g-dev libsqlite3-dev libpugixml-dev nlohmann-json3-dev libcurl4-openssl-dev
  libcpp-httplib-dev libssl-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev qt6-tools-dev
  libqt6webenginecore6-bin
  libqt6svg6 qt6-translations-l10n
  libxss-dev libxext-dev
  fonts-wqy-zenhei espeak-ng libespeak-ng-dev sox libasound2-dev
  xvfb xauth
  clang libclang-rt-14-dev
  g++-multilib
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
