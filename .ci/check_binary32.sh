#!/usr/bin/env bash
# Fails when the objects of the system's own code in a 32-bit x86 build hold
# x87 arithmetic: there floating point must be computed in SSE2 registers, so
# that results are binary32 and binary64 whatever precision the caller left
# in the x87 control word. Moves through x87 registers (float return values
# of the i386 calling convention) are allowed.
# Usage: check_binary32.sh OBJDUMP DIR... (every .o, .obj and .a below DIR)
set -euo pipefail
objdump="$1"
shift
mapfile -t objects < <(find "$@" \( -name '*.o' -o -name '*.obj' -o -name '*.a' \) \
    -not -path '*/googletest/*' -not -path '*/CMakeFiles/CMakeScratch/*' \
    -not -path '*/CMakeFiles/[0-9]*/*' | sort)
if [ "${#objects[@]}" -eq 0 ]; then
    echo "check_binary32: no objects under $*" >&2
    exit 1
fi
moves='^(fld|flds|fldl|fldt|fst|fsts|fstl|fstp|fstps|fstpl|fstpt|fxch|fldz|fld1)$'
found=0
for object in "${objects[@]}"; do
    x87=$("$objdump" -d "$object" | awk -F'\t' 'NF >= 3 { split($3, w, " "); print w[1] }' |
        grep -E '^f' | grep -vE "$moves" | sort -u | tr '\n' ' ' || true)
    if [ -n "$x87" ]; then
        echo "check_binary32: x87 arithmetic in $object: $x87" >&2
        found=1
    fi
done
[ "$found" -eq 0 ] && echo "check_binary32: ${#objects[@]} objects, no x87 arithmetic"
exit "$found"
