#!/usr/bin/env bash
# CI stage: the scan page in headless Chromium (Debian's chromium,
# chromium-driver and python3-selenium) against qv70d on the virtual
# scanner, with axe-core (from npm, pinned by tests/browser/package-lock.json)
# run on every state the flows reach. Takes the build folder that
# scripts/test.sh made; screenshots of every state and the server's logs go
# to BUILD/browser-artefacts.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
cd "$root"

packages=(chromium chromium-driver python3-selenium)
# npm: Debian's, unless a Node.js that brings its own is installed already.
command -v npm > /dev/null || packages+=(npm)
QV70_APT_UPDATED=1 "$root/scripts/deps.sh" "${packages[@]}"

# The accessibility checker, exactly the version the lock file names.
(cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)

# Debian's python, where python3-selenium lives (not a python of PATH's choosing).
timeout 900 /usr/bin/python3 tests/browser/page_test.py \
    --qv70d "$build/server/qv70d" --qv70scan "$build/frontend/qv70scan" \
    --artefacts "$build/browser-artefacts" \
    --axe tests/browser/node_modules/axe-core/axe.min.js
