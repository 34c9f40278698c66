#!/bin/sh
# /init of the test guest: loads the SCSI target modules, presents each
# virtual scanner of devices.txt as a tcm_loop LUN served by qv70-tcmu, runs
# the cases and the guest's own checks, reports on the serial console
# (lines starting with "QV70: ") and always powers off. Its programs and
# their libraries are in /opt/qv70 (run-guest.sh puts them there), whatever
# the host's paths of the checkout and the build.
export PATH=/opt/qv70/bin:/bin:/sbin:/usr/bin:/usr/sbin
export LD_LIBRARY_PATH=/opt/qv70/lib
QV70SCAN=/opt/qv70/bin/qv70scan
QV70_TCMU=/opt/qv70/bin/qv70-tcmu
SG_PROBE=/opt/qv70/bin/sg_probe
mkdir -p /proc /sys /dev /tmp /run /usr/bin /usr/sbin /sbin
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
echo 1 >/proc/sys/kernel/printk

. /kernel/case_runner.sh
DEVICES_FILE=/kernel/devices.txt

say() { echo "QV70: $*"; }
ok() { say "ok - $*"; }
not_ok() { say "not ok - $*"; }
check() { # check NAME COMMAND...: one result line for the command's status
    _what=$1
    shift
    if "$@"; then ok "$_what"; else not_ok "$_what"; fi
}
finish() { # finish LAST-LINE: stops the daemons, reports and powers off
    [ -n "$WATCHDOG" ] && kill "$WATCHDOG" 2>/dev/null && wait "$WATCHDOG" 2>/dev/null
    for pid in $DAEMONS; do kill "$pid" 2>/dev/null; done
    for pid in $DAEMONS; do wait "$pid" 2>/dev/null || say "tcmu: daemon $pid exit $?"; done
    for log in /tmp/tcmu*.log; do [ -s "$log" ] && sed "s|^|QV70: tcmu: $log: |" "$log"; done
    say "$1"
    poweroff -f
    sleep 5
    echo o >/proc/sysrq-trigger
}
die() { # die MESSAGE: the guest stops here
    not_ok "$*"
    dmesg | tail -40 | sed 's/^/QV70: dmesg: /'
    ls /sys/class/scsi_generic /sys/class/uio 2>&1 | sed 's/^/QV70: ls: /'
    finish stopped
}
running() { # running PID: the process is there and has not ended
    [ -r "/proc/$1/stat" ] && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat"
}
WATCHDOG=
DAEMONS=

# Each program the guest runs is there and its libraries load; else the guest
# stops at once with the shell's or the loader's message.
for program in "$QV70SCAN" "$QV70_TCMU" "$SG_PROBE" udevadm strace; do
    "$program" --help >/dev/null 2>/tmp/start.err
    case $? in 126 | 127) die "$program does not start: $(head -c 300 /tmp/start.err | tr '\n' ' ')" ;; esac
done
ok "qv70scan, qv70-tcmu, sg_probe, udevadm and strace start"

for module in $(cat /modules/order); do
    insmod "/modules/$module.ko" || die "insmod $module"
done
mount -t configfs configfs /sys/kernel/config || die "mount configfs"
T=/sys/kernel/config/target

# One user backstore and one qv70-tcmu per device.
SERVED=
for lun in $(grep -v '^#' "$DEVICES_FILE" | cut -d'|' -f1); do
    store=$T/core/user_0/scan$lun
    mkdir -p "$store" || die "backstore $lun"
    printf %s "dev_config=qv70/scan$lun,dev_size=1048576" >"$store/control" || die "control $lun"
    printf 1 >"$store/enable" || die "enable $lun"
    uio=
    for u in /sys/class/uio/uio*; do
        case "$(cat "$u/name")" in */scan$lun/*) uio=/dev/${u##*/} ;; esac
    done
    [ -n "$uio" ] || die "no uio node for backstore $lun"
    # shellcheck disable=SC2046
    "$QV70_TCMU" --uio "$uio" $(device_options "$lun") 2>/tmp/tcmu$lun.log &
    DAEMONS="$DAEMONS $!"
    SERVED="$SERVED $lun:$!"
