#!/usr/bin/env bash
# Measures the peak memory of a feeder batch into one PDF: 2 and 20 colour
# pages at 300 dpi from the virtual scanner. The writer streams every page,
# so the 20-page batch must peak where the 2-page one does; the script fails
# when it peaks more than 1 MiB higher. Needs /usr/bin/time (Debian: time).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
qv70scan="${1:-$root/build/frontend/qv70scan}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

peak() {
    /usr/bin/time -f %M "$qv70scan" -d virtual --virtual-pages "$1" --mode color \
        --resolution 300 --batch -o "$work/batch.pdf" 2>&1 >/dev/null | tail -1
}

two=$(peak 2)
twenty=$(peak 20)
echo "peak RSS: 2 pages ${two} KiB, 20 pages ${twenty} KiB ($(stat -c %s "$work/batch.pdf") bytes of PDF)"
if [ "$twenty" -gt $((two + 1024)) ]; then
    echo "pdf_batch_memory: the 20-page batch takes more memory than the 2-page one" >&2
    exit 1
fi
