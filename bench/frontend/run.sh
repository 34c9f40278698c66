#!/usr/bin/env bash
# Times whole qv70scan runs on a noisy colour 600 dpi page (the built-in
# test chart with sensor-like noise, laid on the virtual glass) into PNM, PNG,
# TIFF and JPEG, and prints each against the PNM run of the same round (PNG
# and TIFF also on one thread, JPEG also with --jpeg-fast, and the JPEG's
# size against the --jpeg-fast one); then gray 150 and 100 against gray 300
# dpi (150 is scanned at 300 and halved on the host, 100 is a hardware
# resolution) and the peak memory of plain-chart scans, a full-bed colour
# 1200 dpi PNG among them. Medians of RUNS rounds (default 5).
#
# With OTHER (another build's qv70scan), it runs in the same rounds and its
# figures are printed beside the first's, with the ratio of the two. With
# OTHER_NOISY_TOOL (that build's page tool), the other build scans the page
# its own tool makes (an older tool may store it compressed); the two pages
# are checked to decode to the same pixels first.
#
# usage: bench/frontend/run.sh QV70SCAN NOISY_PAGE_TOOL [RUNS] [OTHER [OTHER_NOISY_TOOL]]
#   e.g. bench/frontend/run.sh build/frontend/qv70scan \
#            build/bench/frontend/bench_noisy_page 5 \
#            ../base/build/frontend/qv70scan ../base/build/bench/frontend/bench_noisy_page
set -euo pipefail

scan="$1"
noisy_tool="$2"
runs="${3:-5}"
other="${4:-}"
other_tool="${5:-}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

"$scan" -d virtual --mode color --resolution 600 --format pnm -o "$tmp/chart.pnm"
"$noisy_tool" "$tmp/chart.pnm" "$tmp/new-noisy.png"
page_other="$tmp/new-noisy.png"
if [ -n "$other" ] && [ -n "$other_tool" ]; then
    "$other_tool" "$tmp/chart.pnm" "$tmp/other-noisy.png"
    page_other="$tmp/other-noisy.png"
    for page in new other; do
        "$scan" -d virtual --virtual-document "$tmp/$page-noisy.png" --mode color \
            --resolution 600 --format pnm -o "$tmp/$page-noisy.pnm"
    done
    if ! cmp -s "$tmp/new-noisy.pnm" "$tmp/other-noisy.pnm"; then
        echo "the two noisy pages do not show the same pixels" >&2
        exit 1
    fi
    rm -f "$tmp/new-noisy.pnm" "$tmp/other-noisy.pnm"
fi
rm -f "$tmp/chart.pnm"
printf 'noisy page: %d bytes' "$(stat -c %s "$tmp/new-noisy.png")"
[ "$page_other" = "$tmp/new-noisy.png" ] || printf ', other build'"'"'s %d bytes' \
    "$(stat -c %s "$page_other")"
echo

