#!/usr/bin/env bash
# Times whole qv70scan runs on a noisy colour 600 dpi page (the built-in
# test chart with sensor-like noise, laid on the virtual glass) into PNM, PNG
# and TIFF, and prints each against the PNM run of the same round; then gray
# 150 and 100 against gray 300 dpi (150 is scanned at 300 and halved on the
# host, 100 is a hardware resolution) and the peak memory of plain-chart scans.
# Medians of RUNS rounds (default 5). With OTHER, a second qv70scan (another
# build) runs in the same rounds and each of its figures is printed too.
#
# usage: bench/frontend/run.sh QV70SCAN NOISY_PAGE_TOOL [RUNS] [OTHER_QV70SCAN]
#   e.g. bench/frontend/run.sh build/frontend/qv70scan \
#            build/bench/frontend/bench_noisy_page 5 build-main/frontend/qv70scan
set -euo pipefail

scan="$1"
noisy_tool="$2"
runs="${3:-5}"
other="${4:-}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

"$scan" -d virtual --mode color --resolution 600 --format pnm -o "$tmp/chart.pnm"
"$noisy_tool" "$tmp/chart.pnm" "$tmp/noisy.png"
rm -f "$tmp/chart.pnm"

# Seconds of one run of "$@" (wall time).
seconds() {
    local start end
    start=$(date +%s%N)
    "$@" 2>/dev/null
    end=$(date +%s%N)
    echo "scale=3; ($end - $start) / 1000000000" | bc
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Cases: a name and the options of the scan.
noisy=(-d virtual --virtual-document "$tmp/noisy.png" --mode color --resolution 600)
chart=(-d virtual --mode gray)
names=(pnm png png-6 tiff tiff-lzw gray300 gray150 gray100)
declare -A opts=(
    [pnm]="${noisy[*]} --format pnm"
    [png]="${noisy[*]} --format png"
    [png-6]="${noisy[*]} --format png --compression 6"
    [tiff]="${noisy[*]} --format tiff"
    [tiff-lzw]="${noisy[*]} --format tiff --tiff-compression lzw"
    [gray300]="${chart[*]} --resolution 300 --format pnm"
    [gray150]="${chart[*]} --resolution 150 --format pnm"
    [gray100]="${chart[*]} --resolution 100 --format pnm"
)
programs=(new)
declare -A binary=([new]="$scan")
if [ -n "$other" ]; then
    programs+=(other)
    binary[other]="$other"
fi

for ((round = 1; round <= runs; ++round)); do
    for program in "${programs[@]}"; do
        for name in "${names[@]}"; do
            # Options the other build does not know are skipped for it.
            # shellcheck disable=SC2086
            if ! "${binary[$program]}" ${opts[$name]} -x 1 -y 1 -o "$tmp/probe" 2>/dev/null; then
                continue
            fi
            # shellcheck disable=SC2086
            seconds "${binary[$program]}" ${opts[$name]} -o "$tmp/$program-$name" \
                >>"$tmp/$program-$name.times"
            stat -c %s "$tmp/$program-$name" >"$tmp/$program-$name.size"
            rm -f "$tmp/$program-$name"
        done
    done
done

for program in "${programs[@]}"; do
    echo "== ${binary[$program]} (medians of $runs runs)"
    [ -f "$tmp/$program-pnm.times" ] || continue
    pnm=$(median <"$tmp/$program-pnm.times")
    gray300=$(median <"$tmp/$program-gray300.times")
    for name in "${names[@]}"; do
        [ -f "$tmp/$program-$name.times" ] || continue
        t=$(median <"$tmp/$program-$name.times")
        base=$pnm
        against="noisy colour 600 PNM"
        if [[ $name == gray* ]]; then
            base=$gray300
            against="gray 300 PNM"
        fi
        printf '%-9s %7.3f s  %5.2f x %-22s %11d bytes\n' "$name" "$t" \
            "$(echo "scale=3; $t / $base" | bc)" "$against" "$(cat "$tmp/$program-$name.size")"
    done
done

if [ -n "$other" ]; then
    echo "== new against other"
    for name in "${names[@]}"; do
        [ -f "$tmp/new-$name.times" ] && [ -f "$tmp/other-$name.times" ] || continue
        a=$(median <"$tmp/new-$name.times")
        b=$(median <"$tmp/other-$name.times")
        printf '%-9s %5.2f x\n' "$name" "$(echo "scale=3; $a / $b" | bc)"
    done
fi

# Peak memory of plain-chart scans (the noisy page itself is held whole by
# the virtual scanner, so it is left out here).
if [ -x /usr/bin/time ]; then
    echo "== peak RSS, built-in chart"
    for program in "${programs[@]}"; do
        for case in "color 600 png" "color 600 tiff" "gray 300 png"; do
            read -r mode res format <<<"$case"
            kb=$(/usr/bin/time -f %M "${binary[$program]}" -d virtual --mode "$mode" \
                --resolution "$res" --format "$format" -o "$tmp/rss" 2>&1 >/dev/null | tail -1)
            printf '%-6s %-16s %6d KB\n' "$program" "$case" "$kb"
        done
    done
fi
