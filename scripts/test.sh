#!/usr/bin/env bash
# Installs what is missing, configures and builds build/, and runs the tests.
# With CI=true the build is Release with warnings as errors.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QV70_BUILD_DIR:-$root/build}"

"$root/scripts/deps.sh"

options=()
if [ "${CI:-}" = true ]; then
    options+=(-DCMAKE_BUILD_TYPE=Release -DQV70_WERROR=ON)
fi

cmake -S "$root" -B "$build" "${options[@]}"
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
