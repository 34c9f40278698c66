#!/usr/bin/env bash
# CI stage: the 32-bit Windows DLLs cross-built with mingw-w64 and their
# tests run under 32-bit wine, headless, in a prefix inside the build folder.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

as_root="$root/scripts/as_root.sh"

packages=(g++-mingw-w64-i686-posix mingw-w64-i686-dev googletest wine wine32:i386)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "$as_root" dpkg --add-architecture i386
    "$as_root" apt-get update -o DPkg::Lock::Timeout=600
fi
QV70_APT_UPDATED=1 "$root/scripts/deps.sh" "${packages[@]}"

build="$root/build-windows-i686"
cmake --preset windows-i686 -DQV70_WERROR=ON
# The wine prefix first, so no test program's first start waits for it.
cmake/wine-run.sh --prepare "$build"
cmake --build "$build" -j "$(nproc)"
# Exactly the plain export names, and no runtime DLL beyond the system's.
for dll in QV70_32 QV70drv; do
    i686-w64-mingw32-objdump -p "$build/bin/$dll.dll" | grep 'DLL Name'
done
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
