#!/bin/sh
# Installs, from Debian's packages, whatever the build and the tests need and
# is not there yet. Safe to run again: an up-to-date machine is left alone.
set -eu

PACKAGES="
  build-essential cmake ninja-build pkg-config
  libgtkmm-3.0-dev librsvg2-common libcli11-dev libgtest-dev libgmock-dev zlib1g-dev
  libtiff-dev libtiff-tools libpng-dev libarchive-dev python3-psd-tools python3-numpy python3-tifffile unzip strace
  libjpeg62-turbo-dev libwebp-dev libvips-tools colord-data
  xvfb xauth xdotool util-linux imagemagick
  librsvg2-bin desktop-file-utils appstream groff-base man-db
  shared-mime-info xdg-utils libglib2.0-bin
  libvips-tools chromium gimp
"
# npm installs the web viewer (OpenSeadragon) at build time. Debian's nodejs
# and npm, unless npm is there already (a Node.js of another distribution
# carries its own npm, and Debian's npm package would clash with it).
if ! command -v npm > /dev/null 2>&1; then
    PACKAGES="$PACKAGES nodejs npm"
fi
# `install-deps.sh fuzz` adds what the libFuzzer build needs.
if [ "${1:-}" = fuzz ]; then
    PACKAGES="$PACKAGES clang libclang-rt-14-dev"
fi

missing=""
for pkg in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $pkg"
    fi
done

if [ -n "$missing" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages:$missing" >&2
        echo "Run this as root (or install them with apt-get) and try again." >&2
        exit 1
    fi
    echo "Installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing
fi
