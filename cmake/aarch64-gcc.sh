#!/bin/sh
# Makes Debian's aarch64 cross compiler usable where it cannot be installed:
# its packages conflict with gcc-multilib, which the 32-bit layout build
# needs. "aarch64-gcc.sh DIR" unpacks gcc-12-aarch64-linux-gnu and its C++
# and preprocessor packages into DIR (apt-get download, dpkg-deb -x) and links
# in the target's headers and libraries from the -cross packages, which
# install beside gcc-multilib. The compiler is then DIR/usr/bin/
# aarch64-linux-gnu-g++-12. Nothing is done when DIR has it already.
set -eu
dir="$1"
version=12
triplet=aarch64-linux-gnu
[ ! -x "$dir/usr/bin/$triplet-g++-$version" ] || exit 0
mkdir -p "$dir/debs"
dir="$(cd "$dir" && pwd)"
(
    cd "$dir/debs"
    # apt's sandbox user must be able to write here.
    chmod 777 .
    apt-get download -q "gcc-$version-$triplet-base" "cpp-$version-$triplet" \
        "gcc-$version-$triplet" "g++-$version-$triplet"
)
for deb in "$dir"/debs/*.deb; do
    dpkg-deb -x "$deb" "$dir"
done
rm -rf "$dir/debs"
# The unpacked compiler looks for everything relative to itself.
ln -sfn /usr/$triplet "$dir/usr/$triplet"
libs="$dir/usr/lib/gcc-cross/$triplet/$version"
for entry in /usr/lib/gcc-cross/$triplet/$version/*; do
    [ -e "$libs/$(basename "$entry")" ] || ln -s "$entry" "$libs/"
done
"$dir/usr/bin/$triplet-g++-$version" --version | head -n 1
