#!/bin/sh
# Tiling speed and memory against cp of the same KRO file, in the same run.
#
#   bench/tile.sh [RUNS]          (default 5 runs of each, medians reported)
#
# A 512 MiB 8-bit KRO image (16384 x 8192) is cut into 1000 x 1000 and into
# 100 x 100 tiles by tessaran-cli; cp copies the KRO file in between, and
# `split -b` cuts it into as many files as there are tiles (the cost of
# creating that many files, for reference). Then the 1000 x 1000 tiling
# with --psd is timed against the RAW tiling. Files go to a folder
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

# Photoshop tiles: the same 1000 x 1000 tiling with --psd against the RAW
# tiling, alternating, of random samples (RLE has nothing to pack: the PSD
# tiles are as large as they get) and of a photograph (bench/photo_image.py,
# 16384 x 8192), each with 2 workers (TESSARAN_THREADS=2, as on a 2-core
# machine) and with the default.
psd_against_raw() {  # LABEL KRO THREADS
    : > "$WORK/raw.times"
    : > "$WORK/psd.times"
    : > "$WORK/psd.peaks"
    : > "$WORK/raw.peaks"
    folder=$(dirname "$2")
    run=1
    while [ "$run" -le "$RUNS" ]; do
        TESSARAN_THREADS=$3 seconds_of "$CLI" tile --quiet --size 1000x1000 "$2" >> "$WORK/raw.times"
        cat "$WORK/peak" >> "$WORK/raw.peaks"
        find "$folder" -name '*_x*y*.raw' -delete
        TESSARAN_THREADS=$3 seconds_of "$CLI" tile --quiet --size 1000x1000 --psd "$2" >> "$WORK/psd.times"
        cat "$WORK/peak" >> "$WORK/psd.peaks"
        psd_tiles=$(find "$folder" -name '*_x*y*.psd' | wc -l)
        left=$(find "$folder" -name '*_x*y*.raw' -o -name '.*' -type f | wc -l)
        [ "$psd_tiles" -gt 0 ] && [ "$left" -eq 0 ] || { echo "PSD tiling left $left other files" >&2; exit 1; }
        find "$folder" -name '*_x*y*.psd' -delete
        run=$((run + 1))
    done
    awk -v label="$1" -v threads="$3" -v raw="$(median < "$WORK/raw.times")" -v psd="$(median < "$WORK/psd.times")" \
        -v peak="$(sort -n "$WORK/psd.peaks" | tail -1)" -v rawpeak="$(sort -n "$WORK/raw.peaks" | tail -1)" \
        -v tiles="$psd_tiles" -v runs="$RUNS" 'BEGIN {
        printf "1000x1000 %-10s %-7s workers %4d tiles --psd: %.3f s, RAW tiling %.3f s, ratio %.2f x RAW, peak memory %.1f MiB (RAW %.1f MiB; medians of %d)\n",
               label, threads, tiles, psd, raw, (raw > 0 ? psd / raw : 0), peak / 1024, rawpeak / 1024, runs }'
}
default_threads=$(nproc)
psd_against_raw random "$KRO" 2
psd_against_raw random "$KRO" "$default_threads"
rm -f "$KRO"

PHOTO="$WORK/photo/photo.kro"
mkdir -p "$WORK/photo"
echo "Writing a 16384 x 8192 photograph (bench/photo_image.py)..."
/usr/bin/python3 "$ROOT/bench/photo_image.py" 16384 8192 "$PHOTO" "$WORK/photo.rgb"
rm -f "$WORK/photo.rgb"
cat "$PHOTO" > /dev/null
psd_against_raw photograph "$PHOTO" 2
psd_against_raw photograph "$PHOTO" "$default_threads"
rm -f "$PHOTO"

# With TESSARAN_BENCH_BIG=1: one 20000 x 20000 16-bit tile (a 3.2 GB KRO
# file; about 8 GB of disk while it runs), RAW against PSD, once each, for
# the peak memory of the largest tiles.
if [ "${TESSARAN_BENCH_BIG:-0}" = 1 ]; then
    BIG="$WORK/big/big.kro"
    mkdir -p "$WORK/big"
    echo "Writing a 3.2 GB 16-bit KRO file (20000 x 20000)..."
    { kro_header 20000 20000 16; head -c $((20000 * 20000 * 8)) /dev/urandom; } > "$BIG"
    raw_seconds=$(seconds_of "$CLI" tile --quiet --size 20000x20000 "$BIG")
    raw_peak=$(cat "$WORK/peak")
    rm -f "$WORK"/big/big_*
    psd_seconds=$(seconds_of "$CLI" tile --quiet --size 20000x20000 --psd "$BIG")
    psd_peak=$(cat "$WORK/peak")
    [ -f "$WORK/big/big_20000X20000_x1y1.psd" ] || { echo "the PSD tile was not written" >&2; exit 1; }
    awk -v raw="$raw_seconds" -v psd="$psd_seconds" -v rawpeak="$raw_peak" -v peak="$psd_peak" 'BEGIN {
        printf "20000x20000 16-bit tile --psd: %.2f s (RAW tiling %.2f s, ratio %.2f x), peak memory %.1f MiB (RAW %.1f MiB)\n",
               psd, raw, (raw > 0 ? psd / raw : 0), peak / 1024, rawpeak / 1024 }'
fi
