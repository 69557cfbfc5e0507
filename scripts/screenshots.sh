#!/bin/sh
# Draws the README's screenshots of both layouts, with a sample image chosen,
# and of a running tiling, into docs/ on a virtual screen. Needs a build first
# (make build).
set -eu
cd "$(dirname "$0")/.."
sample_dir=$(mktemp -d)
trap 'rm -rf "$sample_dir"' EXIT

# A sparse 8-bit 25000 x 12000 sample: a header, and data that reads as zeros.
printf 'KRO\001\000\000\141\250\000\000\056\340\000\000\000\010\000\000\000\004' > "$sample_dir/scan.kro"
truncate -s $((20 + 25000 * 12000 * 4)) "$sample_dir/scan.kro"

GSETTINGS_BACKEND=memory xvfb-run -a -s "-screen 0 1024x768x24" \
    ./build/tests/take_screenshots "$sample_dir/scan.kro" docs/window-compact.png docs/window-full.png \
    docs/window-running.png
echo "wrote docs/window-compact.png, docs/window-full.png and docs/window-running.png"

# The viewer on a rendered landscape of 3000 x 2000 pixels.
python3 scripts/sample_picture.py "$sample_dir/lake.kro" 3000 2000
GSETTINGS_BACKEND=memory xvfb-run -a -s "-screen 0 1280x800x24" \
    ./build/tests/take_viewer_screenshots "$sample_dir/lake.kro" docs/viewer-fit.png docs/viewer-grid.png \
    docs/viewer-8to1.png
echo "wrote docs/viewer-fit.png, docs/viewer-grid.png and docs/viewer-8to1.png"
