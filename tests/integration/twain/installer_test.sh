#!/bin/sh
# qv70-setup.exe in a fresh wine prefix: a silent install puts every file
# in place and lists the uninstaller; the installed source acquires through
# wine's source manager (under the name it lists, sane.ds) with the test
# application run from a folder of its own, so that it and the source use
# the installed DLLs; a silent uninstall leaves nothing behind.
# Usage: installer_test.sh BUILD SETUP TEST_PROGRAM VIRTUAL_DLL
set -eu
build="$(cd "$1" && pwd)"
setup="$2"
program="$3"
virtual="$4"
export WINEPREFIX="$build/wineprefix-setup" WINEDEBUG=-all DISPLAY=
export WINEDLLOVERRIDES="mscoree,mshtml=;sane.ds=n"
rm -rf "$WINEPREFIX" "$WINEPREFIX.ready"
wineboot -i >/dev/null 2>&1 || true
wineserver -w
windows="$WINEPREFIX/drive_c/windows"
installed="$windows/system32/QV70_32.dll
$windows/system32/QV70drv.dll
$windows/system32/qv70_platform.dll
$windows/twain_32/QV70.ds
$windows/qv70_32.ini
$WINEPREFIX/drive_c/Program Files/QV70/uninstall.exe"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QV70'
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

wine "$setup" /S
wineserver -w
echo "$installed" | while IFS= read -r file; do
    [ -f "$file" ] || fail "not installed: $file"
done
cmp -s "$build/bin/QV70.ds" "$windows/twain_32/QV70.ds" || fail "QV70.ds differs from the build's"
wine reg query "$key" /v UninstallString >/dev/null 2>&1 || fail "no uninstaller in Add/Remove Programs"

# The installed source, under the name wine's manager lists.
cp "$windows/twain_32/QV70.ds" "$windows/twain_32/sane.ds"
alone="$(mktemp -d)"
trap 'rm -rf "$alone"' EXIT
cp "$program" "$virtual" "$alone/"
wine "$alone/$(basename "$program")" \
    --gtest_filter='Cases/TwainTransfers.GiveTheFrontEndsImage/colour_native_300:TwainSource.FeederBatchGivesOneTransferPerPage' ||
    fail "acquiring through the installed source"
rm -f "$windows/twain_32/sane.ds"

wine "$WINEPREFIX/drive_c/Program Files/QV70/uninstall.exe" /S
wineserver -w
echo "$installed" | while IFS= read -r file; do
    [ ! -e "$file" ] || fail "left after uninstalling: $file"
done
[ ! -e "$WINEPREFIX/drive_c/Program Files/QV70" ] || fail "the install folder is left"
if wine reg query "$key" >/dev/null 2>&1; then fail "the uninstall entry is left"; fi
echo "installed, used and uninstalled cleanly"
