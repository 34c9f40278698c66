#!/usr/bin/env bash
# CI stage: the kernel path. Installs QEMU, Debian's cloud kernel, busybox,
# cpio, udev and strace when missing, then boots the test guest against the
# Release build in build/ (scripts/test.sh builds it before this stage).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

packages=(qemu-system-x86 linux-image-cloud-amd64 busybox-static cpio udev strace)
QV70_APT_UPDATED=1 "$root/scripts/deps.sh" "${packages[@]}"

start=$(date +%s)
tests/kernel/run-guest.sh "$root/build"
echo "kernel path took $(($(date +%s) - start)) s"
