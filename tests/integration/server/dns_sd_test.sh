#!/usr/bin/env bash
# qv70d found through DNS-SD by airscan-discover and by a SANE front end
# through sane-airscan's discovery: two of them, serving two scanners (two
# virtual presets) under one name, are two scanners with a UUID each. With a
# dbus daemon and an avahi-daemon of the test's own, in private network and
# mount namespaces: nothing is advertised beyond them, and the loopback
# interface can carry multicast there. Exits 77 (skipped) with the reason
# where that cannot be set up.
#
#   dns_sd_test.sh QV70D [AIRSCAN_SCAN]
set -uo pipefail

qv70d="$1"
airscan_scan="${2:-}"
skip() {
    echo "skipped: $*"
    exit 77
}

if [ -z "${QV70_DNS_SD_INSIDE:-}" ]; then
    for program in airscan-discover avahi-daemon dbus-daemon unshare ip; do
        command -v "$program" >/dev/null 2>&1 || skip "$program is not installed"
    done
    unshare -n -m true 2>/dev/null || skip "no private network namespace (needs root)"
    QV70_DNS_SD_INSIDE=1 exec unshare -n -m "$0" "$@"
fi

work="$(mktemp -d /tmp/qv70d-dns-sd-XXXXXX)"
pids=()
servers=()
finish() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT

# avahi-daemon keeps its pid file and socket under /run: a /run of our own.
mount -t tmpfs none /run || skip "cannot mount a private /run"
ip link set lo multicast on && ip link set lo up || skip "cannot set up the loopback interface"

cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
cat >"$work/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[publish]
publish-hinfo=no
publish-workstation=no
CONF

export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile 2>"$work/bus.log" &
pids+=($!)
for _ in $(seq 100); do [ -S "$work/bus" ] && break; sleep 0.05; done
[ -S "$work/bus" ] || skip "the private dbus daemon did not start: $(cat "$work/bus.log")"

avahi-daemon -f "$work/avahi.conf" --no-drop-root --no-chroot --no-rlimits >"$work/avahi.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "Server startup complete" "$work/avahi.log" && break; sleep 0.05; done
grep -q "Server startup complete" "$work/avahi.log" ||
    skip "the private avahi-daemon did not start: $(tail -3 "$work/avahi.log")"

# Two servers, two scanners, the same name asked for: the second is renamed
# on the network, and its own UUID keeps it apart.
ports=()
for model in qx77p rv95; do
    "$qv70d" -d virtual --virtual-model "$model" --listen 127.0.0.1:0 --name "qv70 dns-sd test" \
        2>"$work/qv70d-$model.log" &
    servers+=($!)
    pids+=($!)
    for _ in $(seq 200); do grep -q "advertised as" "$work/qv70d-$model.log" && break; sleep 0.05; done
    ports+=("$(grep -o 'http://127.0.0.1:[0-9]*' "$work/qv70d-$model.log" | head -1 | cut -d: -f3)")
done

# The UUID a server gives in its capabilities, read over bash's own TCP.
uuid_of() {
    exec 3<>"/dev/tcp/127.0.0.1/$1" || return
    printf 'GET /eSCL/ScannerCapabilities HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
    grep -o '<scan:UUID>[^<]*' <&3 | cut -d'>' -f2
    exec 3<&-
}
uuids=()
for port in "${ports[@]}"; do uuids+=("$(uuid_of "$port")"); done
echo "UUIDs: ${uuids[*]}"

found="$(timeout 20 airscan-discover 2>&1)"
echo "$found"
failed=0
if [ -z "${uuids[0]}" ] || [ "${uuids[0]}" = "${uuids[1]}" ]; then
    echo "FAILED: the two scanners do not have two UUIDs"
    failed=1
fi
# The devices a SANE front end gets from sane-airscan's own discovery,
# which takes devices of one UUID for one.
if [ -n "$airscan_scan" ]; then
    mkdir -p "$work/sane"
    listed="$(SANE_CONFIG_DIR="$work/sane" timeout 30 "$airscan_scan" none Gray 100 Flatbed \
        "$work/none" 2>&1 | grep '^airscan_scan: device .*qv70 dns-sd test')"
    echo "$listed"
    if [ "$(grep -c . <<<"$listed")" -ne 2 ]; then
        echo "FAILED: the SANE front end does not see the two scanners as two"
        failed=1
    fi
fi
for server in "${servers[@]}"; do
    kill -TERM "$server"
    wait "$server" || { echo "FAILED: qv70d exited with $?"; failed=1; }
done
cat "$work"/qv70d-*.log
for port in "${ports[@]}"; do
    if ! grep -q "qv70 dns-sd test.* = http://127.0.0.1:$port/eSCL/, eSCL" <<<"$found"; then
        echo "FAILED: airscan-discover did not find the scanner on port $port"
        failed=1
    fi
done
[ "$failed" -eq 0 ] || exit 1
echo "passed"
