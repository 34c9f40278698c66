#!/usr/bin/env bash
# The kernel path: boots Debian's cloud kernel in QEMU (TCG, headless) with a
# busybox initramfs in which tcm_loop and target_core_user present the
# virtual scanner (qv70-tcmu) as SCSI generic devices of type 6, runs
# qv70scan against them, and compares every case with the same scan through
# "-d virtual" on the host. Bounded by timeout; the guest always powers off.
#
# usage: tests/kernel/run-guest.sh [BUILD_DIR]   (default: build)
# Needs qemu-system-x86, linux-image-cloud-amd64, busybox-static, cpio, udev,
# strace.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
guest_timeout="${QV70_GUEST_TIMEOUT:-300}"

QV70SCAN="$build/frontend/qv70scan"
QV70_TCMU="$build/virtual_scanner/tcmu/qv70-tcmu"
SG_PROBE="$build/tests/kernel/sg_probe"
for program in "$QV70SCAN" "$QV70_TCMU" "$SG_PROBE"; do
    [ -x "$program" ] || { echo "run-guest.sh: $program is not built" >&2; exit 1; }
done

kernel=$(ls /boot/vmlinuz-*-cloud-amd64 2>/dev/null | sort -V | tail -1)
[ -n "$kernel" ] || { echo "run-guest.sh: no cloud kernel in /boot" >&2; exit 1; }
version=${kernel#/boot/vmlinuz-}
modules=/lib/modules/$version

work="$build/kernel-guest"
rm -rf "$work"
mkdir -p "$work/ref" "$work/root"

# --- the reference: every case through -d virtual on the host
export DEVICES_FILE="$here/devices.txt"
# shellcheck source=case_runner.sh
. "$here/case_runner.sh"
while IFS='|' read -r name lun how when args; do
    run_case "$name" "$work/ref" "-d virtual $(device_options "$lun")" "$args"
done < <(grep -v '^#' "$here/cases.txt") >"$work/reference.txt"

# --- the initramfs, at the guest's own fixed paths whatever the checkout's
# and the build's (the guest mounts its own /tmp, /run, /dev): the programs in
# /opt/qv70/bin, every library they load in /opt/qv70/lib (the guest's
# LD_LIBRARY_PATH; the build's RUNPATH names host paths), the dynamic loader
# at the path the programs name.
r="$work/root"
guest_bin=/opt/qv70/bin
guest_lib=/opt/qv70/lib
mkdir -p "$r/bin" "$r/etc/udev/rules.d" "$r/kernel" "$r/modules" "$r$guest_bin" "$r$guest_lib"
cp /bin/busybox "$r/bin/busybox"
ln -s busybox "$r/bin/sh"
loaders=()
copy_programs() { # copy_programs PROGRAM...: into guest_bin, their libraries into guest_lib
    local listing file
    listing=$(ldd "$@")
    if grep 'not found' <<<"$listing" >&2; then
        echo "run-guest.sh: the libraries above are missing on this host" >&2
        exit 1
    fi
    cp -L "$@" "$r$guest_bin/"
    for file in $(awk '/=> \//{print $3}' <<<"$listing" | sort -u); do
        if [ -e "$r$guest_lib/${file##*/}" ] && ! cmp -s "$file" "$r$guest_lib/${file##*/}"; then
            echo "run-guest.sh: two different libraries named ${file##*/} ($file)" >&2
            exit 1
        fi
        cp -L "$file" "$r$guest_lib/"
    done
    for file in $(awk '/^\t\/[^ ]* \(0x/{print $1}' <<<"$listing" | sort -u); do
        mkdir -p "$r${file%/*}"
        cp -L "$file" "$r$file"
        loaders+=("./${file#/}")
    done
}
copy_programs "$QV70SCAN" "$QV70_TCMU" "$SG_PROBE" "$(command -v udevadm)" "$(command -v strace)"
cp "$here/guest-init.sh" "$r/init"
cp "$here/case_runner.sh" "$here/devices.txt" "$here/cases.txt" "$r/kernel/"
cp "$root/packaging/udev/60-qv70.rules" "$r/etc/udev/rules.d/"
printf 'root:x:0:0:root:/:/bin/sh\nscanuser:x:1000:1000:scanner user:/tmp:/bin/sh\n' >"$r/etc/passwd"
printf 'root:x:0:\nscanner:x:1001:scanuser\nusers:x:1000:\n' >"$r/etc/group"

# Kernel modules with their dependencies, each after what it needs.
declare -A placed=()
order=()
place_module() { # place_module PATH-RELATIVE-TO-MODULES-DIR
    local module=$1 dep
    [ -n "${placed[$module]:-}" ] && return
    placed[$module]=1
    for dep in $(awk -v m="$module:" '$1 == m {for (i = 2; i <= NF; i++) print $i}' \
        "$modules/modules.dep"); do
        place_module "$dep"
    done
    local name
    name=$(basename "$module")
    name=${name%%.ko*}
    case "$module" in
    *.ko.xz) xz -dc "$modules/$module" >"$r/modules/$name.ko" ;;
    *.ko.zst) zstd -dcq "$modules/$module" >"$r/modules/$name.ko" ;;
    *.ko.gz) gzip -dc "$modules/$module" >"$r/modules/$name.ko" ;;
    *) cp "$modules/$module" "$r/modules/$name.ko" ;;
    esac
    order+=("$name")
}
for wanted in sg target_core_user tcm_loop; do
    path=$(awk -F: -v w="/$wanted.ko" 'index($1, w) {print $1; exit}' "$modules/modules.dep")
    [ -n "$path" ] || { echo "run-guest.sh: no module $wanted in $modules" >&2; exit 1; }
    place_module "$path"
