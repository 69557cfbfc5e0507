# Shared by the benchmark scripts (sourced, not run). Sets ROOT, CLI, RUNS
# (from the first argument, default $DEFAULT_RUNS) and WORK, a scratch
# folder under ${TMPDIR:-/tmp} removed at the end.
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CLI="$ROOT/build/tessaran-cli"
RUNS=${1:-${DEFAULT_RUNS:-5}}
[ -x "$CLI" ] || { echo "build tessaran-cli first (make build)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tessaran-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM

# kro_header WIDTH HEIGHT BITS: the 20 big-endian header bytes.
kro_header() {
    printf 'KRO\001'
    for value in "$1" "$2" "$3" 4; do
        printf "\\$(printf '%03o' $((value >> 24 & 255)))\\$(printf '%03o' $((value >> 16 & 255)))"
        printf "\\$(printf '%03o' $((value >> 8 & 255)))\\$(printf '%03o' $((value & 255)))"
    done
}

# seconds_of COMMAND...: wall-clock seconds of one run (to the millisecond),
# to stdout; the run's peak resident set size (KiB) goes to $WORK/peak.
# Every run starts from a settled machine: earlier writes and removals
# written out, and a moment for the background work they leave.
seconds_of() {
    sync
    sleep 0.5
    start=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$WORK/peak" "$@" >/dev/null
    end=$(date +%s%N)
    echo "$(( (end - start) / 1000000 ))" | awk '{ printf "%.3f\n", $1 / 1000 }'
}

# median: the median of the numbers on stdin, one per line.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# time_references FILE: one timed `cp` of FILE and one `dd bs=8M` of it (the
# same copy through a user-space buffer of 8 MiB, as the program reads and
# writes; cp copies inside the kernel where it can), appended to
# $WORK/cp.times and $WORK/dd.times. The copies are removed again.
time_references() {
    seconds_of cp "$1" "$WORK/reference.copy" >> "$WORK/cp.times"
    rm -f "$WORK/reference.copy"
    sync
    seconds_of dd if="$1" of="$WORK/reference.copy" bs=8M status=none >> "$WORK/dd.times"
    rm -f "$WORK/reference.copy"
    sync
}

# drop_cache FILE: FILE's pages out of the page cache, and the whole cache
# when this machine lets us, unless TESSARAN_BENCH_FILE_CACHE_ONLY=1 (on a
# machine shared with other benchmarks, whose files must stay cached).
drop_cache() {
    sync
    dd if="$1" iflag=nocache count=0 status=none
    [ "${TESSARAN_BENCH_FILE_CACHE_ONLY:-0}" = 1 ] || echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true
}

# cache_dropping_text: how drop_cache empties the cache here, for the
# scripts' first lines.
cache_dropping_text() {
    if [ "${TESSARAN_BENCH_FILE_CACHE_ONLY:-0}" = 1 ]; then
        echo "cache: only the file's pages are dropped before each cold run (TESSARAN_BENCH_FILE_CACHE_ONLY=1)"
    elif [ -w /proc/sys/vm/drop_caches ]; then
        echo "cache: the whole page cache and the file's pages are dropped before each cold run"
    else
        echo "cache: the file's pages are dropped before each cold run (drop_caches not writable here)"
    fi
}

# timed COMMAND...: wall-clock seconds to stdout; the peak resident set
# size (KiB) from /usr/bin/time -v to $WORK/peak.
timed() {
    start=$(date +%s%N)
    /usr/bin/time -v -o "$WORK/time.log" "$@" > /dev/null
    end=$(date +%s%N)
    sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.log" > "$WORK/peak"
    echo "$(( (end - start) / 1000000 ))" | awk '{ printf "%.3f\n", $1 / 1000 }'
}

# preview_runs cold|warm FILE PNG: RUNS times `cat FILE` and the CLI's
# 1024 x 1024 preview of FILE (which writes PNG), each from disk (cold: the
# cache dropped first) or from the page cache (warm); the seconds to
# $WORK/cat.times and $WORK/preview.times, the previews' peaks (KiB) to
# $WORK/preview.peaks. With TESSARAN_BENCH_BEFORE set to another build's
# tessaran-cli (the program before a change), that one's preview is timed
# right after each of this build's, to $WORK/before.times and
# $WORK/before.peaks: before and after compared in one run.
preview_runs() {
    : > "$WORK/cat.times"
    : > "$WORK/preview.times"
    : > "$WORK/preview.peaks"
    : > "$WORK/before.times"
    : > "$WORK/before.peaks"
    run=1
    while [ "$run" -le "$RUNS" ]; do
        if [ "$1" = cold ]; then drop_cache "$2"; else cat "$2" > /dev/null; fi
        timed sh -c 'cat "$1" > /dev/null' sh "$2" >> "$WORK/cat.times"
        for cli in "$CLI" ${TESSARAN_BENCH_BEFORE:+"$TESSARAN_BENCH_BEFORE"}; do
            kind=preview
            [ "$cli" = "$CLI" ] || kind=before
            if [ "$1" = cold ]; then drop_cache "$2"; else cat "$2" > /dev/null; fi
            timed "$cli" preview --quiet "$2" >> "$WORK/$kind.times"
            cat "$WORK/peak" >> "$WORK/$kind.peaks"
            size=$(identify -format '%wx%h' "$3")
            [ "$size" = 1024x1024 ] || { echo "the preview is $size" >&2; exit 1; }
            rm -f "$3"
        done
        run=$((run + 1))
    done
}

# report_preview_runs CACHE THREADS: the medians of the last preview_runs,
# this build's and (with TESSARAN_BENCH_BEFORE) the build before's.
report_preview_runs() {
    for kind in preview before; do
        [ -s "$WORK/$kind.times" ] || continue
        awk -v cache="$1" -v threads="$2" -v cat="$(median < "$WORK/cat.times")" -v kind="$kind" \
            -v preview="$(median < "$WORK/$kind.times")" \
            -v peak="$(sort -n "$WORK/$kind.peaks" | tail -1)" -v runs="$RUNS" 'BEGIN {
            printf "%s, threads %s: %s %.3f s, cat %.3f s, ratio %.3f x cat, peak memory %.1f MiB (medians of %d)\n",
                   cache, threads, (kind == "before" ? "the build before" : "preview"), preview, cat,
                   (cat > 0 ? preview / cat : 0), peak / 1024, runs }'
        printf '      all runs (s): %s %s| cat %s\n' "$kind" "$(tr '\n' ' ' < "$WORK/$kind.times")" \
            "$(tr '\n' ' ' < "$WORK/cat.times")"
    done
    echo "      load average now: $(cut -d' ' -f1-3 /proc/loadavg)"
}