done
# A LUN with no handler hangs its INQUIRY (ABORT_TASK every 30 s): each
# qv70-tcmu must be running before the LUNs are linked, and for the whole run.
ended_daemon() { # names the first qv70-tcmu that ended, with its messages
    for served in $SERVED; do
        running "${served#*:}" && continue
        _log=/tmp/tcmu${served%%:*}.log
        # Read only: a check still running while the daemons are stopped at
        # the end must not leave words in the log that the host reports.
        _said=$(head -c 300 "$_log" 2>/dev/null | tr '\n' ' ')
        echo "qv70-tcmu of LUN ${served%%:*} ended: ${_said:-(no message)}"
        return
    done
}
sleep 0.3
ended=$(ended_daemon)
[ -z "$ended" ] || die "$ended"
watchdog() {
    while sleep 1; do
        ended=$(ended_daemon)
        [ -z "$ended" ] && continue
        not_ok "during the run, $ended"
        say stopped
        poweroff -f
    done
}
watchdog &
WATCHDOG=$!

# The nexus first: each LUN is scanned as it is linked.
tpg=$T/loopback/naa.50014050000000a1/tpgt_1
mkdir -p "$tpg" || die "tcm_loop target"
printf naa.50014050000000b1 >"$tpg/nexus" || die "nexus"
for lun in $(grep -v '^#' "$DEVICES_FILE" | cut -d'|' -f1); do
    mkdir -p "$tpg/lun/lun_$lun" || die "lun $lun"
    ln -s "$T/core/user_0/scan$lun" "$tpg/lun/lun_$lun/scan$lun" || die "link lun $lun"
done

# sgN of each LUN, once every device is there with type 6.
count=$(grep -vc '^#' "$DEVICES_FILE")
tries=0
while :; do
    found=0
    for d in /sys/class/scsi_generic/sg*; do
        [ "$(cat "$d/device/type" 2>/dev/null)" = 6 ] && [ -c "/dev/${d##*/}" ] && found=$((found + 1))
    done
    [ "$found" -ge "$count" ] && break
    tries=$((tries + 1))
    [ "$tries" -gt 150 ] && die "only $found of $count SCSI generic devices of type 6 appeared"
    sleep 0.2
done
ok "$count SCSI generic devices of type 6 behind tcm_loop"
sg_of() { # sg_of LUN: the device node of that LUN
    for d in /sys/class/scsi_generic/sg*; do
        target=$(readlink "$d/device")
        [ "${target##*:}" = "$1" ] && echo "/dev/${d##*/}" && return
    done
}

# The raw outcomes the SRB mapping sees from this kernel: a new LUN's unit
# attention on MODE SENSE, then a good MODE SENSE, a READ of image data with
# no scan (the device refuses it), an INQUIRY longer than the device's data.
probe() { # probe WHAT EXPECTED-OUTCOME ARGUMENTS...
    _what=$1
    _want=$2
    shift 2
    _got=$("$SG_PROBE" "$@" 2>&1)
    check "sg outcome, $_what: $_got" sh -c "echo '$_got' | grep -q '$_want'"
}
probe "unit attention of a new LUN" "status 0x02 residual 0 sense 18 key 6 asc 0x3F" \
    "$(sg_of 0)" 16 1a 00 00 00 10 00
probe "good MODE SENSE" "category 0 status 0x00 residual 0" "$(sg_of 0)" 16 1a 00 00 00 10 00
probe "READ with no scan" "status 0x02 residual 0 sense 23 key 5" \
    "$(sg_of 0)" 4096 28 00 00 00 00 00 00 10 00 00
probe "INQUIRY for more than there is" "category 0 status 0x00 residual 159" \
    "$(sg_of 0)" 255 12 00 00 00 ff 00

# A new LUN holds a unit attention (reported LUNs data has changed) for its
# first command after INQUIRY, as a real scanner does after a reset. The
# cases compare with a virtual scanner that has none, so one query takes it
# first (and fails for it, as the driver does not retry a unit attention).
for lun in $(grep -v '^#' "$DEVICES_FILE" | cut -d'|' -f1); do
    "$QV70SCAN" -d "$(sg_of "$lun")" --feeder-status >/tmp/settle$lun.txt 2>&1
    "$QV70SCAN" -d "$(sg_of "$lun")" --feeder-status >>/tmp/settle$lun.txt 2>&1
    sed "s/^/QV70: settle $lun: /" /tmp/settle$lun.txt
done

# The cases, the slow ones started first beside the others.
mkdir -p /tmp/out
run_line() { # run_line NAME LUN HOW ARGS
    device=
    [ "$3" = named ] && device="-d $(sg_of "$2")"
    run_case "$1" /tmp/out "$device" "$4" >"/tmp/out/$1.summary"
}
grep -v '^#' /kernel/cases.txt >/tmp/cases
BACKGROUND=
while IFS='|' read -r name lun how when args; do
    [ "$when" = background ] || continue
    run_line "$name" "$lun" "$how" "$args" &
    BACKGROUND="$BACKGROUND $!"
