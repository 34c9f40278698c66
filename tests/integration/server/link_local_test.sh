#!/usr/bin/env bash
# qv70d reached at a link-local IPv6 address, as clients that find eSCL
# scanners over IPv6 reach them: two network namespaces of the test's own
# joined by a veth pair, fe80:: addresses on it, qv70d in one and the
# clients (curl, and sane-airscan where it is installed) in the other.
# qv70d listens once on its link-local address and once on the wildcard
# (as when sharing). Exits 77 (skipped) with the reason where that cannot
# be set up (it needs root). The namespaces are removed on exit.
#
#   link_local_test.sh QV70D AIRSCAN_SCAN
set -uo pipefail

qv70d="$1"
airscan_scan="$2"
skip() {
    echo "skipped: $*"
    exit 77
}
fail() {
    echo "FAILED: $*"
    exit 1
}

for program in ip curl; do
    command -v "$program" >/dev/null 2>&1 || skip "$program is not installed"
done
[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"

id="$$"
server_ns="qv70-ll-s-$id"
client_ns="qv70-ll-c-$id"
server_if="qv70s$id"
client_if="qv70c$id"
work="$(mktemp -d /tmp/qv70d-link-local-XXXXXX)"
server=""
finish() {
    [ -n "$server" ] && kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null
    ip netns del "$server_ns" 2>/dev/null
    ip netns del "$client_ns" 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT

ip netns add "$server_ns" || skip "cannot add a network namespace"
ip netns add "$client_ns" || skip "cannot add a network namespace"
in_client() { ip netns exec "$client_ns" "$@"; }
ip link add "$server_if" netns "$server_ns" type veth peer name "$client_if" netns "$client_ns" ||
    skip "cannot make a veth pair"
for ns in "$server_ns" "$client_ns"; do
    ip -n "$ns" link set lo up || skip "cannot set up the loopback interface"
    # Fixed addresses, and no duplicate detection to wait for.
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=0 2>/dev/null
done
ip -n "$server_ns" addr add fe80::5/64 dev "$server_if" nodad || skip "no IPv6 here"
ip -n "$client_ns" addr add fe80::c/64 dev "$client_if" nodad || skip "no IPv6 here"
ip -n "$server_ns" link set "$server_if" up
ip -n "$client_ns" link set "$client_if" up
# Both ends carry traffic once both say LOWER_UP.
for _ in $(seq 100); do
    ip -n "$server_ns" link show "$server_if" | grep -q LOWER_UP &&
        ip -n "$client_ns" link show "$client_if" | grep -q LOWER_UP && break
    sleep 0.05
done

# Status, a job and its page over base, as an eSCL client asks for them.
scan_with_curl() {
    local base="$1" job page
    in_client curl -sS -g --max-time 10 -o "$work/status.xml" "$base/ScannerStatus" || return 1
    grep -q "<pwg:State>Idle</pwg:State>" "$work/status.xml" || return 1
    job="$(in_client curl -sS -g --max-time 10 -D - -o /dev/null -H 'Content-Type: text/xml' \
        --data-binary @- "$base/ScanJobs" <<XML | tr -d '\r' | sed -n 's/^Location: //Ip'
<?xml version="1.0" encoding="UTF-8"?>
<scan:ScanSettings xmlns:scan="http://schemas.hp.com/imaging/escl/2011/05/03" xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm"><pwg:Version>2.6</pwg:Version><pwg:InputSource>Platen</pwg:InputSource><scan:ColorMode>Grayscale8</scan:ColorMode><scan:XResolution>100</scan:XResolution><scan:YResolution>100</scan:YResolution><pwg:DocumentFormat>image/png</pwg:DocumentFormat></scan:ScanSettings>
XML
)"
    [ -n "$job" ] || return 1
    page="$base/ScanJobs/${job##*/ScanJobs/}/NextDocument"
    in_client curl -sS -g --max-time 30 -f -o "$work/page.png" "$page" || return 1
    [ "$(head -c 4 "$work/page.png" | od -An -c | tr -d ' ')" = "211PNG" ] || return 1
}

for listen in "[fe80::5%$server_if]:0" "0.0.0.0:0"; do
    echo "== qv70d --listen $listen"
    # ip netns exec becomes qv70d: $! is the server's own pid.
    ip netns exec "$server_ns" "$qv70d" -d virtual --no-dns-sd --listen "$listen" \
        2>"$work/qv70d.log" &
    server=$!
    for _ in $(seq 200); do grep -q "on http://" "$work/qv70d.log" && break; sleep 0.05; done
    port="$(grep -o 'on http://.*:[0-9]*/eSCL' "$work/qv70d.log" | head -1 | sed 's/.*:\([0-9]*\)\/eSCL/\1/')"
    [ -n "$port" ] || fail "qv70d did not start: $(cat "$work/qv70d.log")"
    # The client names the address with its own side's interface.
    base="http://[fe80::5%25$client_if]:$port/eSCL"
    scan_with_curl "$base" || fail "curl did not scan over $base: $(tail -5 "$work/qv70d.log")"
    echo "curl scanned a page over $base"
    printf '[devices]\n"qv70 link-local" = %s\n[options]\ndiscovery = disable\n[debug]\nenable = true\n' "$base/" \
        >"$work/airscan.conf"
    in_client env SANE_CONFIG_DIR="$work" "$airscan_scan" "e0:qv70 link-local" Gray 100 Flatbed \
        "$work/client" >"$work/airscan.log" 2>&1
    status=$?
    if [ "$status" -eq 77 ]; then
        echo "sane-airscan is not installed: only curl scanned"
    elif [ "$status" -ne 0 ] || [ ! -s "$work/client-1.pnm" ]; then
        cat "$work/airscan.log" "$work/qv70d.log"
        fail "sane-airscan did not scan over $base (status $status)"
    else
        echo "sane-airscan scanned a page over $base"
    fi
    rm -f "$work/client-1.pnm"
    kill -TERM "$server"
    wait "$server"
    status=$?
    server=""
    [ "$status" -eq 0 ] || fail "qv70d exited with $status: $(tail -5 "$work/qv70d.log")"
done
echo "passed"
