#!/usr/bin/env bash
# A module library exports exactly the names a front end calls and nothing
# else: reads the dynamic symbol table of an ELF library (nm -D) or the
# export table of a DLL (OBJDUMP -p) and fails on any name missing or extra.
# Usage: export_names.sh QV70_32|QV70drv LIBRARY [OBJDUMP]
set -euo pipefail
module="$1"
library="$2"
objdump="${3:-i686-w64-mingw32-objdump}"

case "$module" in
QV70_32)
    want=(KOR_SCAN_InitModule KOR_SCAN_EndModule KOR_SCAN_GetDllCount KOR_SCAN_GetLastError
        KOR_SCAN_EndScan KOR_AbortSCAN KOR_SCAN_Park KOR_SCAN_StartBatchScan
        KOR_SCAN_EndBatchScan KOR_SCAN_WarmUpLamp KOR_SCAN_GetLptMode KOR_SCAN_GetInterfaceInfo
        KOR_SCAN_GetDrvCap KOR_SCAN_SetParam KOR_SCAN_GetInfo KOR_SCAN_StartScan
        KOR_SCAN_IfADFWork KOR_SCAN_CheckAutoScanButton KOR_SCAN_ResetAutoScanButton WaitProc
        KOR_SCAN_GetData)
    ;;
QV70drv)
    want=(InitASPI Reset_scanner Get_parameter Set_parameter Start_scan Abort_scan Read_image_data)
    ;;
*)
    echo "export_names.sh: no such module: $module" >&2
    exit 2
    ;;
esac

# The table is read whole before it is looked at, so a tool that fails is
# not hidden by a pipe.
if [ "$(head -c 2 "$library")" = MZ ]; then
    table="$("$objdump" -p "$library")"
    got="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$table" |
        sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p')"
else
    table="$(nm -D --defined-only "$library")"
    got="$(awk '{ sub(/@.*/, "", $NF); print $NF }' <<<"$table")"
fi
got="$(sort <<<"$got")"
expected="$(printf '%s\n' "${want[@]}" | sort)"

if [ "$got" != "$expected" ]; then
    echo "$library: exports differ from the module's interface" >&2
    missing="$(comm -13 <(echo "$got") <(echo "$expected"))"
    extra="$(comm -23 <(echo "$got") <(echo "$expected"))"
    [ -z "$missing" ] || { echo "missing:" >&2; echo "$missing" >&2; }
    [ -z "$extra" ] || { echo "not part of the interface:" >&2; echo "$extra" | c++filt >&2; }
    exit 1
fi
echo "$library: the ${#want[@]} exports and nothing else"
