#!/usr/bin/env bash
# CI stage: the kernel path. Installs QEMU, Debian's cloud kernel, busybox,
# cpio, udev and strace when missing, then boots the test guest against the
# Release build in build/ (scripts/test.sh builds it before this stage),
# reached through a path under /tmp.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

packages=(qemu-system-x86 linux-image-cloud-amd64 busybox-static cpio udev strace)
QV70_APT_UPDATED=1 "$root/scripts/deps.sh" "${packages[@]}"

# The guest mounts its own /tmp, so nothing of it may depend on where the
# checkout and the build live: unless the build is under /tmp already, the
# guest runs on it through a path under /tmp, as from a checkout there.
build="$root/build"
case "$(cd "$build" && pwd -P)" in
/tmp/*) ;;
*)
    link_dir=$(mktemp -d /tmp/qv70-kernel.XXXXXX)
    trap 'rm -f "$link_dir/build"; rmdir "$link_dir"' EXIT
    ln -s "$root/build" "$link_dir/build"
    build="$link_dir/build"
    ;;
esac

start=$(date +%s)
tests/kernel/run-guest.sh "$build"
echo "kernel path took $(($(date +%s) - start)) s"
