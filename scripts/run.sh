#!/usr/bin/env bash
# Sets up everything on a fresh Debian 12 machine, builds, and runs the decoder on the sample beacon text.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec build/src/cli/qualt1-decode "$@" samples/beacon-sample.txt
