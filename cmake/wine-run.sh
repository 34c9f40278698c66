#!/bin/sh
# Runs a Windows test program under wine without a display, in a prefix
# inside the build folder (build/bin/x.exe -> build/wineprefix), made on
# first use. The build's DLLs sit beside the programs in bin/.
# "wine-run.sh --prepare BUILD" only makes the prefix, so that no test
# program's first start pays for it.
set -e
prepare=
case "$1" in
--prepare) prepare=1 build="$2" ;;
*/bin/*) build="${1%/bin/*}" ;;
*) build="$(dirname "$1")/.." ;;
esac
export WINEPREFIX="${WINEPREFIX:-$build/wineprefix}" WINEDEBUG=-all DISPLAY=
export WINEDLLOVERRIDES="mscoree,mshtml="
ready="$WINEPREFIX.ready"
if [ ! -f "$ready" ]; then
    # One prefix for all: the first program in makes it, the others wait
    # until its first start has finished.
    mkdir -p "$WINEPREFIX"
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$ready" ]; then
        wineboot -i >/dev/null 2>&1 || true
        wineserver -w || true
        touch "$ready"
    fi
    flock -u 9
    exec 9>&-
fi
[ -z "$prepare" ] || exit 0
exec wine "$@"
