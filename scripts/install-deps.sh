#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need. Does nothing when all are there.
# The X server and tools are for the end-to-end test of the real window.
# Usage: scripts/install-deps.sh [--ci]   (--ci adds clang and clang-format for the sanitizer, fuzz and
# format checks)
set -euo pipefail

packages=(cmake g++ make pkg-config dpkg-dev file gzip libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-charts-dev qt6-svg-dev fonts-liberation2
  xvfb xauth xdotool xclip imagemagick)
if [[ "${1:-}" == "--ci" ]]; then
  packages+=(clang libclang-rt-14-dev clang-format)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
