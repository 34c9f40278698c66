#!/usr/bin/env bash
# The virtual scanner library exports the names of qv70_virtual.h and nothing
# else: every defined dynamic symbol demangles to a Virtual... function.
set -euo pipefail
library="$1"
names="$(nm -D --defined-only "$library" | awk '{print $3}' | c++filt)"
[ -n "$names" ] || { echo "no exported names in $library" >&2; exit 1; }
stray="$(grep -v '^Virtual[A-Za-z]*(' <<<"$names" || true)"
if [ -n "$stray" ]; then
    echo "exported but not part of qv70_virtual.h:" >&2
    echo "$stray" >&2
    exit 1
fi
grep -q '^VirtualCreate(' <<<"$names"
grep -q '^VirtualExecuteCommand(' <<<"$names"
