#!/usr/bin/env bash
# CI stage: the scan page in headless Chromium (Debian's chromium,
# chromium-driver and python3-selenium) against qv70d on the virtual
# scanner. Takes the build folder that scripts/test.sh made; screenshots and
# the server's logs go to BUILD/browser-artefacts.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
cd "$root"

packages=(chromium chromium-driver python3-selenium)
QV70_APT_UPDATED=1 "$root/scripts/deps.sh" "${packages[@]}"

# Debian's python, where python3-selenium lives (not a python of PATH's choosing).
timeout 600 /usr/bin/python3 tests/browser/page_test.py \
    --qv70d "$build/server/qv70d" --qv70scan "$build/frontend/qv70scan" \
    --artefacts "$build/browser-artefacts"
