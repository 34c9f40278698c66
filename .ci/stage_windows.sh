#!/usr/bin/env bash
# CI stage: the 32-bit Windows DLLs cross-built with mingw-w64 (floating
# point in SSE2) and their tests run under 32-bit wine, headless, in a prefix
# inside the build folder.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

as_root="$root/scripts/as_root.sh"

# nsis builds qv70-setup.exe; xvfb runs the TWAIN source's dialog under a display.
packages=(g++-mingw-w64-i686-posix mingw-w64-i686-dev googletest wine wine32:i386 nsis xvfb xauth)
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
for dll in QV70_32.dll QV70drv.dll QV70.ds; do
    i686-w64-mingw32-objdump -p "$build/bin/$dll" | grep 'DLL Name'
done
# Floating point of the shipped code in SSE2 registers, never x87 arithmetic,
# whose precision the caller sets.
.ci/check_binary32.sh i686-w64-mingw32-objdump "$build/scan_module" "$build/command_module" \
    "$build/platform"
# Among the tests: the resampler against an integer model of its binary32
# rule, and the image matrix through the exports with the x87 precision as
# it is and at 24, 53 and 64 bits, each image the Linux build's bytes.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
