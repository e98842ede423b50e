#!/usr/bin/env bash
# Sets up everything on a fresh Debian 12 machine, builds, and opens the decoder's window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec build/src/window/qualt1 "$@"
