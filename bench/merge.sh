#!/bin/sh
# Merging speed and memory against cp of the merged RAW file, in the same run.
#
#   bench/merge.sh [RUNS]          (default 5 runs of each, medians reported)
#
# A 512 MiB 8-bit KRO image (16384 x 8192, random samples) is cut by
# tessaran-cli into 153 tiles of 1000 x 1000 and into 13448 of 100 x 100,
# and each set is merged back into one 384 MiB RAW file by tessaran-cli; cp
# copies that file in between, and dd copies it through an 8 MiB user-space
# buffer for reference. The first merge of each set is checked against the
# conversion of the KRO file. Then the PSD input of one 5000 x 5000 8-bit
# tile is timed. Files go to a folder under ${TMPDIR:-/tmp}, removed at the
# end. Build first (make build).
set -eu

DEFAULT_RUNS=5
. "$(dirname "$0")/common.sh"

KRO="$WORK/image/scan.kro"
WHOLE="$WORK/image/scan_16384X8192.raw"
mkdir -p "$WORK/image"
echo "Writing a 512 MiB 8-bit KRO file (16384 x 8192) and its conversion..."
{ kro_header 16384 8192 8; head -c $((16384 * 8192 * 4)) /dev/urandom; } > "$KRO"
"$CLI" convert --quiet "$KRO" > /dev/null

for size in 1000 100; do
    TILES="$WORK/tiles$size"
    mkdir -p "$TILES"
    echo "Cutting it into tiles of $size x $size pixels..."
    ln "$KRO" "$TILES/scan.kro"
    "$CLI" tile --quiet --size "${size}x${size}" "$TILES/scan.kro" > /dev/null
    rm "$TILES/scan.kro"
    set -- "$TILES"/scan_*_x*y*.raw
    across=$(((16384 + size - 1) / size))
    down=$(((8192 + size - 1) / size))
    cat "$TILES"/* > /dev/null  # in the page cache for every run
    MERGED="$TILES/scan_16384X8192.raw"

    : > "$WORK/cp.times"
    : > "$WORK/dd.times"
    : > "$WORK/merge.times"
    : > "$WORK/merge.peaks"
    run=1
    while [ "$run" -le "$RUNS" ]; do
        seconds_of "$CLI" merge --quiet --grid "${across}x${down}" "$@" >> "$WORK/merge.times"
        cat "$WORK/peak" >> "$WORK/merge.peaks"
        if [ "$run" -eq 1 ]; then
            cmp -s "$MERGED" "$WHOLE" || { echo "the merged file differs from the conversion" >&2; exit 1; }
        fi
        time_references "$MERGED"
        rm -f "$MERGED"
        sync  # every timed run starts with the removals written out
        run=$((run + 1))
    done
    cp_median=$(median < "$WORK/cp.times")
    dd_median=$(median < "$WORK/dd.times")
    merge_median=$(median < "$WORK/merge.times")
    peak_kib=$(sort -n "$WORK/merge.peaks" | tail -1)
    awk -v grid="${across}x${down}" -v tiles="$#" -v cp="$cp_median" -v dd="$dd_median" -v merge="$merge_median" \
        -v peak="$peak_kib" -v runs="$RUNS" 'BEGIN {
        printf "%-6s %5d tiles: merge %.2f s, cp %.2f s, ratio %.2f x cp (dd bs=8M %.2f s: %.2f x), peak memory %.1f MiB (medians of %d)\n",
               grid, tiles, merge, cp, (cp > 0 ? merge / cp : 0), dd, (dd > 0 ? merge / dd : 0), peak / 1024, runs }'

    # The 1000 x 1000 set merged into the other formats, each run against a
    # cp of its own output in turn; the first merge must give the same file
    # as the conversion to that format.
    if [ "$size" -eq 1000 ]; then
        for format in tiff psb; do
            ext=tif
            [ "$format" = psb ] && ext=psd
            OUT="$TILES/scan_16384X8192.$ext"
            "$CLI" convert --quiet --format "$format" "$KRO" > /dev/null
            : > "$WORK/cp.times"
            : > "$WORK/format.times"
            : > "$WORK/format.peaks"
            run=1
            while [ "$run" -le "$RUNS" ]; do
                seconds_of "$CLI" merge --quiet --format "$format" --grid "${across}x${down}" "$@" \
                    >> "$WORK/format.times"
                cat "$WORK/peak" >> "$WORK/format.peaks"
                if [ "$run" -eq 1 ]; then
                    cmp -s "$OUT" "$WORK/image/scan_16384X8192.$ext" ||
                        { echo "the merged $format file differs from the conversion" >&2; exit 1; }
                fi
                seconds_of cp "$OUT" "$WORK/reference.copy" >> "$WORK/cp.times"
                rm -f "$WORK/reference.copy" "$OUT"
                run=$((run + 1))
            done
            rm -f "$WORK/image/scan_16384X8192.$ext"
            awk -v grid="${across}x${down}" -v format="$format" -v cp="$(median < "$WORK/cp.times")" \
                -v merge="$(median < "$WORK/format.times")" -v peak="$(sort -n "$WORK/format.peaks" | tail -1)" 'BEGIN {
                printf "%-6s to %-4s: merge %.2f s, cp of its output %.2f s, ratio %.2f x cp, peak memory %.1f MiB\n",
                       grid, format, merge, cp, (cp > 0 ? merge / cp : 0), peak / 1024 }'
        done
    fi
    rm -rf "$TILES"
done

# One 5000 x 5000 8-bit PSD tile: a 1 x 1 merge of it less the same merge of
# its RAW tile.
PSD="$WORK/psd"
mkdir -p "$PSD"
head -c $((5000 * 5000 * 3)) /dev/urandom > "$PSD/one_5000X5000_x1y1.raw"
/usr/bin/convert -size 5000x5000 -depth 8 "rgb:$PSD/one_5000X5000_x1y1.raw" -compress rle \
    "psd:$PSD/one_5000X5000_x1y1.psd"
raw_seconds=$(seconds_of "$CLI" merge --quiet --grid 1x1 "$PSD/one_5000X5000_x1y1.raw")
cmp -s "$PSD/one_5000X5000_x1y1.raw" "$PSD/one_5000X5000.raw" || { echo "the RAW merge differs" >&2; exit 1; }
rm -f "$PSD/one_5000X5000.raw"
psd_seconds=$(seconds_of "$CLI" merge --quiet --grid 1x1 "$PSD/one_5000X5000_x1y1.psd")
psd_peak=$(cat "$WORK/peak")
cmp -s "$PSD/one_5000X5000_x1y1.raw" "$PSD/one_5000X5000.raw" || { echo "the PSD merge differs" >&2; exit 1; }
awk -v raw="$raw_seconds" -v psd="$psd_seconds" -v peak="$psd_peak" 'BEGIN {
    printf "PSD input of one 5000x5000 8-bit tile: %.2f s (whole merge %.2f s, from RAW %.2f s; peak %.1f MiB with ImageMagick)\n",
           psd - raw, psd, raw, peak / 1024 }'
