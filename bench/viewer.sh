#!/bin/sh
# The viewer's first screen of a 1.15 GB tiled BigTIFF against that of the
# same picture as a KRO file, in the same run: the viewer's reader opened
# as the window opens it (fitted to a 1280 x 800 view), timed until the
# coarse overview and until the whole area in view are read, and the area's
# samples compared (a checksum): the same picture, the right way round.
#
#   bench/viewer.sh [RUNS]       (default 3 runs of each, medians reported)
#
# The picture (bench/pattern_image.py) is 24000 x 16000 pixels, the BigTIFF
# uncompressed in tiles of 256 x 256 (libvips), both in the page cache. Runs
# with the default number of threads and with TESSARAN_THREADS=2. Target:
# the first screen within 2 s, as the KRO's. Files go to a folder under
# ${TMPDIR:-/tmp}, removed at the end; the tool is built from
# bench/viewer_first_screen.cpp against build/. Build first (make build).
set -eu

DEFAULT_RUNS=3
. "$(dirname "$0")/common.sh"
command -v vips > /dev/null || { echo "needs vips (apt-get install libvips-tools)" >&2; exit 1; }

TOOL="$WORK/viewer_first_screen"
# shellcheck disable=SC2046
c++ -std=c++20 -O2 -I"$ROOT/src" -I"$ROOT/build/src" -I"$ROOT/build" "$ROOT/bench/viewer_first_screen.cpp" \
    "$ROOT/build/libtessaran_engine.a" $(pkg-config --libs libtiff-4 zlib libpng libjpeg libwebp) -lpthread -o "$TOOL"

width=24000 height=16000
echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine shows in the figures)"
echo "Writing a $width x $height picture as KRO and as a tiled BigTIFF..."
/usr/bin/python3 "$ROOT/bench/pattern_image.py" "$width" "$height" "$WORK/picture.kro" "$WORK/picture.rgb"
vips rawload "$WORK/picture.rgb" "$WORK/picture.v" "$width" "$height" 3
rm -f "$WORK/picture.rgb"
vips tiffsave "$WORK/picture.v" "$WORK/picture.tif" --tile --tile-width 256 --tile-height 256 --bigtiff
rm -f "$WORK/picture.v"
echo "BigTIFF: $(stat -c %s "$WORK/picture.tif") bytes"
cat "$WORK/picture.kro" "$WORK/picture.tif" > /dev/null

for threads in default 2; do
    if [ "$threads" = 2 ]; then export TESSARAN_THREADS=2; fi
    for kind in kro tif; do : > "$WORK/$kind.coarse"; : > "$WORK/$kind.area"; : > "$WORK/$kind.peaks"; done
    run=1
    while [ "$run" -le "$RUNS" ]; do
        for kind in kro tif; do
            /usr/bin/time -f '%M' -o "$WORK/peak" "$TOOL" "$WORK/picture.$kind" > "$WORK/out"
            read -r coarse area sum size < "$WORK/out"
            echo "$coarse" >> "$WORK/$kind.coarse"
            echo "$area" >> "$WORK/$kind.area"
            cat "$WORK/peak" >> "$WORK/$kind.peaks"
            echo "$sum" > "$WORK/$kind.sum"
        done
        cmp -s "$WORK/kro.sum" "$WORK/tif.sum" ||
            { echo "the BigTIFF's first screen differs from the KRO's" >&2; exit 1; }
        run=$((run + 1))
    done
    for kind in tif kro; do
        awk -v kind="$kind" -v threads="$threads" -v coarse="$(median < "$WORK/$kind.coarse")" \
            -v area="$(median < "$WORK/$kind.area")" -v peak="$(sort -n "$WORK/$kind.peaks" | tail -1)" \
            -v size="$size" -v runs="$RUNS" 'BEGIN {
            printf "%s, threads %s: coarse overview %.3f s, first screen (%s) %.3f s, peak memory %.1f MiB (medians of %d)\n",
                   kind == "tif" ? "tiled BigTIFF" : "KRO", threads, coarse, size, area, peak / 1024, runs }'
    done
    printf '        all runs, first screen (s): BigTIFF %s| KRO %s\n' "$(tr '\n' ' ' < "$WORK/tif.area")" \
        "$(tr '\n' ' ' < "$WORK/kro.area")"
done
echo "the first screens of both files are the same samples (checksum $(cat "$WORK/tif.sum"))"
