#!/bin/sh
# Draws the README's screenshots of both layouts, with a sample image chosen,
# and of a running tiling, into docs/ on a virtual screen. Needs a build first
# (make build).
#
# The sample lies where a user keeps pictures, /home/alex/Pictures/scan.kro,
# so the window shows a path a user would have: /home is a small disk of
# this script's own (a tmpfs in a user and mount namespace, as the tests'
# small disks are), so nothing of the machine's /home is read or changed.
set -eu
cd "$(dirname "$0")/.."
unshare --user --map-root-user --mount sh -c '
    set -eu
    mount -t tmpfs -o size=512m tessaran-screenshots /home
    mkdir -p /home/alex/Pictures
    sample=/home/alex/Pictures/scan.kro
    # A sparse 8-bit 25000 x 12000 sample: a header, and data that reads as zeros.
    printf "KRO\001\000\000\141\250\000\000\056\340\000\000\000\010\000\000\000\004" > "$sample"
    truncate -s $((20 + 25000 * 12000 * 4)) "$sample"
    GSETTINGS_BACKEND=memory xvfb-run -a -s "-screen 0 1024x768x24" \
        ./build/tests/take_screenshots "$sample" docs/window-compact.png docs/window-full.png \
        docs/window-running.png
    echo "wrote docs/window-compact.png, docs/window-full.png and docs/window-running.png"

    # The viewer on a rendered landscape of 3000 x 2000 pixels.
    lake=/home/alex/Pictures/lake.kro
    /usr/bin/python3 scripts/sample_picture.py "$lake" 3000 2000
    GSETTINGS_BACKEND=memory xvfb-run -a -s "-screen 0 1280x800x24" \
        ./build/tests/take_viewer_screenshots "$lake" docs/viewer-fit.png docs/viewer-grid.png \
        docs/viewer-8to1.png docs/viewer-overlap.png
    echo "wrote docs/viewer-fit.png, docs/viewer-grid.png, docs/viewer-8to1.png and docs/viewer-overlap.png"'
