#!/bin/sh
# Preview speed and memory on a 3 GiB uncompressed TIFF, against `cat FILE >
# /dev/null` reading the whole file, both from disk: the file's pages are
# dropped from the page cache before every timed run (dd iflag=nocache,
# which needs no root; with /proc/sys/vm/drop_caches writable, the whole
# cache is dropped too, unless TESSARAN_BENCH_FILE_CACHE_ONLY=1). Then the
# same with the file in the page cache, for reference.
#
#   bench/tiff_preview.sh [RUNS]       (default 3 runs of each, medians reported)
#
# The file is an 8-bit RGB 32768 x 32768 image (3 GiB of pixel data, real
# blocks, not sparse) that libvips writes in strips of 128 rows, in a folder
# under ${TMPDIR:-/tmp}, removed at the end; it needs 3 GiB free there. The
# preview is the default 1024 x 1024: 2048 rows of 96 KiB are read, 1/16 of
# the file, though each strip holds four previews' rows. Runs with the
# default number of threads and with TESSARAN_THREADS=2. Target: preview /
# cat <= 0.15 from disk, peak memory <= 32 MiB (`/usr/bin/time -v`, maximum
# resident set size). Last, the same reads timed alone (bench/row_reads.cpp,
# built here with c++; needs python3-tifffile): what the disk takes for
# them. Build first (make build).
set -eu

DEFAULT_RUNS=3
. "$(dirname "$0")/common.sh"

TIFF="$WORK/big.tif"
PNG="$WORK/big_preview.png"
free_kib=$(df -Pk "$WORK" | awk 'NR == 2 { print $4 }')
[ "$free_kib" -gt $((3 * 1024 * 1024 + 65536)) ] || { echo "needs 3 GiB free under $WORK" >&2; exit 1; }
command -v vips > /dev/null || { echo "needs vips (apt-get install libvips-tools)" >&2; exit 1; }

echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine shows in the figures)"
echo "Writing a 3 GiB 8-bit RGB TIFF (32768 x 32768, strips of 128 rows)..."
vips black "$WORK/big.v" 32768 32768 --bands 3
vips tiffsave "$WORK/big.v" "$TIFF"
rm -f "$WORK/big.v"
sync

cache_dropping_text

for threads in default 2; do
if [ "$threads" = 2 ]; then export TESSARAN_THREADS=2; fi
for cache in cold warm; do
    preview_runs "$cache" "$TIFF" "$PNG"
    report_preview_runs "$cache" "$threads"
done
done

# The disk alone: the preview's 2048 reads (rows 8 and 24 of each band of
# 32) without the preview, from disk, as the preview makes them (through the
# page cache, announced 8 MiB ahead, here from one thread) and past the page
# cache with 16 in flight (bench/row_reads.cpp), each against cat.
c++ -std=c++20 -O2 -pthread "$ROOT/bench/row_reads.cpp" -o "$WORK/row_reads"
first=$(/usr/bin/python3 -c 'import sys, tifffile; print(tifffile.TiffFile(sys.argv[1]).pages[0].dataoffsets[0])' "$TIFF")
row=$((32768 * 3))
: > "$WORK/cat.times"
: > "$WORK/announced.times"
: > "$WORK/direct.times"
run=1
while [ "$run" -le "$RUNS" ]; do
    drop_cache "$TIFF"
    timed sh -c 'cat "$1" > /dev/null' sh "$TIFF" >> "$WORK/cat.times"
    for mode in announced direct; do
        drop_cache "$TIFF"
        "$WORK/row_reads" "$TIFF" $((first + 8 * row)) "$row" $((16 * row)) 2048 "$mode" >> "$WORK/$mode.times"
    done
    run=$((run + 1))
done
awk -v cat="$(median < "$WORK/cat.times")" -v announced="$(median < "$WORK/announced.times")" \
    -v direct="$(median < "$WORK/direct.times")" -v runs="$RUNS" 'BEGIN {
    printf "the reads alone, from disk: announced through the page cache %.3f s (%.3f x cat), direct 16 at once %.3f s (%.3f x cat), cat %.3f s (medians of %d)\n",
           announced, announced / cat, direct, direct / cat, cat, runs }'
printf '      all runs (s): announced %s| direct %s| cat %s\n' "$(tr '\n' ' ' < "$WORK/announced.times")" \
    "$(tr '\n' ' ' < "$WORK/direct.times")" "$(tr '\n' ' ' < "$WORK/cat.times")"
echo "      load average now: $(cut -d' ' -f1-3 /proc/loadavg)"
