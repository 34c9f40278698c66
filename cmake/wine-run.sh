#!/bin/sh
# Runs a Windows test program under wine without a display, in a prefix
# inside the build folder (made on first use). The DLLs of the build sit in
# its bin/ folder; the programs are linked there too.
set -e
prefix="${WINEPREFIX:-$(dirname "$1")/../wineprefix}"
case "$1" in
*/bin/*) prefix="${WINEPREFIX:-${1%%/bin/*}/wineprefix}" ;;
esac
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    # One prefix for all: the first program in makes it, the others wait.
    exec 9>"$WINEPREFIX.lock"
    flock 9
    [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 || true
    flock -u 9
fi
exec wine "$@"
