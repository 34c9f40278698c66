#!/usr/bin/env bash
# Installs what is missing, configures and builds build/, and runs the tests.
# With CI=true it is the ci preset's build (Release, warnings as errors,
# installed under /usr), which the later CI stages and the package reuse;
# else the default preset's.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QV70_BUILD_DIR:-$root/build}"

"$root/scripts/deps.sh"

preset=default
if [ "${CI:-}" = true ]; then
    preset=ci
fi

cmake -S "$root" --preset "$preset" -B "$build"
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
