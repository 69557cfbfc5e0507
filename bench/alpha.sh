#!/bin/sh
# What keeping the transparency costs: each conversion with --alpha against
# the same conversion without it, in the same run, and cp of the KRO file.
#
#   bench/alpha.sh [RUNS]       (default 3 runs of each, medians reported)
#
# A 512 MiB 8-bit KRO image (16384 x 8192, random samples) is converted to
# a TIFF, a Photoshop file (a PSB: with alpha it holds a layer and the
# merged image, twice the samples) and a PNG Deep Zoom pyramid, previewed,
# cut into Photoshop tiles of 4096 x 4096 (with --alpha uncompressed
# transparent documents, against RLE-packed RGB tiles) and those
# transparent tiles merged back into a TIFF, with and without --alpha. The file is read once before timing,
# so every run finds it in the page cache. Files go to a folder under
# ${TMPDIR:-/tmp}, removed at the end. Build first (make build).
set -eu

DEFAULT_RUNS=3
. "$(dirname "$0")/common.sh"

echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine shows in the figures)"
KRO="$WORK/pano.kro"
bytes=$((16384 * 8192 * 4))
echo "Writing a $((bytes >> 20)) MiB 8-bit KRO file (16384 x 8192)..."
{ kro_header 16384 8192 8; head -c "$bytes" /dev/urandom; } > "$KRO"
cat "$KRO" > /dev/null
sync

: > "$WORK/cp.times"
run=1
while [ "$run" -le "$RUNS" ]; do
    seconds_of cp "$KRO" "$WORK/copy" >> "$WORK/cp.times"
    rm -f "$WORK/copy"
    run=$((run + 1))
done
echo "cp of the KRO file: $(median < "$WORK/cp.times") s"
mkdir "$WORK/tiles"
"$CLI" tile --quiet --psd --alpha --size 4096x4096 --output-dir "$WORK/tiles" "$KRO" > "$WORK/tiles.list"
cat "$WORK"/tiles/* > /dev/null

printf '%-22s %10s %10s %8s %12s %12s\n' output "plain s" "alpha s" ratio "plain MiB" "alpha MiB"
for case in "tiff:--format tiff" "psb:--format psb" "png pyramid:--format dzi --suffix png" "preview:preview" \
    "psd tiles:tile" "merge of the tiles:merge"; do
    name=${case%%:*}
    options=${case#*:}
    for alpha in plain alpha; do
        : > "$WORK/$alpha.times"
        : > "$WORK/$alpha.peaks"
        flag=""
        [ "$alpha" = alpha ] && flag=--alpha
        run=1
        while [ "$run" -le "$RUNS" ]; do
            mkdir "$WORK/out"
            if [ "$options" = preview ]; then
                # shellcheck disable=SC2086
                seconds_of "$CLI" preview --quiet $flag --output "$WORK/out/p.png" "$KRO" >> "$WORK/$alpha.times"
            elif [ "$options" = tile ]; then
                # shellcheck disable=SC2086
                seconds_of "$CLI" tile --quiet --psd $flag --size 4096x4096 --output-dir "$WORK/out" "$KRO" \
                    >> "$WORK/$alpha.times"
            elif [ "$options" = merge ]; then
                # shellcheck disable=SC2086,SC2046
                seconds_of "$CLI" merge --quiet --format tiff $flag --output-dir "$WORK/out" $(cat "$WORK/tiles.list") \
                    >> "$WORK/$alpha.times"
            else
                # shellcheck disable=SC2086
                seconds_of "$CLI" convert --quiet $options $flag --output-dir "$WORK/out" "$KRO" >> "$WORK/$alpha.times"
            fi
            cat "$WORK/peak" >> "$WORK/$alpha.peaks"
            rm -rf "$WORK/out"
            sync
            run=$((run + 1))
        done
    done
    awk -v name="$name" -v plain="$(median < "$WORK/plain.times")" -v alpha="$(median < "$WORK/alpha.times")" \
        -v pp="$(sort -n "$WORK/plain.peaks" | tail -1)" -v ap="$(sort -n "$WORK/alpha.peaks" | tail -1)" \
        'BEGIN { printf "%-22s %10.3f %10.3f %8.2f %12.1f %12.1f\n", name, plain, alpha, alpha / plain, pp / 1024, ap / 1024 }'
done