done
printf '%s\n' "${order[@]}" >"$r/modules/order"
# Every file at one of the guest's own paths, none at a host path.
while IFS= read -r file; do
    case "$file" in
    ./init | ./bin/* | ./etc/* | ./kernel/* | ./modules/* | ."$guest_bin"/* | ."$guest_lib"/*) ;;
    *) [[ " ${loaders[*]} " == *" $file "* ]] ||
        { echo "run-guest.sh: $file is at none of the guest's own paths" >&2; exit 1; } ;;
    esac
done < <(cd "$r" && find . ! -type d)
(cd "$r" && find . | cpio -o -H newc --quiet) | gzip -1 >"$work/initrd.gz"

# --- the guest
status=0
timeout --kill-after=10 "$guest_timeout" qemu-system-x86_64 -accel tcg -m 1024 -smp 2 \
    -nographic -no-reboot -net none -kernel "$kernel" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 quiet panic=-1 rdinit=/init" </dev/null >"$work/console.log" 2>&1 ||
    status=$?
tr -d '\r' <"$work/console.log" | sed -n 's/^.*QV70: //p' >"$work/guest.txt"
sed -n '/^summary begin$/,/^summary end$/p' "$work/guest.txt" | sed '1d;$d' >"$work/kernel.txt"

passed=0
failed=0
pass() { echo "ok - $*"; passed=$((passed + 1)); }
fail() { echo "not ok - $*"; failed=$((failed + 1)); }
if [ "$status" -ne 0 ]; then
    fail "the guest ended with status $status (124: timed out); see $work/console.log"
fi
# A guest that stops early has said why; its cases are not compared.
stopped=$(grep -c '^stopped$' "$work/guest.txt" || true)
if [ "$stopped" != 0 ]; then
    fail "the guest stopped early; see $work/console.log"
elif grep -q '^done$' "$work/guest.txt"; then
    pass "the guest ran to its end"
else
    fail "the guest did not finish; see $work/console.log"
fi
while IFS= read -r line; do
    case "$line" in
    "ok - "*) pass "${line#ok - }" ;;
    "not ok - "*) fail "${line#not ok - }" ;;
    esac
done <"$work/guest.txt"
if [ "$stopped" = 0 ]; then
    while IFS='|' read -r name _; do
        want=$(grep "^case $name " "$work/reference.txt")
        got=$(grep "^case $name " "$work/kernel.txt" || true)
        if [ "$want" = "$got" ]; then
            pass "$name: as with -d virtual ($(echo "$want" | sed -n 's/^case [^ ]* //p' | tr '\n' ';'))"
        else
            fail "$name differs from -d virtual"
            diff <(echo "$want") <(echo "$got") | sed 's/^/    /' || true
        fi
    done < <(grep -v '^#' "$here/cases.txt")
fi
# qv70-tcmu says nothing and ends with status 0 when all went well.
if grep '^tcmu: ' "$work/guest.txt" | sed 's/^/    /'; then
    fail "qv70-tcmu reported errors"
else
    pass "every qv70-tcmu ended cleanly"
fi
echo "kernel: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
