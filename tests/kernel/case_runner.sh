# Runs one case of cases.txt and prints what it did, the same way on the host
# (bash, -d virtual) and in the guest (busybox sh, the kernel's device).
# Sourced; needs QV70SCAN set.

# run_case NAME OUTDIR DEVICE-ARGUMENTS SCAN-ARGUMENTS: runs qv70scan in
# OUTDIR/NAME, its standard output in stdout.txt, standard error in
# stderr.txt, then prints the summary.
run_case() {
    _name=$1
    _dir=$2/$1
    mkdir -p "$_dir"
    # Word splitting of the argument strings is wanted: they hold no blanks.
    # shellcheck disable=SC2086
    if (cd "$_dir" && "$QV70SCAN" $3 $4 >stdout.txt 2>stderr.txt); then
        _code=0
    else
        _code=$?
    fi
    summarize_case "$_name" "$_dir" "$_code"
}

# summarize_case NAME DIR EXIT: one line for the exit status, one per line of
# standard error, one with the sha256 of every other file, by name.
summarize_case() {
    echo "case $1 exit $3"
    while IFS= read -r _line; do
        echo "case $1 stderr $_line"
    done <"$2/stderr.txt"
    for _file in $(cd "$2" && ls | sort); do
        [ "$_file" = stderr.txt ] && continue
        _sum=$(sha256sum <"$2/$_file" | cut -d' ' -f1)
        echo "case $1 file $_file $_sum"
    done
}

# device_options LUN: the virtual scanner's options of that LUN.
device_options() {
    grep -v '^#' "$DEVICES_FILE" | while IFS='|' read -r _lun _options; do
        [ "$_lun" = "$1" ] && echo "$_options"
    done
}
