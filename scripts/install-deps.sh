#!/usr/bin/env bash
# Installs the Debian 12 packages that configuring, building, testing and packaging need, on a bare machine
# (nothing is taken from recommends). Does nothing when all are there. scripts/check-deps.sh proves the list
# complete from what a build really used.
# Usage: scripts/install-deps.sh [--ci] [--print]
#   --ci     adds clang with its sanitizer and fuzzer runtimes, binutils and linker (llvm, lld: CMake takes
#            them for a clang build wherever they are, so they are always there), clang-format and git
#            (sanitizer, fuzz and format checks; the format check lists the files git tracks)
#   --print  prints the list, one package a line, and installs nothing
set -euo pipefail

# cmake, g++ and make configure and build (Qt's CMake files use pkgconf's pkg-config); dpkg-dev
# (dpkg-shlibdeps) and file are what CPack's Debian package needs; libqt6opengl6-dev is a dependency of Qt
# Charts' CMake files that Debian only recommends. The X server, xdotool, xclip and ImageMagick (import,
# convert) drive and photograph the real window in the end-to-end test; the Liberation fonts stand in for the
# design's Windows fonts. libfftw3-dev gives the skimmer's spectrogram its FFTs; libsndfile1-dev reads
# recordings of every format (FLAC, OGG Vorbis and Opus, MP3 with it). qt6-multimedia-dev takes the Listen
# window's audio from the sound card; the audio-server test runs a PulseAudio of its own (pulseaudio) and plays
# and records with paplay and parec (pulseaudio-utils). libqt6sql6-sqlite is Qt SQL's SQLite driver, which the
# telemetry archive loads; libqt6sql6-psql its PostgreSQL driver, for an archive that several stations write, and
# postgresql the server (initdb, pg_ctl, postgres) that the archive tests start for themselves, and stop and freeze
# (procps: pgrep finds the server's processes). libpq-dev gives the archive the socket of a PostgreSQL connection,
# which it cuts when a server stops answering. libssl-dev lets the forwarding tests run an HTTPS server of their own.
packages=(cmake g++ make pkgconf dpkg-dev file libgtest-dev libbenchmark-dev libfftw3-dev libsndfile1-dev libssl-dev
  qt6-base-dev libqt6opengl6-dev qt6-charts-dev qt6-svg-dev qt6-multimedia-dev libqt6sql6-sqlite libqt6sql6-psql
  libpq-dev postgresql procps fonts-liberation2 xvfb xdotool xclip imagemagick pulseaudio pulseaudio-utils)
ci=false
print=false
for argument in "$@"; do
  case $argument in
    --ci) ci=true ;;
    --print) print=true ;;
    *) echo "usage: $0 [--ci] [--print]" >&2; exit 2 ;;
  esac
done
if $ci; then
  packages+=(clang libclang-rt-14-dev llvm lld clang-format git)
fi
if $print; then
  printf '%s\n' "${packages[@]}"
  exit 0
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
