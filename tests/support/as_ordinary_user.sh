#!/bin/sh
# Runs the test program $1 with the GoogleTest filter $2 as the user nobody,
# when the suite runs as root. nobody may not enter the folder of the
# build (a clone in root's home, mode 0700), so the program and the viewer
# files beside it ($1's folder/openseadragon) are copied to a fresh folder
# that nobody can read, removed afterwards.
set -eu
if [ "$(id -u)" -ne 0 ]; then
    echo 'already an ordinary user'
    exit 0
fi
program=$1
filter=$2
place=$(mktemp -d "${TMPDIR:-/tmp}/tessaran-as-nobody.XXXXXXXX")
trap 'rm -rf "$place"' EXIT
cp "$program" "$place/"
cp -R "$(dirname "$program")/openseadragon" "$place/openseadragon"
chmod -R a+rX "$place"
setpriv --reuid=nobody --regid=nogroup --clear-groups "$place/$(basename "$program")" --gtest_filter="$filter"
