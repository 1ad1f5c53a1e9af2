#!/usr/bin/env bash
# Installs every Debian package the project needs; does nothing when all are present.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config clang-format git
  clang libclang-rt-14-dev clang-tidy
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libx264-dev ffmpeg
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  nlohmann-json3-dev
  libcairo2-dev libpango1.0-dev fonts-dejavu-core
  libplist-dev libpcre2-dev
  libcpp-httplib-dev libsqlite3-dev libpq-dev postgresql
  libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 curl
  doxygen
  python3 gnuplot-nox
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
