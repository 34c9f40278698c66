#!/bin/sh
# Instructions per page of the 64-bit Arm qv70scan, counted under
# qemu-aarch64 by the insn_count.c plugin (times under emulation say
# nothing). "count.sh BUILD [OTHER_BUILD]" scans a few whole pages of the
# virtual scanner with BUILD's qv70scan (default build-aarch64), and with
# OTHER_BUILD's too when given, and prints each count.
set -eu
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-aarch64}"
other="${2:-}"
work="$(mktemp -d /tmp/qv70-count-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cc -O2 -shared -fPIC -o "$work/insn_count.so" "$root/bench/aarch64/insn_count.c"
count() {
    program="$1/frontend/qv70scan"
    shift
    qemu-aarch64 -L / -plugin "$work/insn_count.so" "$program" -d virtual "$@" \
        --format pnm -o "$work/page.pnm" 2>&1 >/dev/null | sed -n 's/^instructions: //p'
}
printf "%-34s %14s" "page" "$build"
[ -z "$other" ] || printf " %14s" "$other"
printf '\n'
for page in "gray 150" "gray 300" "color 100" "color 150" "color 300" "lineart 300"; do
    set -- $page
    printf '%-34s %14s' "--mode $1 --resolution $2" "$(count "$build" --mode "$1" --resolution "$2")"
    [ -z "$other" ] || printf ' %14s' "$(count "$other" --mode "$1" --resolution "$2")"
    printf '\n'
done
