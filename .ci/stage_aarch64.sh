#!/usr/bin/env bash
# CI stage: the tree cross-built for 64-bit Arm Linux with Debian's cross
# compiler and the arm64 development packages (the aarch64 preset, the
# benchmarks left out), the whole unit and integration suite run under
# qemu-aarch64, and the Arm qv70scan's images compared byte for byte with
# those of the x86-64 qv70scan in build/ (made first when it is not there)
# over a matrix of models, modes, resolutions and formats. Left out in this
# build: the sane-airscan and DNS-SD tests of the server (the build
# machine's library and a shell script). About 4 minutes on 6 cores after
# the packages are in.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
else
    as_root=(sudo)
fi

# The cross compiler's own packages conflict with gcc-multilib (the 32-bit
# layout build's); their target libraries do not, and the compiler itself is
# unpacked by cmake/aarch64-gcc.sh where it is not installed.
packages=(qemu-user binutils-aarch64-linux-gnu libc6-dev-arm64-cross libgcc-12-dev-arm64-cross
    libstdc++-12-dev-arm64-cross)
for package in libpng-dev libtiff-dev libjpeg62-turbo-dev zlib1g-dev libinih-dev libsgutils2-dev \
    libgtest-dev libgmock-dev libmicrohttpd-dev libavahi-client-dev libpugixml-dev \
    libcpp-httplib-dev libfreetype-dev; do
    packages+=("$package:arm64")
done
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    "${as_root[@]}" dpkg --add-architecture arm64
    "${as_root[@]}" apt-get update -o DPkg::Lock::Timeout=600
fi
QV70_APT_UPDATED=1 "$root/scripts/deps.sh" "${packages[@]}"
if ! command -v aarch64-linux-gnu-g++ >/dev/null 2>&1; then
    cmake/aarch64-gcc.sh "$root/build-aarch64-gcc"
fi

build="$root/build-aarch64"
cmake --preset aarch64 -DQV70_WERROR=ON
cmake --build "$build" -j "$(nproc)"
# An Arm program: the ELF header's machine is EM_AARCH64 (183).
[ "$(od -An -tu2 -j18 -N2 "$build/frontend/qv70scan" | tr -d ' ')" = 183 ]

# The server keeps its results in a folder under TMPDIR: a private one, so
# that nothing else on the machine that tidies /tmp takes it away.
tmp="$build/tmp"
rm -rf "$tmp"
mkdir -p "$tmp"
# The memory-flatness tests read the resident size of the process, which
# under qemu-user is the emulator's (its translation cache and each guest
# thread's state grow with the threads the encoders start): as with times,
# the native runs measure it; here the rest of the suite runs.
TMPDIR="$tmp" ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 \
    -E 'KeepMemoryFlat$'

echo "== aarch64 images against x86-64"
native="$root/build/frontend/qv70scan"
if [ ! -x "$native" ]; then
    cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release
    cmake --build "$root/build" -j "$(nproc)" --target qv70scan
fi
arm="$build/frontend/qv70scan"
out="$build/image-matrix"
rm -rf "$out"
mkdir -p "$out/x86-64" "$out/aarch64"
cases="$out/cases"
{
    for model in mk4810 mk4810-plus-190 rv4 rv95-old rv8 qx77p; do
        for mode in lineart halftone gray color; do
            for dpi in 50 75 150 300 600 1200; do
                echo "$model-$mode-$dpi.pnm --virtual-model $model --mode $mode --resolution $dpi" \
                    "-l 12 -t 20 -x 30 -y 25 --format pnm"
            done
        done
        echo "$model-xy.pnm --virtual-model $model --mode color --x-resolution 300" \
            "--y-resolution 600 -l 5 -t 5 -x 40 -y 30 --format pnm"
    done
    for format in png tiff jpeg pdf pnm; do
        for mode in lineart gray color; do
            echo "format-$mode.$format --mode $mode --resolution 150 -x 60 -y 50 --format $format"
        done
    done
    echo "batch.pdf --source adf --virtual-pages 3 --mode color --resolution 100 -x 50 -y 50 --batch"
    echo "full-gray.pnm --mode gray --resolution 300 --format pnm"
} >"$cases"
# One case: NAME ARGS... scanned by both; each exit status is kept beside
# the image, so a refusal must be the same refusal.
scan_both() {
    local name="$1"
    shift
    "$native" -d virtual "$@" -o "$out/x86-64/$name" 2>/dev/null
    echo "$?" >"$out/x86-64/$name.status"
    qemu-aarch64 -L / "$arm" -d virtual "$@" -o "$out/aarch64/$name" 2>/dev/null
    echo "$?" >"$out/aarch64/$name.status"
}
export -f scan_both
export native arm out
xargs -P "$(nproc)" -L 1 bash -c 'scan_both "$@"' _ <"$cases"
diff -r "$out/x86-64" "$out/aarch64"
images=$(find "$out/x86-64" -type f ! -name '*.status' | wc -l)
refused=$(grep -L '^0$' "$out/x86-64"/*.status | wc -l)
echo "aarch64: $images images byte-identical to x86-64 ($(wc -l <"$cases") cases, $refused refused by both)"
