#!/bin/sh
# Web pyramids from TIFF and Photoshop inputs, each against its reference in
# the same run: Deep Zoom (JPEG quality 75, tiles of 254 with 1 pixel of
# overlap, the defaults) of
#   - an uncompressed 16384 x 8192 strip TIFF (libvips' strips of 128 rows)
#     and of the same picture as a tiled (256 x 256) deflate BigTIFF, each
#     against `vips dzsave` of the same file;
#   - the same picture as a PSD (RLE, as `tessaran-cli convert --format psb`
#     writes it) against the pyramid of the KRO file it came from.
# Every case runs with the default number of threads and again with
# TESSARAN_THREADS=2 (and VIPS_CONCURRENCY=2 for libvips).
#
#   bench/tiff_pyramid.sh [RUNS]       (default 3 runs of each, medians reported)
#
# The picture is bench/photo_image.py's photograph. Peak memory is the
# maximum resident set size (/usr/bin/time). Files go to a folder under
# ${TMPDIR:-/tmp}, removed at the end. Targets: TIFF <= 0.5 x vips, in
# <= 64 MiB (strips) and <= 96 MiB (tiled BigTIFF); PSD <= 1.3 x KRO.
# Build first (make build).
set -eu

DEFAULT_RUNS=3
. "$(dirname "$0")/common.sh"
command -v vips > /dev/null || { echo "needs vips (apt-get install libvips-tools)" >&2; exit 1; }

width=16384 height=8192
echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine shows in the figures)"
echo "Writing a photographic $width x $height picture as KRO, strip TIFF, tiled deflate BigTIFF and PSD..."
/usr/bin/python3 "$ROOT/bench/photo_image.py" "$width" "$height" "$WORK/photo.kro" "$WORK/photo.rgb"
vips rawload "$WORK/photo.rgb" "$WORK/photo.v" "$width" "$height" 3
rm -f "$WORK/photo.rgb"
vips tiffsave "$WORK/photo.v" "$WORK/strip.tif"
vips tiffsave "$WORK/photo.v" "$WORK/tiled.tif" --tile --tile-width 256 --tile-height 256 --compression deflate --bigtiff
rm -f "$WORK/photo.v"
mkdir "$WORK/psd"
"$CLI" convert --quiet --format psb --output-dir "$WORK/psd" "$WORK/photo.kro" > /dev/null
PSD="$WORK/psd/photo_${width}X${height}.psd"
cat "$WORK"/photo.kro "$WORK"/*.tif "$PSD" > /dev/null
sync

# tiles_of FOLDER: the JPEG tiles under it.
tiles_of() { find "$1" -name '*.jpg' | wc -l; }

# ours INPUT: one timed pyramid of INPUT into $WORK/out, removed again.
ours() {
    rm -rf "$WORK/out"
    mkdir "$WORK/out"
    seconds_of "$CLI" convert --quiet --format dzi --output-dir "$WORK/out" "$1"
    tiles=$(tiles_of "$WORK/out")
    rm -rf "$WORK/out"
    sync
}

# theirs INPUT: one timed `vips dzsave` of INPUT, removed again.
theirs() {
    seconds_of vips dzsave "$1" "$WORK/vips" --suffix .jpg[Q=75]
    tiles=$(tiles_of "$WORK/vips_files")
    rm -rf "$WORK/vips_files" "$WORK/vips.dzi"
    sync
}

# pair NAME INPUT REFERENCE KIND: RUNS alternating runs of ours on INPUT and
# of the reference (KIND vips: dzsave of INPUT; kro: ours on REFERENCE).
pair() {
    name=$1 input=$2 reference=$3 kind=$4
    : > "$WORK/a.times"; : > "$WORK/a.peaks"; : > "$WORK/b.times"; : > "$WORK/b.peaks"
    run=1
    while [ "$run" -le "$RUNS" ]; do
        if [ "$kind" = vips ]; then theirs "$input" >> "$WORK/b.times"; else ours "$reference" >> "$WORK/b.times"; fi
        cat "$WORK/peak" >> "$WORK/b.peaks"
        reference_tiles=$tiles
        ours "$input" >> "$WORK/a.times"
        cat "$WORK/peak" >> "$WORK/a.peaks"
        [ "$tiles" -eq "$reference_tiles" ] || { echo "$name: $tiles tiles written, the reference wrote $reference_tiles" >&2; exit 1; }
        run=$((run + 1))
    done
    awk -v name="$name" -v kind="$kind" -v threads="$threads" -v a="$(median < "$WORK/a.times")" \
        -v b="$(median < "$WORK/b.times")" -v ap="$(sort -n "$WORK/a.peaks" | tail -1)" \
        -v bp="$(sort -n "$WORK/b.peaks" | tail -1)" -v tiles="$tiles" -v runs="$RUNS" 'BEGIN {
        ref = kind == "vips" ? "vips dzsave" : "the KRO";
        printf "%s, threads %s, %d tiles: tessaran %.2f s, %s %.2f s, ratio %.2f x %s; peak memory %.1f MiB (reference %.1f MiB) (medians of %d)\n",
               name, threads, tiles, a, ref, b, (b > 0 ? a / b : 0), ref, ap / 1024, bp / 1024, runs }'
    printf '        all runs (s): tessaran %s| reference %s\n' "$(tr '\n' ' ' < "$WORK/a.times")" \
        "$(tr '\n' ' ' < "$WORK/b.times")"
}

for threads in default 2; do
    if [ "$threads" = 2 ]; then export TESSARAN_THREADS=2 VIPS_CONCURRENCY=2; fi
    pair "strip TIFF" "$WORK/strip.tif" "" vips
    pair "tiled deflate BigTIFF" "$WORK/tiled.tif" "" vips
    pair "PSD" "$PSD" "$WORK/photo.kro" kro
done
