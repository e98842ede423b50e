#!/usr/bin/env bash
# Installs the build into a staging folder as `cmake --install` would for a package, checks that every file
# lands where a Linux desktop looks for it, and runs the staged batch decoder on a fixture.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
for file in usr/bin/qualt1 usr/bin/qualt1-decode usr/share/applications/qualt1.desktop \
            usr/share/icons/hicolor/256x256/apps/qualt1.png usr/share/man/man1/qualt1-decode.1.gz \
            usr/share/doc/qualt1/README.md; do
  [[ -f "$stage/$file" ]] || { echo "FAIL: $file is not installed"; exit 1; }
done
grep -q '^Exec=qualt1$' "$stage/usr/share/applications/qualt1.desktop"
grep -q '^Icon=qualt1$' "$stage/usr/share/applications/qualt1.desktop"
gzip -dc "$stage/usr/share/man/man1/qualt1-decode.1.gz" | grep -q '^.SH SYNOPSIS'
diff <("$stage/usr/bin/qualt1-decode" "$source/tests/data/beacon.txt") "$source/tests/data/beacon.csv"
echo "PASS"
