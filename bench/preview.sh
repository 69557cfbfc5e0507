#!/bin/sh
# Preview speed and memory on a 4 GiB KRO file, against `cat FILE > /dev/null`
# reading the whole file, both from disk: the file's pages are dropped from
# the page cache before every timed run (dd iflag=nocache, which needs no
# root; with /proc/sys/vm/drop_caches writable, the whole cache is dropped
# too, unless TESSARAN_BENCH_FILE_CACHE_ONLY=1). Then the same with the
# file in the page cache, for reference.
#
#   bench/preview.sh [RUNS]       (default 3 runs of each, medians reported)
#
# The file is an 8-bit 32768 x 32768 image (4 GiB of pixel data, written as
# real blocks, not sparse) in a folder under ${TMPDIR:-/tmp}, removed at the
# end; it needs 4 GiB free there. The preview is the default 1024 x 1024:
# 2048 rows of 128 KiB are read, 1/16 of the file. Target: preview / cat
# <= 0.1 from disk, peak memory <= 32 MiB (`/usr/bin/time -v`, maximum
# resident set size). Build first (make build).
set -eu

DEFAULT_RUNS=3
. "$(dirname "$0")/common.sh"

KRO="$WORK/big.kro"
PNG="$WORK/big_preview.png"
free_kib=$(df -Pk "$WORK" | awk 'NR == 2 { print $4 }')
[ "$free_kib" -gt $((4 * 1024 * 1024 + 65536)) ] || { echo "needs 4 GiB free under $WORK" >&2; exit 1; }

echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine shows in the figures)"
echo "Writing a 4 GiB 8-bit KRO file (32768 x 32768)..."
{ kro_header 32768 32768 8; head -c $((32768 * 32768 * 4)) /dev/zero; } > "$KRO"
sync

cache_dropping_text

for cache in cold warm; do
    preview_runs "$cache" "$KRO" "$PNG"
    report_preview_runs "$cache" default
done
