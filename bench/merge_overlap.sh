#!/bin/sh
# Merging overlapping tiles against merging the same image's tiles without
# overlap, in the same run.
#
#   bench/merge_overlap.sh [RUNS] [OVERLAP]   (default 5 runs, overlap 64)
#
# A 384 MiB 8-bit RAW image (16384 x 8192, random samples) is cut
# (bench/overlap_tiles.py) into 153 tiles of 1000 x 1000, once without
# overlap and once with OVERLAP pixels on each side that has a neighbour,
# and each set is merged back by tessaran-cli, alternating: the set without
# overlap, then the overlapping one with --seams blend (the default) and
# with --seams cut. The first merge of each is compared with the image.
# Prints the medians, the ratios to the merge without overlap and the peak
# memory. Files go to a folder under ${TMPDIR:-/tmp}, removed at the end.
# Build first (make build).
set -eu

DEFAULT_RUNS=5
. "$(dirname "$0")/common.sh"
OVERLAP=${2:-64}

WHOLE="$WORK/scan_16384X8192.raw"
echo "Writing a 384 MiB 8-bit RAW image (16384 x 8192)..."
head -c $((16384 * 8192 * 3)) /dev/urandom > "$WHOLE"
mkdir -p "$WORK/plain" "$WORK/overlap"
echo "Cutting it into 1000 x 1000 tiles, without overlap and with $OVERLAP pixels..."
/usr/bin/python3 "$ROOT/bench/overlap_tiles.py" "$WHOLE" 16384 8192 3 1000 0 "$WORK/plain"
/usr/bin/python3 "$ROOT/bench/overlap_tiles.py" "$WHOLE" 16384 8192 3 1000 "$OVERLAP" "$WORK/overlap"
cat "$WORK"/plain/* "$WORK"/overlap/* > /dev/null  # in the page cache for every run

: > "$WORK/plain.times"; : > "$WORK/plain.peaks"
: > "$WORK/blend.times"; : > "$WORK/blend.peaks"
: > "$WORK/cut.times"; : > "$WORK/cut.peaks"
run=1
while [ "$run" -le "$RUNS" ]; do
    for kind in plain blend cut; do
        if [ "$kind" = plain ]; then
            set -- "$WORK"/plain/scan_*_x*y*.raw
        else
            set -- --seams "$kind" "$WORK"/overlap/scan_*_x*y*_o"$OVERLAP".raw
        fi
        folder=overlap
        [ "$kind" = plain ] && folder=plain
        seconds_of "$CLI" merge --quiet "$@" >> "$WORK/$kind.times"
        cat "$WORK/peak" >> "$WORK/$kind.peaks"
        if [ "$run" -eq 1 ]; then
            cmp -s "$WORK/$folder/scan_16384X8192.raw" "$WHOLE" ||
                { echo "the $kind merge differs from the image" >&2; exit 1; }
        fi
        rm -f "$WORK/$folder/scan_16384X8192.raw"
    done
    run=$((run + 1))
done
plain=$(median < "$WORK/plain.times")
for kind in plain blend cut; do
    awk -v kind="$kind" -v seconds="$(median < "$WORK/$kind.times")" -v plain="$plain" -v overlap="$OVERLAP" \
        -v peak="$(sort -n "$WORK/$kind.peaks" | tail -1)" -v runs="$RUNS" 'BEGIN {
        what = kind == "plain" ? "153 tiles without overlap" : sprintf("153 tiles, overlap %d, %-5s", overlap, kind)
        printf "%-34s merge %.2f s, ratio %.2f x the merge without overlap, peak memory %.1f MiB (medians of %d)\n",
               what, seconds, (plain > 0 ? seconds / plain : 0), peak / 1024, runs }'
done
