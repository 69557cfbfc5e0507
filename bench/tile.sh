#!/bin/sh
# Tiling speed and memory against cp of the same KRO file, in the same run.
#
#   bench/tile.sh [RUNS]          (default 5 runs of each, medians reported)
#
# A 512 MiB 8-bit KRO image (16384 x 8192) is cut into 1000 x 1000 and into
# 100 x 100 tiles by tessaran-cli; cp copies the KRO file in between, and
# `split -b` cuts it into as many files as there are tiles (the cost of
# creating that many files, for reference). Then the
# PSD export of one 5000 x 5000 8-bit tile is timed. Files go to a folder
# under ${TMPDIR:-/tmp}, removed at the end. Build first (make build).
set -eu

DEFAULT_RUNS=5
. "$(dirname "$0")/common.sh"

KRO="$WORK/image/scan.kro"
mkdir -p "$WORK/image"
echo "Writing a 512 MiB 8-bit KRO file (16384 x 8192)..."
{ kro_header 16384 8192 8; head -c $((16384 * 8192 * 4)) /dev/urandom; } > "$KRO"
cat "$KRO" > /dev/null  # in the page cache for cp and the tiler alike

for size in 1000x1000 100x100; do
    : > "$WORK/cp.times"
    : > "$WORK/dd.times"
    : > "$WORK/tile.times"
    : > "$WORK/tile.peaks"
    : > "$WORK/split.times"
    # KRO bytes of one tile: split cuts the KRO file into as many pieces.
    piece_bytes=$(( ${size%x*} * ${size#*x} * 4 ))
    run=1
    while [ "$run" -le "$RUNS" ]; do
        time_references "$KRO"
        mkdir "$WORK/split"
        seconds_of split -b "$piece_bytes" -a 5 "$KRO" "$WORK/split/piece_" >> "$WORK/split.times"
        rm -rf "$WORK/split"
        sync
        seconds_of "$CLI" tile --quiet --size "$size" "$KRO" >> "$WORK/tile.times"
        cat "$WORK/peak" >> "$WORK/tile.peaks"
        tiles=$(find "$WORK/image" -name 'scan_*_x*y*.raw' | wc -l)
        find "$WORK/image" -name 'scan_*_x*y*.raw' -delete
        sync
        run=$((run + 1))
    done
    cp_median=$(median < "$WORK/cp.times")
    dd_median=$(median < "$WORK/dd.times")
    tile_median=$(median < "$WORK/tile.times")
    split_median=$(median < "$WORK/split.times")
    peak_kib=$(sort -n "$WORK/tile.peaks" | tail -1)
    awk -v size="$size" -v tiles="$tiles" -v cp="$cp_median" -v dd="$dd_median" -v tile="$tile_median" \
        -v splitting="$split_median" -v peak="$peak_kib" -v runs="$RUNS" 'BEGIN {
        printf "%-9s %6d tiles: tile %.2f s, cp %.2f s, ratio %.2f x cp (dd bs=8M %.2f s: %.2f x; split %.2f s: %.2f x), peak memory %.1f MiB (medians of %d)\n",
               size, tiles, tile, cp, (cp > 0 ? tile / cp : 0), dd, (dd > 0 ? tile / dd : 0),
               splitting, (splitting > 0 ? tile / splitting : 0), peak / 1024, runs }'
done

# One 5000 x 5000 8-bit tile to PSD: a run with --psd less the same run
# without it.
PSD_KRO="$WORK/psd/tile.kro"
mkdir -p "$WORK/psd"
{ kro_header 5000 5000 8; head -c $((5000 * 5000 * 4)) /dev/urandom; } > "$PSD_KRO"
raw_seconds=$(seconds_of "$CLI" tile --quiet --size 5000x5000 "$PSD_KRO")
rm -f "$WORK"/psd/tile_*
psd_seconds=$(seconds_of "$CLI" tile --quiet --size 5000x5000 --psd "$PSD_KRO")
psd_peak=$(cat "$WORK/peak")
[ -f "$WORK/psd/tile_5000X5000_x1y1.psd" ] || { echo "the PSD tile was not written" >&2; exit 1; }
awk -v raw="$raw_seconds" -v psd="$psd_seconds" -v peak="$psd_peak" 'BEGIN {
    printf "PSD export of one 5000x5000 8-bit tile: %.2f s (whole run %.2f s, RAW only %.2f s; peak %.1f MiB with ImageMagick)\n",
           psd - raw, psd, raw, peak / 1024 }'
