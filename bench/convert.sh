#!/bin/sh
# Conversion speed and memory against cp of the same KRO file, in the same
# run: to RAW, then to TIFF and to a Photoshop file.
#
#   bench/convert.sh [RUNS]       (default 7 runs of each, medians reported)
#
# A 512 MiB 8-bit and a 1 GiB 16-bit KRO image (16384 x 8192 each) are
# converted by `tessaran-cli convert`; cp copies the same KRO file in turn.
# For reference, dd copies it too in 8 MiB reads and writes, as the
# conversion reads and writes, without converting: the gap between dd and cp
# is what buffered reads and writes cost here against cp's copy inside the
# kernel, the gap between convert and dd is the conversion's own. Both files
# are read once before timing, so every program finds them in the page cache.
# Files go to a folder under ${TMPDIR:-/tmp}, removed at the end. Build first
# (make build).
set -eu

DEFAULT_RUNS=7
. "$(dirname "$0")/common.sh"

echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine shows in the figures)"
for bits in 8 16; do
    KRO="$WORK/scan$bits.kro"
    RAW="$WORK/scan${bits}_16384X8192.raw"
    bytes=$((16384 * 8192 * bits / 2))
    echo "Writing a $((bytes >> 20)) MiB $bits-bit KRO file (16384 x 8192)..."
    { kro_header 16384 8192 "$bits"; head -c "$bytes" /dev/urandom; } > "$KRO"
    cat "$KRO" > /dev/null
    sync

    : > "$WORK/cp.times"
    : > "$WORK/dd.times"
    : > "$WORK/convert.times"
    : > "$WORK/convert.peaks"
    run=1
    while [ "$run" -le "$RUNS" ]; do
        time_references "$KRO"
        seconds_of "$CLI" convert --quiet "$KRO" >> "$WORK/convert.times"
        cat "$WORK/peak" >> "$WORK/convert.peaks"
        size=$(stat -c %s "$RAW")
        [ "$size" -eq $((bytes / 4 * 3)) ] || { echo "the RAW file has $size bytes" >&2; exit 1; }
        rm -f "$RAW"
        sync
        run=$((run + 1))
    done
    cp_median=$(median < "$WORK/cp.times")
    dd_median=$(median < "$WORK/dd.times")
    convert_median=$(median < "$WORK/convert.times")
    peak_kib=$(sort -n "$WORK/convert.peaks" | tail -1)
    awk -v bits="$bits" -v mib=$((bytes >> 20)) -v cp="$cp_median" -v dd="$dd_median" -v conv="$convert_median" \
        -v peak="$peak_kib" -v runs="$RUNS" 'BEGIN {
        printf "%2d-bit %4d MiB: convert %.3f s, cp %.3f s, ratio %.2f x cp, peak memory %.1f MiB (medians of %d)\n",
               bits, mib, conv, cp, (cp > 0 ? conv / cp : 0), peak / 1024, runs
        printf "        reference: dd bs=8M %.3f s, %.2f x cp; convert %.2f x dd\n",
               dd, (cp > 0 ? dd / cp : 0), (dd > 0 ? conv / dd : 0) }'
    printf '        all runs (s): convert %s| dd %s| cp %s\n' "$(tr '\n' ' ' < "$WORK/convert.times")" \
        "$(tr '\n' ' ' < "$WORK/dd.times")" "$(tr '\n' ' ' < "$WORK/cp.times")"

    # The other whole-image formats, each run against a cp of the same KRO
    # file in turn. 16384 x 8192 makes a .psd ("psb" writes a PSB only
    # above 30000 pixels a side; the writer is the same).
    for format in tiff psb; do
        ext=tif
        [ "$format" = psb ] && ext=psd
        OUT="$WORK/scan${bits}_16384X8192.$ext"
        : > "$WORK/cp.times"
        : > "$WORK/format.times"
        : > "$WORK/format.peaks"
        run=1
        while [ "$run" -le "$RUNS" ]; do
            seconds_of cp "$KRO" "$WORK/reference.copy" >> "$WORK/cp.times"
            rm -f "$WORK/reference.copy"
            seconds_of "$CLI" convert --quiet --format "$format" "$KRO" >> "$WORK/format.times"
            cat "$WORK/peak" >> "$WORK/format.peaks"
            size=$(stat -c %s "$OUT")
            [ "$size" -gt $((bytes / 4 * 3)) ] || { echo "the $format file has $size bytes" >&2; exit 1; }
            rm -f "$OUT"
            run=$((run + 1))
        done
        awk -v bits="$bits" -v format="$format" -v cp="$(median < "$WORK/cp.times")" \
            -v conv="$(median < "$WORK/format.times")" -v peak="$(sort -n "$WORK/format.peaks" | tail -1)" 'BEGIN {
            printf "%2d-bit to %-4s: convert %.3f s, cp %.3f s, ratio %.2f x cp, peak memory %.1f MiB\n",
                   bits, format, conv, cp, (cp > 0 ? conv / cp : 0), peak / 1024 }'
    done
    rm -f "$KRO"
done

# Memory whatever the size: a sparse 16-bit KRO of 100000 x 50000 pixels (40
# GB that read as zeros) is converted to each format for 20 seconds, then
# stopped with Ctrl-C (which removes the incomplete output); the peak resident
# memory is reached in the first blocks and stays.
KRO="$WORK/huge.kro"
{ kro_header 100000 50000 16; } > "$KRO"
truncate -s $((20 + 100000 * 50000 * 8)) "$KRO"
for format in raw tiff psb; do
    /usr/bin/time -f '%M' -o "$WORK/peak" timeout -s INT 20 "$CLI" convert --quiet --format "$format" "$KRO" \
        > /dev/null 2>&1 || true
    left=$(find "$WORK" -name 'huge_*' | wc -l)
    awk -v format="$format" -v peak="$(tail -1 "$WORK/peak")" -v left="$left" 'BEGIN {
        printf "sparse 16-bit 100000 x 50000 to %-4s: peak memory %.1f MiB over 20 s (files left: %d)\n",
               format, peak / 1024, left }'
done
rm -f "$KRO"
