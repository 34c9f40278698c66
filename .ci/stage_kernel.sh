#!/usr/bin/env bash
# CI stage: the kernel path. Installs QEMU, Debian's cloud kernel, busybox,
# cpio, udev and strace when missing, then boots the test guest against the
# Release build in build/ (scripts/test.sh builds it before this stage).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

packages=(qemu-system-x86 linux-image-cloud-amd64 busybox-static cpio udev strace)
missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
        -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi

start=$(date +%s)
tests/kernel/run-guest.sh "$root/build"
echo "kernel path took $(($(date +%s) - start)) s"