# Seconds of one run of "$@" (wall time).
seconds() {
    local start end
    start=$(date +%s%N)
    "$@" 2>/dev/null
    end=$(date +%s%N)
    echo "scale=3; ($end - $start) / 1000000000" | bc
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Cases: a name and the options of the scan; NOISY stands for the page.
names=(pnm png png-1t png-6 tiff tiff-1t tiff-lzw jpeg jpeg-fast gray300 gray150 gray100)
declare -A opts=(
    [pnm]="--virtual-document NOISY --mode color --resolution 600 --format pnm"
    [png]="--virtual-document NOISY --mode color --resolution 600 --format png"
    [png-1t]="--virtual-document NOISY --mode color --resolution 600 --format png --threads 1"
    [png-6]="--virtual-document NOISY --mode color --resolution 600 --format png --compression 6"
    [tiff]="--virtual-document NOISY --mode color --resolution 600 --format tiff"
    [tiff-1t]="--virtual-document NOISY --mode color --resolution 600 --format tiff --threads 1"
    [tiff-lzw]="--virtual-document NOISY --mode color --resolution 600 --format tiff --tiff-compression lzw"
    [jpeg]="--virtual-document NOISY --mode color --resolution 600 --format jpeg"
    [jpeg-fast]="--virtual-document NOISY --mode color --resolution 600 --format jpeg --jpeg-fast"
    [gray300]="--mode gray --resolution 300 --format pnm"
    [gray150]="--mode gray --resolution 150 --format pnm"
    [gray100]="--mode gray --resolution 100 --format pnm"
)
programs=(new)
declare -A binary=([new]="$scan")
declare -A page=([new]="$tmp/new-noisy.png")
if [ -n "$other" ]; then
    programs+=(other)
    binary[other]="$other"
    page[other]="$page_other"
fi

for ((round = 1; round <= runs; ++round)); do
    for program in "${programs[@]}"; do
        for name in "${names[@]}"; do
            options="${opts[$name]/NOISY/${page[$program]}}"
            # Options the other build does not know are skipped for it.
            # shellcheck disable=SC2086
            if ! "${binary[$program]}" -d virtual $options -x 1 -y 1 -o "$tmp/probe" 2>/dev/null; then
                continue
            fi
            # shellcheck disable=SC2086
            seconds "${binary[$program]}" -d virtual $options -o "$tmp/$program-$name" \
                >>"$tmp/$program-$name.times"
            stat -c %s "$tmp/$program-$name" >"$tmp/$program-$name.size"
            rm -f "$tmp/$program-$name"
        done
    done
done

# One program's figure for a case: seconds, the ratio to its base case and
# the file's size, or blanks when it did not run.
figure() {
    local program="$1" name="$2" base t
    if [ ! -f "$tmp/$program-$name.times" ]; then
        printf '%8s %6s %11s' - - -
        return
    fi
    base=pnm
    [[ $name == gray* ]] && base=gray300
    t=$(median <"$tmp/$program-$name.times")
    printf '%8.3f %6.2f %11d' "$t" \
        "$(echo "scale=3; $t / $(median <"$tmp/$program-$base.times")" | bc)" \
        "$(cat "$tmp/$program-$name.size")"
}

echo "== medians of $runs runs; ratios against the noisy colour 600 PNM run, gray against gray 300"
echo "   new:   $scan"
[ -n "$other" ] && echo "   other: $other"
header=$(printf '%-9s %8s %6s %11s' case "new s" ratio bytes)
[ -n "$other" ] && header+=$(printf '  %8s %6s %11s  %9s' "other s" ratio bytes "new/other")
echo "$header"
for name in "${names[@]}"; do
    line=$(printf '%-9s %s' "$name" "$(figure new "$name")")
    if [ -n "$other" ]; then
        line+="  $(figure other "$name")"
        if [ -f "$tmp/new-$name.times" ] && [ -f "$tmp/other-$name.times" ]; then
            line+=$(printf '  %9.2f' "$(echo "scale=3; $(median <"$tmp/new-$name.times") / \
                $(median <"$tmp/other-$name.times")" | bc)")
        fi
    fi
    echo "$line"
done

# The JPEG's size with the tables made for it against the standard tables'.
for program in "${programs[@]}"; do
    if [ -f "$tmp/$program-jpeg-fast.size" ]; then
        printf '%-6s JPEG fitted / standard tables: %s bytes / %s bytes = %.3f\n' "$program" \
            "$(cat "$tmp/$program-jpeg.size")" "$(cat "$tmp/$program-jpeg-fast.size")" \
            "$(echo "scale=4; $(cat "$tmp/$program-jpeg.size") / \
                $(cat "$tmp/$program-jpeg-fast.size")" | bc)"
    fi
done

# Peak memory of plain-chart scans (the noisy page itself is held whole by
# the virtual scanner, so it is left out here).
if [ -x /usr/bin/time ]; then
    echo "== peak RSS, built-in chart (KB)"
    printf '%-16s' case
    for program in "${programs[@]}"; do printf ' %8s' "$program"; done
    echo
    for case in "color 600 pnm" "color 600 png" "color 600 tiff" "color 600 jpeg" \
        "color 1200 png" "gray 300 png" "gray 150 pnm"; do
        read -r mode res format <<<"$case"
        printf '%-16s' "$case"
        for program in "${programs[@]}"; do
            kb=$(/usr/bin/time -f %M "${binary[$program]}" -d virtual --mode "$mode" \
                --resolution "$res" --format "$format" -o "$tmp/rss" 2>&1 >/dev/null | tail -1)
            printf ' %8d' "$kb"
        done
        echo
    done
fi
