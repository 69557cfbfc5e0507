#!/bin/sh
# Web pyramid speed and memory against libvips' dzsave of the same pixels, in
# the same run: Deep Zoom, JPEG quality 75, tiles of 254 with 1 pixel of
# overlap (the defaults of both).
#
#   bench/pyramid.sh [RUNS]       (default 3 runs of each, medians reported)
#
# A photographic-looking 16384 x 8192 8-bit KRO image (bench/photo_image.py:
# soft shapes down to fine texture, not random noise, since JPEG's cost
# depends on the picture) is turned into a pyramid by `tessaran-cli convert
# --format dzi`, alternating with `vips dzsave` of the same pixels from a
# VIPS file (its own format, read without decoding). Then a 200000 x 2000
# image shows how the memory grows with the width. Peak memory is the
# maximum resident set size (/usr/bin/time). Files go to a folder under
# ${TMPDIR:-/tmp}, removed at the end. Build first (make build).
set -eu

DEFAULT_RUNS=3
. "$(dirname "$0")/common.sh"
command -v vips > /dev/null || { echo "needs vips (apt-get install libvips-tools)" >&2; exit 1; }

# pyramid_case WIDTH HEIGHT: times both on a picture of that size.
pyramid_case() {
    width=$1 height=$2
    KRO="$WORK/photo.kro"
    echo "Writing a photographic $width x $height 8-bit KRO image..."
    /usr/bin/python3 "$ROOT/bench/photo_image.py" "$width" "$height" "$KRO" "$WORK/photo.rgb"
    vips rawload "$WORK/photo.rgb" "$WORK/photo.v" "$width" "$height" 3
    rm -f "$WORK/photo.rgb"
    cat "$KRO" "$WORK/photo.v" > /dev/null
    sync

    : > "$WORK/ours.times"
    : > "$WORK/ours.peaks"
    : > "$WORK/vips.times"
    : > "$WORK/vips.peaks"
    run=1
    while [ "$run" -le "$RUNS" ]; do
        seconds_of vips dzsave "$WORK/photo.v" "$WORK/vips" --suffix .jpg[Q=75] >> "$WORK/vips.times"
        cat "$WORK/peak" >> "$WORK/vips.peaks"
        vips_tiles=$(find "$WORK/vips_files" -name '*.jpg' | wc -l)
        rm -rf "$WORK/vips_files" "$WORK/vips.dzi"
        sync
        seconds_of "$CLI" convert --quiet --format dzi "$KRO" >> "$WORK/ours.times"
        cat "$WORK/peak" >> "$WORK/ours.peaks"
        ours_tiles=$(find "$WORK/photo_${width}X${height}_files" -name '*.jpg' | wc -l)
        [ "$ours_tiles" -eq "$vips_tiles" ] ||
            { echo "$ours_tiles tiles written, vips wrote $vips_tiles" >&2; exit 1; }
        rm -rf "$WORK/photo_${width}X${height}"*
        sync
        run=$((run + 1))
    done
    awk -v w="$width" -v h="$height" -v ours="$(median < "$WORK/ours.times")" \
        -v vips="$(median < "$WORK/vips.times")" -v op="$(sort -n "$WORK/ours.peaks" | tail -1)" \
        -v vp="$(sort -n "$WORK/vips.peaks" | tail -1)" -v tiles="$ours_tiles" -v runs="$RUNS" 'BEGIN {
        printf "%d x %d, %d tiles: tessaran %.2f s, vips dzsave %.2f s, ratio %.2f x vips; peak memory %.1f MiB (vips %.1f MiB) (medians of %d)\n",
               w, h, tiles, ours, vips, (vips > 0 ? ours / vips : 0), op / 1024, vp / 1024, runs }'
    printf '        all runs (s): tessaran %s| vips %s\n' "$(tr '\n' ' ' < "$WORK/ours.times")" \
        "$(tr '\n' ' ' < "$WORK/vips.times")"
    rm -f "$KRO" "$WORK/photo.v"
}

echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine shows in the figures)"
pyramid_case 16384 8192
pyramid_case 200000 2000