done </tmp/cases
while IFS='|' read -r name lun how when args; do
    [ "$when" = background ] && continue
    run_line "$name" "$lun" "$how" "$args"
done </tmp/cases

# -L lists the two supported scanners in the order of sysfs.
"$QV70SCAN" -L >/tmp/list.txt 2>&1
first=$(sed -n 1p /tmp/list.txt)
second=$(sed -n 2p /tmp/list.txt)
check "-L lists sg0 first: $first" \
    sh -c "echo '$first' | grep -q '^Scanner0 (/dev/sg0): .*product .QX77P'"
check "-L lists sg1 second: $second" \
    sh -c "echo '$second' | grep -q '^Scanner1 (/dev/sg1): .*product .MK4810 PLUS'"

# -d virtual opens no /dev/sg* node; a named device is the only one opened.
watch_opens() { # watch_opens LOG COMMAND...: the sg nodes the command opened
    _log=$1
    shift
    strace -f -qq -e trace=open,openat -o /tmp/strace.log "$@" >/dev/null 2>&1
    grep -o '"/dev/sg[0-9]*"' /tmp/strace.log | tr -d '"' | sort -u >"$_log"
}
watch_opens /tmp/opens-virtual "$QV70SCAN" -d virtual -i
watch_opens /tmp/opens-virtual-scan "$QV70SCAN" -d virtual -x 1in -y 1in -o /tmp/v.pnm
watch_opens /tmp/opens-named "$QV70SCAN" -d "$(sg_of 1)" -i
watch_opens /tmp/opens-env env QV70_DEVICE="$(sg_of 1)" "$QV70SCAN" -i
QV70_DEVICE=$(sg_of 1) "$QV70SCAN" -i >/tmp/env-info.txt 2>&1
check "-d virtual -i opens no sg node" test ! -s /tmp/opens-virtual
check "-d virtual scan opens no sg node" test ! -s /tmp/opens-virtual-scan
check "-d $(sg_of 1) opens $(sg_of 1) only: $(tr '\n' ' ' </tmp/opens-named)" \
    test "$(cat /tmp/opens-named)" = "$(sg_of 1)"
check "QV70_DEVICE=$(sg_of 1) opens $(sg_of 1) only: $(tr '\n' ' ' </tmp/opens-env)" \
    sh -c "test \"\$(cat /tmp/opens-env)\" = $(sg_of 1) && grep -q 'MK4810 PLUS' /tmp/env-info.txt"

# Permissions: a node the user may not open is named in the message; the
# udev rule's group access is enough to scan.
perm=$(sg_of 8)
chown root:root /dev/sg*
chmod 600 /dev/sg*
su scanuser -c "$QV70SCAN -d $perm -i" >/tmp/perm.out 2>/tmp/perm.err
code=$?
check "unopenable $perm: exit 1 and a message naming it: $(cat /tmp/perm.err)" \
    sh -c "[ $code = 1 ] && grep -q '$perm: Permission denied' /tmp/perm.err"
su scanuser -c "$QV70SCAN -L" >/tmp/perm.out 2>/tmp/perm.err
check "-L names the node the user may not open: $(sed -n 1p /tmp/perm.out)" \
    grep -q '^Scanner0 (/dev/sg0): cannot open: Permission denied' /tmp/perm.out
su scanuser -c "$QV70SCAN -i" >/tmp/perm.out 2>/tmp/perm.err
check "search with no node open to the user names /dev/sg0: $(cat /tmp/perm.err)" \
    grep -q '/dev/sg0: Permission denied' /tmp/perm.err
if udevadm test --action=add "/sys/class/scsi_generic/${perm#/dev/}" >/tmp/udev.log 2>&1; then :; fi
check "udevadm test: 60-qv70.rules gives $perm the scanner group (1001) and mode 0660" \
    sh -c "grep -q '60-qv70.rules:[0-9]* GROUP 1001' /tmp/udev.log && grep -q '60-qv70.rules:[0-9]* MODE 0660' /tmp/udev.log"
chgrp scanner "$perm"
chmod 660 "$perm"
su scanuser -c "$QV70SCAN -d $perm -i" >/tmp/perm.out 2>/tmp/perm.err
check "a member of the scanner group uses the node with mode 0660" \
    grep -q 'RV95' /tmp/perm.out

for pid in $BACKGROUND; do wait "$pid"; done
say "summary begin"
for f in /tmp/out/*.summary; do cat "$f"; done | sed 's/^/QV70: /'
say "summary end"
finish done
