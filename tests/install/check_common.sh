# Checks shared by the install test and the package check: both look at an
# installed tree (ROOT is its prefix: .../usr/local or .../usr) the way a user
# and a desktop see it. Sourced, not run.

failures=0
checks=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# check DESCRIPTION CONDITION: evaluates the shell text CONDITION (variables
# are read when it runs) and counts a failure when it is false.
check() {
    checks=$((checks + 1))
    if ! eval "$2"; then fail "$1"; fi
}

finish() {
    if [ "$failures" -gt 0 ]; then
        echo "$1: $failures of $checks checks failed" >&2
        exit 1
    fi
    echo "$1: all $checks checks passed"
}

# Runs "$@" and stores its standard output, standard error and exit status
# in $out, $err and $status.
capture() {
    status=0
    "$@" > "$capture_dir/out" 2> "$capture_dir/err" || status=$?
    out=$(cat "$capture_dir/out")
    err=$(cat "$capture_dir/err")
}

# contains TEXT PART: TEXT holds PART.
contains() {
    case "$1" in *"$2"*) return 0 ;; *) return 1 ;; esac
}

# A 2 x 1 pixel 8-bit KRO image: 20 header bytes, big-endian, then 8 bytes.
write_tiny_kro() {
    printf 'KRO\001\000\000\000\002\000\000\000\001\000\000\000\010\000\000\000\004' > "$1"
    printf '\001\002\003\004\005\006\007\010' >> "$1"
}

check_cli() {
    cli="$1/bin/tessaran-cli"
    version=$2

    capture "$cli" --version
    check "tessaran-cli --version prints \"tessaran-cli $version\" (got \"$out\", status $status)" \
        '[ "$status" -eq 0 ] && [ "$out" = "tessaran-cli $version" ]'

    capture "$cli" --help
    check "tessaran-cli --help prints the usage on stdout and exits 0 (status $status)" \
        '[ "$status" -eq 0 ] && contains "$out" "Usage: tessaran-cli"'
    check "tessaran-cli --help names the info command" 'contains "$out" "info"'

    capture "$cli"
    check "tessaran-cli without arguments exits 2 (got $status)" '[ "$status" -eq 2 ]'
    check "tessaran-cli without arguments prints the usage on stderr" 'contains "$err" "Usage: tessaran-cli"'

    write_tiny_kro "$capture_dir/tiny image.kro"
    capture "$cli" info "$capture_dir/tiny image.kro"
    expected=$(printf 'File size : 28\nWidth : 2\nHeight : 1\nBits : 8')
    check "tessaran-cli info reads a KRO file (status $status, output \"$out\", errors \"$err\")" \
        '[ "$status" -eq 0 ] && [ "$out" = "$expected" ]'
}

check_window_program() {
    window="$1/bin/tessaran"
    version=$2

    capture ldd "$window"
    check "every library of tessaran is found: $(echo "$out" | grep 'not found' || true)" \
        '[ "$status" -eq 0 ] && ! contains "$out" "not found"'
    check "the About window's text carries \"Version $version\"" \
        'grep -a -q -F "Version $version" "$window"'

    # Start the installed program under a virtual X server and wait for its
    # main window, whose caption carries the version.
    cat > "$capture_dir/start-window.sh" <<EOF
"$window" &
pid=\$!
timeout 30 xdotool search --sync --onlyvisible --name '^Tessaran $version\$' > /dev/null
found=\$?
kill \$pid 2>/dev/null
wait \$pid 2>/dev/null
exit \$found
EOF
    capture xvfb-run -a -s "-screen 0 1024x768x24" sh "$capture_dir/start-window.sh"
    check "the installed tessaran opens its window \"Tessaran $version\" (status $status, errors \"$err\")" \
        '[ "$status" -eq 0 ]'
}

check_desktop_files() {
    root=$1
    desktop="$root/share/applications/org.tessaran.Tessaran.desktop"
    metainfo="$root/share/metainfo/org.tessaran.Tessaran.metainfo.xml"

    capture desktop-file-validate "$desktop"
    check "desktop-file-validate accepts the desktop entry without remarks: $out $err" \
        '[ "$status" -eq 0 ] && [ -z "$out$err" ]'
    check "the desktop entry's Exec and TryExec name the installed tessaran, given the file" \
        'grep -q -x "Exec=tessaran %f" "$desktop" && grep -q -x "TryExec=tessaran" "$desktop" &&
         [ -x "$root/bin/tessaran" ]'
    check "the desktop entry opens KRO images" 'grep -q -x "MimeType=image/x-kro;" "$desktop"'
    check "the desktop entry's Icon names the installed icon" \
        'grep -q -x "Icon=tessaran" "$desktop" && [ -f "$root/share/icons/hicolor/scalable/apps/tessaran.svg" ]'
    check "the desktop entry is in the Graphics category" \
        'grep -q -x "Categories=Graphics;.*" "$desktop"'

    capture appstreamcli validate --no-net "$metainfo"
    check "appstreamcli validates the AppStream file: $out $err" '[ "$status" -eq 0 ]'
    check "the AppStream file launches the installed desktop entry" \
        'grep -q -F "<launchable type=\"desktop-id\">org.tessaran.Tessaran.desktop</launchable>" "$metainfo"'
}

