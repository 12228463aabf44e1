#!/usr/bin/env bash
# Builds the release flavour and writes its Debian packages into build/packages/:
#   vex32             the relay library, the runtime and the record-file drivers
#   vxdemo            vxdemoabc, vxabcdem, vxdemodata, desktop entries, manual pages
#   vx-record-server  the record server as a systemd service
# Install them with: apt install ./build/packages/*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh release
out=$PWD/build/packages
rm -rf "$out"
mkdir -p "$out"
# CPack's work files stay out of the folder users install from.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config build/release/CPackConfig.cmake -B "$work" >"$work/cpack.log" ||
  { cat "$work/cpack.log" >&2; exit 1; }
mv "$work"/*.deb "$out"/
ls -l "$out"
