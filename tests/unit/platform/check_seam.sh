#!/bin/sh
# The platform seam holds: the core and the null backend include no header of
# an operating system (only the standard library's and the platform's own),
# and no product source includes the test hooks (qv70_platform_testing.h).
# Usage: check_seam.sh SOURCE_DIR
set -eu
root="$1"
status=0
for file in "$root"/platform/core/* "$root"/platform/null/*; do
    # Standard C++ headers have bare names: <atomic>, <cstdio>.
    if grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*<[^>]*[./][^>]*>' "$file"; then
        echo "$file: includes a system header" >&2
        status=1
    fi
done
for dir in common command_module scan_module frontend server virtual_scanner platform/posix \
    platform/win32 platform/null client writers twain; do
    [ -d "$root/$dir" ] || continue
    if grep -rn --include='*.c' --include='*.cpp' --include='*.h' 'qv70_platform_testing\.h' \
        "$root/$dir"; then
        echo "$dir: product code includes the test hooks" >&2
        status=1
    fi
done
exit $status
