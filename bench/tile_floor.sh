#!/bin/sh
# Tiling against the floors of its work, in the same run, alternating:
#
#   bench/tile_floor.sh [RUNS]          (default 7 runs of each, medians)
#
# 1. A 512 MiB 8-bit KRO image (16384 x 8192) cut into 100 x 100 tiles
#    (13448 files) into an empty folder, against bench/bare_files.c writing
#    the same number of files of the same names and sizes into another
#    empty folder (create, write, close; nothing read). Target <= 1.2.
# 2. The same image cut into 1000 x 1000 tiles over the tiles of an earlier
#    run (each tile replaces one, so it is flushed before its rename),
#    against `cp` of the KRO file. Target <= 1.5.
# Peak memory is tessaran-cli's. Files go to a folder under ${TMPDIR:-/tmp}
# (TMPDIR=/dev/shm for tmpfs), removed at the end. Build first (make build);
# TESSARAN_CLI=PATH times that program instead.
set -eu

DEFAULT_RUNS=7
. "$(dirname "$0")/common.sh"
# TESSARAN_CLI=PATH times another build (an earlier one, say) in its place.
CLI=${TESSARAN_CLI:-$CLI}
command -v cc >/dev/null || { echo "needs a C compiler (cc)" >&2; exit 1; }
cc -O2 -o "$WORK/bare_files" "$ROOT/bench/bare_files.c"

KRO="$WORK/image/scan.kro"
mkdir -p "$WORK/image" "$WORK/bare"
echo "Writing a 512 MiB 8-bit KRO file (16384 x 8192)..."
{ kro_header 16384 8192 8; head -c $((16384 * 8192 * 4)) /dev/urandom; } > "$KRO"
cat "$KRO" > /dev/null  # in the page cache for every program alike

tiles() { find "$WORK/image" -name 'scan_*_x*y*.raw' "$@"; }

# report NAME FILE_A FILE_B REFERENCE TARGET
report() {
    awk -v name="$1" -v a="$(median < "$2")" -v b="$(median < "$3")" -v ref="$4" -v target="$5" \
        -v peak="$(sort -n "$WORK/tile.peaks" | tail -1)" -v runs="$RUNS" 'BEGIN {
        printf "%s: tile %.3f s, %s %.3f s, ratio %.2f x (target <= %s), peak memory %.1f MiB (medians of %d)\n",
               name, a, ref, b, (b > 0 ? a / b : 0), target, peak / 1024, runs }'
}

# 1. Small tiles against the bare loop.
: > "$WORK/tile.times"; : > "$WORK/bare.times"; : > "$WORK/tile.peaks"
"$CLI" tile --quiet --size 100x100 "$KRO" > /dev/null
count=$(tiles | wc -l)
tiles -printf '%s %f\n' > "$WORK/list"
tiles -delete
run=1
while [ "$run" -le "$RUNS" ]; do
    seconds_of "$CLI" tile --quiet --size 100x100 "$KRO" >> "$WORK/tile.times"
    cat "$WORK/peak" >> "$WORK/tile.peaks"
    [ "$(tiles | wc -l)" -eq "$count" ] || { echo "the tiling wrote $(tiles | wc -l) tiles, not $count" >&2; exit 1; }
    [ -z "$(find "$WORK/image" -name '.*')" ] || { echo "the tiling left hidden files" >&2; exit 1; }
    tiles -delete
    seconds_of "$WORK/bare_files" "$WORK/list" "$WORK/bare" >> "$WORK/bare.times"
    [ "$(find "$WORK/bare" -type f | wc -l)" -eq "$count" ] || { echo "the bare loop missed files" >&2; exit 1; }
    find "$WORK/bare" -type f -delete
    run=$((run + 1))
done
report "100x100, $count new tiles" "$WORK/tile.times" "$WORK/bare.times" "bare loop" 1.2

# 2. Large tiles over earlier ones against cp.
: > "$WORK/tile.times"; : > "$WORK/cp.times"; : > "$WORK/tile.peaks"
"$CLI" tile --quiet --size 1000x1000 "$KRO" > /dev/null
count=$(tiles | wc -l)
run=1
while [ "$run" -le "$RUNS" ]; do
    seconds_of "$CLI" tile --quiet --size 1000x1000 "$KRO" >> "$WORK/tile.times"
    cat "$WORK/peak" >> "$WORK/tile.peaks"
    [ "$(tiles | wc -l)" -eq "$count" ] || { echo "the tiling wrote $(tiles | wc -l) tiles, not $count" >&2; exit 1; }
    seconds_of cp "$KRO" "$WORK/copy.kro" >> "$WORK/cp.times"
    rm -f "$WORK/copy.kro"
    run=$((run + 1))
done
report "1000x1000, $count tiles replacing earlier ones" "$WORK/tile.times" "$WORK/cp.times" "cp" 1.5
tiles -delete
