#!/usr/bin/env bash
# CI stage of qv70d: installs the eSCL client library sane-airscan (alone,
# without what it recommends) and a private avahi-daemon's packages, runs
# the server's tests again with them in the Release and the sanitizer
# builds, then sends malformed requests to the sanitizer build of the
# server for a bounded time. Expects build/ and build-asan/ from .ci/run.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
fuzz_seconds="${QV70_FUZZ_SECONDS:-30}"
started=$SECONDS

as_root="$root/scripts/as_root.sh"
apt=("$as_root" env DEBIAN_FRONTEND=noninteractive apt-get install -y
    --no-install-recommends -o DPkg::Lock::Timeout=600)

echo "== server: packages"
# The client library under test, and nothing of the scanner stacks it recommends.
"${apt[@]}" sane-airscan
# For the DNS-SD test: a dbus and an avahi-daemon of its own, in namespaces.
"${apt[@]}" avahi-daemon dbus-daemon iproute2 util-linux
# For the link-local test: namespaces joined by a veth pair, and curl in one.
"${apt[@]}" curl
if dpkg-query -W -f='${Status}' libsane1 2>/dev/null | grep -q "install ok installed"; then
    echo "stage_server: libsane1 must not be installed" >&2
    exit 1
fi

echo "== server: tests with the eSCL client (Release)"
ctest --test-dir build -R '^server' --output-on-failure -j "$(nproc)"

echo "== server: tests with the eSCL client (ASan, UBSan)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir build-asan -R '^server' --output-on-failure -j "$(nproc)"

echo "== server: malformed requests for ${fuzz_seconds} s (ASan, UBSan)"
log="$(mktemp /tmp/qv70d-fuzz-XXXXXX)"
build-asan/server/qv70d -d virtual --virtual-pages 1000 --job-timeout 1 --no-dns-sd \
    --listen 127.0.0.1:0 2>"$log" &
server=$!
stop_server() { kill -TERM "$server" 2>/dev/null || true; }
trap stop_server EXIT
for _ in $(seq 500); do grep -q "on http://127.0.0.1:" "$log" && break; sleep 0.02; done
port="$(grep -o 'http://127.0.0.1:[0-9]*' "$log" | head -1 | cut -d: -f3)"
fuzz_status=0
build-asan/tests/integration/server/request_fuzzer "$port" "$fuzz_seconds" || fuzz_status=$?
kill -TERM "$server"
server_status=0
wait "$server" || server_status=$?
trap - EXIT
if [ "$fuzz_status" -ne 0 ] || [ "$server_status" -ne 0 ] || grep -q "runtime error" "$log"; then
    echo "stage_server: the server did not come through (fuzzer $fuzz_status, server $server_status)"
    grep -v '^qv70d: \(GET\|POST\|DELETE\|PUT\|HEAD\|OPTIONS\|job\|http\)' "$log" | tail -40
    exit 1
fi
rm -f "$log"
echo "== server: done in $((SECONDS - started)) s"
