#!/usr/bin/env bash
# CI stage: build the Debian packages with CPack (the libraries, their
# development files, the command-line tools, the network scanner), check each
# with lintian (no error, no warning), install them, use them as a user of
# the installed packages would (the man pages, qv70scan in every format,
# qv70d over eSCL, a tiny front end built with pkg-config and one with
# find_package, a front end in C), then purge them and check that nothing of
# them is left. A trap purges the packages whatever step fails. Packs the build
# folder it is given (.ci/run gives build/, the ci preset's, installed under
# /usr), else makes build-package with the same settings but no tests or
# benchmarks.
# usage: .ci/stage_package.sh [BUILD_DIR]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-package"
if [ $# -gt 0 ]; then
    build="$(cd "$1" && pwd)"
fi
started=$(date +%s)

as_root="$root/scripts/as_root.sh"
apt_options=(-y -qq --no-install-recommends -o DPkg::Lock::Timeout=600)
apt() {
    "$as_root" env DEBIAN_FRONTEND=noninteractive apt-get "$@" >"$work/apt.log" 2>&1 ||
        { cat "$work/apt.log" >&2; return 1; }
}

# Whether a command's output holds an extended regular expression. The
# output is read whole first: grep -q stopping early would end the command
# with SIGPIPE, which pipefail counts as a failure.
says() {
    local pattern=$1 output
    shift
    output="$("$@" 2>&1)" || true
    grep -Eq -- "$pattern" <<<"$output"
}

# The packages, as packaging/CMakeLists.txt names them.
packages=(libqv70-32-0 libqv70-dev qv70 qv70d)
work="$(mktemp -d /tmp/qv70-package-XXXXXX)"
chmod 755 "$work"
server=
cleanup() {
    local status=$?
    if [ -n "$server" ]; then kill -TERM "$server" 2>/dev/null || true; fi
    local installed=()
    for package in "${packages[@]}"; do
        if says "install ok installed" dpkg-query -W -f='${Status}' "$package"; then
            installed+=("$package")
        fi
    done
    if [ ${#installed[@]} -gt 0 ]; then
        echo "== purging the packages after a failure"
        apt purge "${apt_options[@]}" "${installed[@]}" || true
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT

fail() {
    echo "stage_package: $*" >&2
    exit 1
}

echo "== packages of the package stage"
apt install "${apt_options[@]}" dpkg-dev man-db groff-base cmake g++ pkg-config \
    poppler-utils libtiff-tools libjpeg-turbo-progs qpdf curl lintian

echo "== building the packages"
if [ $# -eq 0 ]; then
    cmake -S "$root" --preset ci -B "$build" -DQV70_BUILD_TESTS=OFF -DQV70_BUILD_BENCH=OFF >/dev/null
fi
# The package installs under /usr, and a build made for elsewhere would say
# so in its pkg-config and CMake files.
for setting in CMAKE_INSTALL_PREFIX:PATH=/usr CMAKE_BUILD_TYPE:STRING=Release; do
    grep -qx "$setting" "$build/CMakeCache.txt" 2>/dev/null ||
        fail "$build is not configured with ${setting%%:*}=${setting#*=} (cmake --preset ci)"
done
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=()
for package in "${packages[@]}"; do
    deb="$(ls "$build/${package}"_*.deb)" || fail "no package $package"
    debs+=("$deb")
    dpkg-deb -f "$deb" Package Version Depends Recommends
    # What the packages own, for the check after the purge.
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' >>"$work/owned"
done
[ "$(ls "$build"/*.deb | wc -l)" -eq ${#packages[@]} ] || fail "packages besides ${packages[*]}"

echo "== lintian"
# Any error or warning fails (the overrides the packages carry say why).
status=0
lintian --fail-on error,warning "${debs[@]}" >"$work/lintian.txt" 2>&1 || status=$?
grep -v "^running with root privileges" "$work/lintian.txt" || true
[ "$status" = 0 ] && ! grep -Eq "^[EW]: " "$work/lintian.txt" ||
    fail "lintian reports errors or warnings (status $status)"

echo "== installing them"
apt install "${apt_options[@]}" "${debs[@]}"
getent group scanner >/dev/null || fail "the scanner group was not made"

# The rest runs as a plain user (nobody when CI runs as root).
if [ "$(id -u)" -eq 0 ]; then
    chown nobody "$work"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$work")
else
    as_user=(env)
fi
cp -r "$root/packaging/tests" "$work/tiny"
cp "$root/tests/integration/c_api/c_front_end.c" "$work/tiny/"
chmod -R a+rX "$work/tiny"
run() {
    (cd "$work" && "${as_user[@]}" "$@")
}

echo "== the man pages"
for page in qv70scan /usr/share/man/man1/qv70scan.1.gz qv70d; do
    flag=()
    [ "${page#/}" = "$page" ] || flag=(-l)
    warnings="$(run env MANWIDTH=80 man --warnings "${flag[@]}" "$page" 2>&1 >"$work/man.txt")"
    [ -z "$warnings" ] || fail "man $page warns: $warnings"
    grep -Eq "^ *qv70(scan - scan with|d - serve) a qv70 family" "$work/man.txt" ||
        fail "man $page does not render"
done
for program in qv70scan qv70d; do
    bash -n "/usr/share/bash-completion/completions/$program" ||
        fail "the completion of $program does not parse"
done
grep -q "^QV70D_OPTIONS=" /etc/default/qv70d || fail "no /etc/default/qv70d"

echo "== qv70scan in every format"
scan=(qv70scan -d virtual --resolution 100 -x 2in -y 1in)
run "${scan[@]}" --mode color -o scan.png
run "${scan[@]}" --mode color -o scan.tiff
run "${scan[@]}" --mode color -o scan.jpg
run "${scan[@]}" --mode gray -o scan.pdf
run "${scan[@]}" --mode lineart -o scan.pbm
run "${scan[@]}" --virtual-pages 3 --batch -o batch.pdf
[ "$(head -c 8 "$work/scan.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "scan.png is no PNG"
says "Resolution: 100, 100 pixels/inch" tiffinfo "$work/scan.tiff" || fail "scan.tiff"
says "density 100x100" sh -c "djpeg -verbose '$work/scan.jpg' >/dev/null" ||
    fail "scan.jpg has not the density"
says "Page size: *144 x 72 pts" pdfinfo "$work/scan.pdf" || fail "scan.pdf"
says "Pages: *3" pdfinfo "$work/batch.pdf" || fail "batch.pdf has not 3 pages"
qpdf --check "$work/batch.pdf" >/dev/null || fail "batch.pdf does not pass qpdf --check"
[ "$(head -c 2 "$work/scan.pbm")" = P4 ] || fail "scan.pbm is no P4"

says "^qv70d " run qv70d --version || fail "qv70d does not run"

echo "== qv70d serving the installed page and a JPEG over eSCL"
(cd "$work" && exec "${as_user[@]}" qv70d -d virtual --no-dns-sd --listen 127.0.0.1:0 \
    2>"$work/qv70d.log") &
server=$!
for _ in $(seq 250); do grep -q "on http://127.0.0.1:" "$work/qv70d.log" 2>/dev/null && break; sleep 0.02; done
url="$(grep -o 'http://127.0.0.1:[0-9]*' "$work/qv70d.log" | head -1)"
[ -n "$url" ] || { kill "$server"; fail "qv70d did not start: $(cat "$work/qv70d.log")"; }
http() { curl -sS --max-time 30 "$@"; }
page_ok=0 jpeg_ok=0
says '<script type="module"' http "$url/" && page_ok=1
settings='<scan:ScanSettings xmlns:scan="http://schemas.hp.com/imaging/escl/2011/05/03"
  xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm"><scan:ColorMode>Grayscale8</scan:ColorMode>
  <scan:XResolution>100</scan:XResolution><scan:YResolution>100</scan:YResolution>
  <pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat></scan:ScanSettings>'
job="$(http -D - -o /dev/null -H "Content-Type: text/xml" --data "$settings" "$url/eSCL/ScanJobs" |
    tr -d '\r' | awk 'tolower($1) == "location:" { print $2 }')" || true
if [ -n "$job" ] && http -o "$work/escl.jpg" "$job/NextDocument" &&
    says "density 100x100" sh -c "djpeg -verbose '$work/escl.jpg' >/dev/null"; then
    jpeg_ok=1
fi
kill -TERM "$server"
status=0
wait "$server" || status=$?
server=
[ "$status" = 0 ] || fail "qv70d did not stop cleanly: $(cat "$work/qv70d.log")"
[ "$page_ok" = 1 ] || fail "qv70d does not serve the installed scan page"
[ "$jpeg_ok" = 1 ] || fail "qv70d gave no JPEG with the density: $(tail -5 "$work/qv70d.log")"
for unit in qv70d.service qv70d@.service; do
    [ -f "/usr/lib/systemd/system/$unit" ] || [ -f "/lib/systemd/system/$unit" ] ||
        fail "the unit $unit is not installed"
done

echo "== a tiny front end with pkg-config"
run sh -c 'g++ -std=c++20 -Wall -Wextra -Werror tiny/tiny_scan.cpp -o tiny_pc \
    $(pkg-config --cflags --libs qv70 qv70-virtual)'
says "libQV70_32.so.0 => (/usr)?/lib/" ldd "$work/tiny_pc" || fail "tiny_pc: not the installed module"
run ./tiny_pc

echo "== a front end in C with pkg-config"
run sh -c 'cc -std=c11 -Wall -Wextra -Werror tiny/c_front_end.c -o c_front_end \
    $(pkg-config --cflags --libs qv70 qv70-virtual)'
run env QV70_CONFIG_DIR=no-settings ./c_front_end gray_150 # the defaults: the known bytes

echo "== a tiny front end with find_package"
run cmake -S tiny -B tiny-build >/dev/null
run cmake --build tiny-build >/dev/null
says "libQV70_32.so.0 => (/usr)?/lib/" ldd "$work/tiny-build/tiny_scan" ||
    fail "tiny_scan: not the installed module"
run ./tiny-build/tiny_scan

echo "== purging them"
apt purge "${apt_options[@]}" "${packages[@]}"
left=()
while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
done <"$work/owned"
[ ${#left[@]} -eq 0 ] || fail "left after the purge: ${left[*]}"
[ ! -e /etc/qv70 ] || fail "/etc/qv70 is left after the purge"
! says QV70 ldconfig -p || fail "the linker cache still lists the modules"
for package in "${packages[@]}"; do
    ! dpkg-query -W "$package" >/dev/null 2>&1 || fail "dpkg still knows $package"
done

echo "== package stage passed in $(($(date +%s) - started)) s"
