#!/usr/bin/env bash
# Times feeder batches of 8 x 11 inch text pages at 300 dpi gray into one
# PDF, without and with --ocr eng (and with --auto-rotate --skip-blank too),
# and prints the OCR's cost per page beside the scan's own time. Medians of
# RUNS rounds (default 3).
#
# usage: bench/documents/run.sh QV70SCAN TEXT_PAGE_TOOL [RUNS] [PAGES]
#   e.g. bench/documents/run.sh build/frontend/qv70scan build/bench/documents/bench_text_page
set -euo pipefail

scan="$1"
tool="$2"
runs="${3:-3}"
pages="${4:-5}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

"$tool" "$tmp/letter.png"

seconds() {
    local start end
    start=$(date +%s%N)
    "$@" 2>/dev/null
    end=$(date +%s%N)
    echo "scale=3; ($end - $start) / 1000000000" | bc
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

batch=("$scan" -d virtual --virtual-document "$tmp/letter.png" --virtual-pages "$pages"
    --resolution 300 -x 8in -y 11in --batch -o "$tmp/out.pdf")
declare -A times
for kind in plain ocr all; do
    for ((i = 0; i < runs; i++)); do
        case $kind in
        plain) seconds "${batch[@]}" ;;
        ocr) seconds "${batch[@]}" --ocr eng ;;
        all) seconds "${batch[@]}" --ocr eng --auto-rotate --skip-blank ;;
        esac
    done | median >"$tmp/$kind"
    times[$kind]=$(cat "$tmp/$kind")
done
per_page() { echo "scale=3; ($1 - ${times[plain]}) / $pages" | bc; }
printf '%d pages, 300 dpi gray, 8 x 11 in, median of %d\n' "$pages" "$runs"
printf 'scan into PDF:                 %6.3f s (%.3f s a page)\n' "${times[plain]}" \
    "$(echo "scale=3; ${times[plain]} / $pages" | bc)"
printf 'with --ocr eng:                %6.3f s (OCR %.3f s a page beyond the scan)\n' \
    "${times[ocr]}" "$(per_page "${times[ocr]}")"
printf 'with --auto-rotate --skip-blank: %4.3f s (%.3f s a page beyond the scan)\n' \
    "${times[all]}" "$(per_page "${times[all]}")"
