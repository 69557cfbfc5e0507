#!/bin/sh
# Merging speed and memory against cp of the merged RAW file, in the same run.
#
#   bench/merge.sh [RUNS]          (default 5 runs of each, medians reported)
#
# A 512 MiB 8-bit KRO image (16384 x 8192, random samples) is cut by
# tessaran-cli into 153 tiles of 1000 x 1000 and into 13448 of 100 x 100,
# and each set is merged back into one 384 MiB RAW file by tessaran-cli; cp
# copies that file in between, and dd copies it through an 8 MiB user-space
# buffer for reference. The 1000 x 1000 tiles are also written as Photoshop
# tiles (RLE, as the tiling writes them; bench/psd_tiles.py) and that set is
# merged in the same runs, against the RAW set. The first merge of each set
# is checked against the conversion of the KRO file. Last, one 20000 x 20000
# 16-bit tile of three layers and a blank merged image is merged, which
# composes its layers: time and peak memory. Files go to a folder under
# ${TMPDIR:-/tmp}, removed at the end. Build first (make build).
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

    if [ "$size" -eq 1000 ]; then
        echo "Writing them as Photoshop tiles too..."
        PSDS="$WORK/psd$size"
        mkdir -p "$PSDS"
        /usr/bin/python3 "$ROOT/bench/psd_tiles.py" flat 8 "$@"
        mv "$TILES"/*.psd "$PSDS"/
        cat "$PSDS"/* > /dev/null
    fi

    : > "$WORK/cp.times"
    : > "$WORK/dd.times"
    : > "$WORK/merge.times"
    : > "$WORK/merge.peaks"
    : > "$WORK/psd.times"
    : > "$WORK/psd.peaks"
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
        if [ "$size" -eq 1000 ]; then
            seconds_of "$CLI" merge --quiet --grid "${across}x${down}" "$PSDS"/*.psd >> "$WORK/psd.times"
            cat "$WORK/peak" >> "$WORK/psd.peaks"
            if [ "$run" -eq 1 ]; then
                cmp -s "$PSDS/scan_16384X8192.raw" "$WHOLE" || { echo "the PSD merge differs" >&2; exit 1; }
            fi
            rm -f "$PSDS/scan_16384X8192.raw"
            sync
        fi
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
        awk -v psd="$(median < "$WORK/psd.times")" -v merge="$merge_median" \
            -v peak="$(sort -n "$WORK/psd.peaks" | tail -1)" -v runs="$RUNS" 'BEGIN {
            printf "       the same tiles as PSD: merge %.2f s, ratio %.2f x the RAW merge, peak memory %.1f MiB (medians of %d)\n",
                   psd, (merge > 0 ? psd / merge : 0), peak / 1024, runs }'
        rm -rf "$PSDS"
    fi
    rm -rf "$TILES"
done

# One 20000 x 20000 16-bit tile whose picture is composed from three layers
# (transparency, a mask): the merge's time and peak memory, once.
LAYERED="$WORK/layered"
mkdir -p "$LAYERED"
/usr/bin/python3 "$ROOT/bench/psd_tiles.py" layered 16 20000 20000 "$LAYERED/big_20000X20000_x1y1.psd"
layered_seconds=$(seconds_of "$CLI" merge --quiet --grid 1x1 "$LAYERED/big_20000X20000_x1y1.psd")
layered_peak=$(cat "$WORK/peak")
[ "$(stat -c %s "$LAYERED/big_20000X20000.raw")" -eq $((20000 * 20000 * 6)) ] ||
    { echo "the layered merge has the wrong size" >&2; exit 1; }
awk -v seconds="$layered_seconds" -v peak="$layered_peak" 'BEGIN {
    printf "One 20000x20000 16-bit tile composed from 3 layers: %.2f s, peak memory %.1f MiB\n", seconds, peak / 1024 }'