# The installed shared-mime-info package makes .kro files, and files that
# start with "KRO", KRO images for the desktop (xdg-mime as GNOME asks GIO).
# The database is built in a copy: the installed tree stays as installed.
check_mime_type() {
    root=$1
    data="$capture_dir/mime-data"
    rm -rf "$data"
    mkdir -p "$data/home"
    cp -R "$root/share/mime" "$data/mime"
    capture update-mime-database "$data/mime"
    check "update-mime-database takes the KRO type: $err" '[ "$status" -eq 0 ]'
    write_tiny_kro "$data/scan image.kro"
    cp "$data/scan image.kro" "$data/scan-without-extension"
    for file in "scan image.kro" "scan-without-extension"; do
        capture env XDG_DATA_DIRS="$data" XDG_DATA_HOME="$data/home" XDG_CURRENT_DESKTOP=GNOME \
            xdg-mime query filetype "$data/$file"
        check "xdg-mime names \"$file\" image/x-kro (got \"$out\" $err)" '[ "$out" = "image/x-kro" ]'
    done
}

# "PNG WxH" from a PNG file's signature and header chunk.
png_size() {
    python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read(24)
if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR": sys.exit("not a PNG file")
print("PNG %dx%d" % struct.unpack(">II", data[16:24]))' "$1"
}

# The thumbnailer runs the installed tessaran-cli preview as a file manager
# runs it: its Exec line with the size, the KRO file and the thumbnail's
# path put in, both split into words first (GNOME) and quoted into a shell
# line, for a name with blanks, quotes and shell characters.
check_thumbnailer() {
    root=$1
    thumbnailer="$root/share/thumbnailers/tessaran.thumbnailer"
    check "the thumbnailer is a [Thumbnailer Entry] for image/x-kro" \
        '[ "$(head -n 1 "$thumbnailer")" = "[Thumbnailer Entry]" ] && grep -q -x "MimeType=image/x-kro;" "$thumbnailer"'
    check "the thumbnailer's TryExec and Exec name tessaran-cli and its preview command" \
        'grep -q -x "TryExec=tessaran-cli" "$thumbnailer" &&
         grep -q -x "Exec=tessaran-cli preview .*--size %s .*--output %o %i" "$thumbnailer"'
    found=$(PATH="$root/bin:$PATH" command -v tessaran-cli)
    check "the thumbnailer's tessaran-cli is the installed one (found \"$found\")" \
        '[ "$found" = "$root/bin/tessaran-cli" ]'

    folder="$capture_dir/thumbnails 'it''s' \"q\" \$HOME \`id\` 50% [1] {a,b}"
    mkdir -p "$folder"
    source="$folder/scan 'a' \"b\" \$c \`d\` 100% [e].kro"
    # 2000 x 1000 pixels of 8 bits, all zero: the thumbnail is 256 x 128.
    printf 'KRO\001\000\000\007\320\000\000\003\350\000\000\000\010\000\000\000\004' > "$source"
    truncate -s $((20 + 2000 * 1000 * 4)) "$source"
    for style in argv shell; do
        output="$folder/thumb \$x \`y\` 'z' $style.png"
        rm -f "$output"
        capture env PATH="$root/bin:$PATH" python3 "$here/run_thumbnailer.py" "$thumbnailer" "$style" 256 \
            "$source" "$output"
        check "the thumbnailer's Exec line ($style) succeeds (status $status): $err" '[ "$status" -eq 0 ]'
        capture png_size "$output"
        check "the thumbnailer ($style) writes a 256 x 128 PNG (got \"$out\" $err)" '[ "$out" = "PNG 256x128" ]'
    done
    left=$(ls -A "$folder" | grep -v -x -F -e "$(basename "$source")" -e "thumb \$x \`y\` 'z' argv.png" \
           -e "thumb \$x \`y\` 'z' shell.png" || true)
    check "the thumbnailer leaves nothing else beside the thumbnails (found \"$left\")" '[ -z "$left" ]'
}

check_icons() {
    root=$1
    source=$2
    icons="$root/share/icons/hicolor"

    check "the scalable icon is data/tessaran.svg" \
        'cmp -s "$icons/scalable/apps/tessaran.svg" "$source/data/tessaran.svg"'
    for size in 16 24 32 48 64 128 256; do
        capture png_size "$icons/${size}x${size}/apps/tessaran.png"
        check "the ${size}x${size} icon is a ${size}x${size} PNG (got \"$out\" $err)" \
            '[ "$out" = "PNG ${size}x${size}" ]'
    done
}

check_man_pages() {
    root=$1
    version=$2
    man1="$root/share/man/man1"

    for page in tessaran tessaran-cli; do
        capture sh -c "zcat '$man1/$page.1.gz' | groff -man -Tutf8 -ww -z"
        check "groff renders $page(1) without warnings: $err" '[ "$status" -eq 0 ] && [ -z "$err" ]'
    done

    capture env LC_ALL=C MANWIDTH=100 man -l "$man1/tessaran-cli.1.gz"
    check "man -l renders tessaran-cli(1) (status $status): $err" '[ "$status" -eq 0 ] && [ -z "$err" ]'
    for part in "info FILE.kro" "convert FILE.kro" "tile FILE.kro" "merge --grid XxY" "preview FILE.kro" \
                "--size WxH" "--psd" "--grid WxH" "--output OUT.png" "--quiet" "10000x10000" "EXIT STATUS" "EXAMPLES" "tessaran-cli $version"; do
        check "tessaran-cli(1) mentions \"$part\"" 'contains "$out" "$part"'
    done
    for status_line in "0      Success" "1      The operation failed" "2      Wrong usage"; do
        check "tessaran-cli(1) documents exit status \"$status_line\"" 'contains "$out" "$status_line"'
    done
}

# check_installed_tree ROOT SOURCE_DIR VERSION SCRATCH_DIR
check_installed_tree() {
    capture_dir=$4
    check_cli "$1" "$3"
    check_window_program "$1" "$3"
    check_desktop_files "$1"
    check_mime_type "$1"
    check_thumbnailer "$1"
    check_icons "$1" "$2"
    check_man_pages "$1" "$3"
}
