#!/usr/bin/env bash
# Installs what is missing, builds, and scans the virtual scanner's test
# chart in colour at 150 dpi into scan.png.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QV70_BUILD_DIR:-$root/build}"
output="$root/scan.png"

"$root/scripts/deps.sh"
cmake -S "$root" -B "$build"
cmake --build "$build" -j "$(nproc)"

"$build/frontend/qv70scan" -d virtual --mode color --resolution 150 -o "$output"
echo "demo: the scan is in $output"
