#!/usr/bin/env bash
# The virtual scanner library exports exactly the functions qv70_virtual.h
# declares, under their plain C names (so C and any language's FFI reach
# them). "exported_names.sh LIBRARY HEADER [OBJDUMP]": nm reads a shared
# object, the mingw objdump a DLL's export table.
set -euo pipefail
library="$1"
header="$2"
if [ $# -ge 3 ]; then
    exported="$("$3" -p "$library" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        sed -n 's/^\t\[ *[0-9]*\] //p' | sort)"
else
    exported="$(nm -D --defined-only "$library" | awk '{print $3}' | sort)"
fi
declared="$(grep '^QV70_VIRTUAL_API' "$header" | grep -o '\bVirtual[A-Za-z]*(' | tr -d '(' | sort)"
[ -n "$declared" ] || { echo "no declarations found in $header" >&2; exit 1; }
if [ "$exported" != "$declared" ]; then
    echo "$library: exports differ from $header (< exported, > declared):" >&2
    diff <(echo "$exported") <(echo "$declared") >&2 || true
    exit 1
fi
