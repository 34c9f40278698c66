#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and any further
# packages named as arguments (a CI stage's own), only when one of them is
# missing. Runs apt-get through scripts/as_root.sh.
set -euo pipefail

packages=(
    cmake g++ g++-multilib make pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libinih-dev libsgutils2-dev libsimde-dev
    libpng-dev libtiff-dev libdeflate-dev libcli11-dev libjpeg62-turbo-dev zlib1g-dev
    poppler-utils qpdf
    libmicrohttpd-dev libpugixml-dev libavahi-client-dev libcpp-httplib-dev nlohmann-json3-dev
    clang-format
    libtesseract-dev tesseract-ocr tesseract-ocr-eng tesseract-ocr-osd fonts-dejavu-core
    libfreetype-dev
    "$@"
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

as_root="$(dirname "${BASH_SOURCE[0]}")/as_root.sh"

echo "deps.sh: installing ${missing[*]}"
# QV70_APT_UPDATED=1 says the package lists are fresh already (CI updates once).
if [ "${QV70_APT_UPDATED:-0}" != 1 ]; then
    "$as_root" apt-get update
fi
"$as_root" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    -o DPkg::Lock::Timeout=600 \
    "${missing[@]}"
