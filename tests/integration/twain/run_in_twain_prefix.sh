#!/bin/sh
# Runs a TWAIN test program under wine in the build's TWAIN prefix
# (build/wineprefix-twain, or $QV70_TWAIN_PREFIX), with QV70.ds installed as
# C:\windows\twain_32\sane.ds: wine's source manager lists only that name
# and gphoto2.ds. Usage: run_in_twain_prefix.sh QV70.ds PROGRAM [ARGS...]
set -e
source="$1"
shift
case "$1" in
*/bin/*) build="${1%/bin/*}" ;;
*) build="$(dirname "$1")/.." ;;
esac
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
build="$(cd "$build" && pwd)"
export WINEPREFIX="$build/${QV70_TWAIN_PREFIX:-wineprefix-twain}"
"$root/cmake/wine-run.sh" --prepare "$build"
folder="$WINEPREFIX/drive_c/windows/twain_32"
mkdir -p "$folder"
# Installed only when it changed, and atomically, for tests running side by side.
if ! cmp -s "$source" "$folder/sane.ds"; then
    cp "$source" "$folder/sane.ds.$$"
    mv -f "$folder/sane.ds.$$" "$folder/sane.ds"
fi
# A display only for the tests of the dialog.
if [ "$QV70_TWAIN_DISPLAY" != 1 ]; then export DISPLAY=; fi
export WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml=;sane.ds=n"
exec wine "$@"
