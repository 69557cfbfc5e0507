#!/bin/sh
# Conversion speed and memory against cp of the same KRO file, in the same run.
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
    rm -f "$KRO"
done
