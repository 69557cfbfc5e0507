#!/bin/sh
# Overlapping tiles against tiles without overlap, in the same run.
#
#   bench/tile_overlap.sh [RUNS]          (default 5 runs of each, medians reported)
#
# A 512 MiB 8-bit KRO image (16384 x 8192) is cut into 1000 x 1000 tiles by
# tessaran-cli without overlap and with --overlap 32 and 200, alternating.
# An overlap writes more (each inner tile (1000 + 2N)^2 pixels) and reads
# the 2N rows each tile row shares with the one before a second time; the
# ratio is printed beside the ratio of the bytes written, with the peak
# memory of each. Files go to a folder under ${TMPDIR:-/tmp}, removed at the
# end. Build first (make build).
set -eu

DEFAULT_RUNS=5
. "$(dirname "$0")/common.sh"

KRO="$WORK/image/scan.kro"
mkdir -p "$WORK/image"
echo "Writing a 512 MiB 8-bit KRO file (16384 x 8192)..."
{ kro_header 16384 8192 8; head -c $((16384 * 8192 * 4)) /dev/urandom; } > "$KRO"
cat "$KRO" > /dev/null  # in the page cache

tiles_bytes() { find "$WORK/image" -name 'scan_*_x*y*.raw' -printf '%s\n' | awk '{ s += $1 } END { print s }'; }

for overlap in 32 200; do
    : > "$WORK/plain.times"
    : > "$WORK/plain.peaks"
    : > "$WORK/overlap.times"
    : > "$WORK/overlap.peaks"
    run=1
    while [ "$run" -le "$RUNS" ]; do
        seconds_of "$CLI" tile --quiet --size 1000x1000 "$KRO" >> "$WORK/plain.times"
        cat "$WORK/peak" >> "$WORK/plain.peaks"
        plain_bytes=$(tiles_bytes)
        find "$WORK/image" -name 'scan_*_x*y*.raw' -delete
        seconds_of "$CLI" tile --quiet --size 1000x1000 --overlap "$overlap" "$KRO" >> "$WORK/overlap.times"
        cat "$WORK/peak" >> "$WORK/overlap.peaks"
        overlap_bytes=$(tiles_bytes)
        tiles=$(find "$WORK/image" -name "scan_*_x*y*_o$overlap.raw" | wc -l)
        find "$WORK/image" -name 'scan_*_x*y*.raw' -delete
        run=$((run + 1))
    done
    awk -v n="$overlap" -v tiles="$tiles" -v plain="$(median < "$WORK/plain.times")" \
        -v over="$(median < "$WORK/overlap.times")" -v pb="$plain_bytes" -v ob="$overlap_bytes" \
        -v peak="$(sort -n "$WORK/overlap.peaks" | tail -1)" -v plainpeak="$(sort -n "$WORK/plain.peaks" | tail -1)" \
        -v runs="$RUNS" 'BEGIN {
        printf "1000x1000 --overlap %-3d %4d tiles: %.3f s, without overlap %.3f s, ratio %.2f x (bytes written %.2f x), peak memory %.1f MiB (without %.1f MiB; medians of %d)\n",
               n, tiles, over, plain, (plain > 0 ? over / plain : 0), (pb > 0 ? ob / pb : 0), peak / 1024,
               plainpeak / 1024, runs }'
done
