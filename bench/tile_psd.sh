#!/bin/sh
# Photoshop tiles of a photograph against the RAW tiling, in the same run.
#
#   bench/tile_psd.sh [RUNS]      (default 5 runs of each, medians reported)
#
# The 1000 x 1000 tiling of a 16384 x 8192 photograph (bench/photo_image.py)
# with --psd, against the RAW tiling, alternating, with 2 workers
# (TESSARAN_THREADS=2, as on a 2-core machine) and with the default. Target:
# --psd at most 1.15 x the RAW tiling. TESSARAN_CLI_BEFORE=PATH times another
# build's --psd tiling (an earlier one) in the same runs, for a before/after.
# TESSARAN_PHOTO=PATH takes an existing photograph instead of writing one.
# Files go to a folder under ${TMPDIR:-/tmp}, removed at the end.
set -eu

DEFAULT_RUNS=5
. "$(dirname "$0")/common.sh"
BEFORE=${TESSARAN_CLI_BEFORE:-}

PHOTO="$WORK/photo/photo.kro"
mkdir -p "$WORK/photo"
if [ -n "${TESSARAN_PHOTO:-}" ]; then
    cp "$TESSARAN_PHOTO" "$PHOTO"
else
    echo "Writing a 16384 x 8192 photograph (bench/photo_image.py)..."
    /usr/bin/python3 "$ROOT/bench/photo_image.py" 16384 8192 "$PHOTO" "$WORK/photo.rgb"
    rm -f "$WORK/photo.rgb"
fi
cat "$PHOTO" > /dev/null  # in the page cache for every run alike

# psd_tiling PROGRAM THREADS TIMES PEAKS: one timed --psd tiling, its tiles
# checked (no RAW tile or hidden file left) and removed.
psd_tiling() {
    TESSARAN_THREADS=$2 seconds_of "$1" tile --quiet --size 1000x1000 --psd "$PHOTO" >> "$3"
    cat "$WORK/peak" >> "$4"
    psd_tiles=$(find "$WORK/photo" -name '*_x*y*.psd' | wc -l)
    left=$(find "$WORK/photo" -name '*_x*y*.raw' -o -name '.*' -type f | wc -l)
    [ "$psd_tiles" -eq 153 ] && [ "$left" -eq 0 ] || { echo "PSD tiling made $psd_tiles tiles and left $left other files" >&2; exit 1; }
    find "$WORK/photo" -name '*_x*y*.psd' -delete
}

for threads in 2 "$(nproc)"; do
    for what in raw psd before; do : > "$WORK/$what.times"; : > "$WORK/$what.peaks"; done
    run=1
    while [ "$run" -le "$RUNS" ]; do
        TESSARAN_THREADS=$threads seconds_of "$CLI" tile --quiet --size 1000x1000 "$PHOTO" >> "$WORK/raw.times"
        cat "$WORK/peak" >> "$WORK/raw.peaks"
        find "$WORK/photo" -name '*_x*y*.raw' -delete
        psd_tiling "$CLI" "$threads" "$WORK/psd.times" "$WORK/psd.peaks"
        [ -z "$BEFORE" ] || psd_tiling "$BEFORE" "$threads" "$WORK/before.times" "$WORK/before.peaks"
        run=$((run + 1))
    done
    raw=$(median < "$WORK/raw.times")
    awk -v threads="$threads" -v raw="$raw" -v psd="$(median < "$WORK/psd.times")" \
        -v peak="$(sort -n "$WORK/psd.peaks" | tail -1)" -v rawpeak="$(sort -n "$WORK/raw.peaks" | tail -1)" \
        -v runs="$RUNS" 'BEGIN {
        printf "photograph 1000x1000, %2d workers: --psd %.3f s, RAW tiling %.3f s, ratio %.2f x RAW, peak memory %.1f MiB (RAW %.1f MiB; medians of %d)\n",
               threads, psd, raw, (raw > 0 ? psd / raw : 0), peak / 1024, rawpeak / 1024, runs }'
    [ -z "$BEFORE" ] || awk -v threads="$threads" -v raw="$raw" -v psd="$(median < "$WORK/before.times")" \
        -v peak="$(sort -n "$WORK/before.peaks" | tail -1)" 'BEGIN {
        printf "  earlier build,  %2d workers: --psd %.3f s, ratio %.2f x RAW, peak memory %.1f MiB\n",
               threads, psd, (raw > 0 ? psd / raw : 0), peak / 1024 }'
done
