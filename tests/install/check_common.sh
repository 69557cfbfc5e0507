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
    check "the desktop entry opens KRO, TIFF and Photoshop files" \
        'grep -q -x "MimeType=image/x-kro;image/tiff;image/vnd.adobe.photoshop;" "$desktop"'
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
# start with "KRO", KRO images for the desktop (xdg-mime as GNOME asks GIO),
# and .psb files Photoshop images by their name too. The database is built
# in a copy: the installed tree stays as installed.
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
    # Not a Photoshop file inside: only the name can make it one.
    printf 'notes\n' > "$data/notes named 50% [a].psb"
    for case in "scan image.kro:image/x-kro" "scan-without-extension:image/x-kro" \
                "notes named 50% [a].psb:image/vnd.adobe.photoshop"; do
        file=${case%:*}
        capture env XDG_DATA_DIRS="$data" XDG_DATA_HOME="$data/home" XDG_CURRENT_DESKTOP=GNOME \
            xdg-mime query filetype "$data/$file"
        check "xdg-mime names \"$file\" ${case##*:} (got \"$out\" $err)" '[ "$out" = "${case##*:}" ]'
    done
}

# "Open With": GIO, as file managers ask it, offers the installed tessaran
# for each type the desktop entry names, once the desktop's cache of the
# entries is rebuilt (in a copy, with the system's MIME types beside ours).
check_open_with() {
    root=$1
    data="$capture_dir/open-with"
    rm -rf "$data"
    mkdir -p "$data/home" "$data/mime/packages"
    cp -R "$root/share/applications" "$data/applications"
    cp "$root/share/mime/packages/"*.xml /usr/share/mime/packages/freedesktop.org.xml "$data/mime/packages/"
    capture sh -c "update-mime-database '$data/mime' && update-desktop-database '$data/applications'"
    check "update-desktop-database takes the desktop entry: $err" '[ "$status" -eq 0 ]'
    for type in image/x-kro image/tiff image/vnd.adobe.photoshop; do
        capture env PATH="$root/bin:$PATH" XDG_DATA_DIRS="$data" XDG_DATA_HOME="$data/home" \
            XDG_CONFIG_HOME="$data/home" gio mime "$type"
        check "GIO offers Tessaran to open $type: $out $err" \
            '[ "$status" -eq 0 ] && printf "%s\n" "$out" | sed -n "/^Registered applications:/,/^[^\t]/p" |
             grep -q -x -F "$(printf "\torg.tessaran.Tessaran.desktop")"'
    done
}

# "PNG WxH" from a PNG file's signature and header chunk.
png_size() {
    python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read(24)
if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR": sys.exit("not a PNG file")
print("PNG %dx%d" % struct.unpack(">II", data[16:24]))' "$1"
}

# "R G B" of the pixel at X, Y of a PNG, as libvips reads it.
png_pixel() {
    vips getpoint "$1" "$2" "$3" | sed 's/ *$//'
}

# The thumbnailer runs the installed tessaran-cli preview as a file manager
# runs it: its Exec line with the size, the picture and the thumbnail's
# path put in, both split into words first (GNOME) and quoted into a shell
# line, for names with blanks, quotes and shell characters; for a KRO file,
# a TIFF that python3-tifffile wrote, and Photoshop files (PSD and PSB)
# that other programs wrote.
check_thumbnailer() {
    root=$1
    source_dir=$2
    thumbnailer="$root/share/thumbnailers/tessaran.thumbnailer"
    check "the thumbnailer is a [Thumbnailer Entry] for KRO, TIFF and Photoshop files" \
        '[ "$(head -n 1 "$thumbnailer")" = "[Thumbnailer Entry]" ] &&
         grep -q -x "MimeType=image/x-kro;image/tiff;image/vnd.adobe.photoshop;" "$thumbnailer"'
    check "the thumbnailer's TryExec and Exec name tessaran-cli and its preview command" \
        'grep -q -x "TryExec=tessaran-cli" "$thumbnailer" &&
         grep -q -x "Exec=tessaran-cli preview .*--size %s .*--output %o %i" "$thumbnailer"'
    found=$(PATH="$root/bin:$PATH" command -v tessaran-cli)
    check "the thumbnailer's tessaran-cli is the installed one (found \"$found\")" \
        '[ "$found" = "$root/bin/tessaran-cli" ]'

    folder="$capture_dir/thumbnails 'it''s' \"q\" \$HOME \`id\` 50% [1] {a,b}"
    mkdir -p "$folder"
    name="scan 'a' \"b\" \$c \`d\` 100% [e]"
    # 2000 x 1000 pixels of 8 bits, all zero: the thumbnail is 256 x 128.
    printf 'KRO\001\000\000\007\320\000\000\003\350\000\000\000\010\000\000\000\004' > "$folder/$name.kro"
    truncate -s $((20 + 2000 * 1000 * 4)) "$folder/$name.kro"
    # 400 x 200, in tiles, deflated: four blocks of colour.
    /usr/bin/python3 -c 'import sys, numpy, tifffile
a = numpy.zeros((200, 400, 3), numpy.uint8)
a[:, :200] = (200, 30, 30); a[:, 200:] = (30, 30, 200); a[:100, :, 1] = 180
tifffile.imwrite(sys.argv[1], a, tile=(64, 64), compression="zlib")' "$folder/$name.tif"
    real="$source_dir/tests/data/psd/real"
    cp "$real/webtoon-psd/original.psb" "$folder/$name.psb"
    cp "$real/ag-psd/read/16bits/src.psd" "$folder/$name.psd"
    # Each picture: its thumbnail's size, and pixels at places that show the
    # picture ("X Y R G B"): the KRO file is black; the TIFF's blocks; the
    # PSB (100 x 50 pixels, kept at its size) a yellow face on white; the
    # PSD (16 bits) a fox turned on a white ground.
    for case in "kro:PNG 256x128:0 0 0 0 0" "tif:PNG 256x128:10 10 200 180 30:250 120 30 30 200" \
                "psb:PNG 100x50:30 25 255 229 0:2 2 255 255 255" "psd:PNG 256x256:30 30 255 255 255"; do
        extension=${case%%:*}
        rest=${case#*:}
        size=${rest%%:*}
        pixels=${rest#"$size"}
        for style in argv shell; do
            output="$folder/thumb \$x \`y\` 'z' $extension $style.png"
            rm -f "$output"
            capture env PATH="$root/bin:$PATH" python3 "$here/run_thumbnailer.py" "$thumbnailer" "$style" 256 \
                "$folder/$name.$extension" "$output"
            check "the thumbnailer's Exec line ($style) makes the .$extension file's thumbnail (status $status): $err" \
                '[ "$status" -eq 0 ]'
            capture png_size "$output"
            check "the thumbnailer ($style) writes the .$extension file's $size (got \"$out\" $err)" '[ "$out" = "$size" ]'
            rest=$pixels
            while [ -n "$rest" ]; do
                rest=${rest#:}
                pixel=${rest%%:*}
                rest=${rest#"$pixel"}
                set -- $pixel
                at_x=$1 at_y=$2 wanted="$3 $4 $5"
                capture png_pixel "$output" "$at_x" "$at_y"
                check "the .$extension file's thumbnail ($style) has $wanted at $at_x, $at_y (got \"$out\" $err)" \
                    '[ "$out" = "$wanted" ]'
            done
        done
    done
    # The fox of the PSD: orange fur below its eye, on a white corner.
    capture png_pixel "$folder/thumb \$x \`y\` 'z' psd argv.png" 130 100
    check "the PSD's thumbnail shows the fox's orange fur at 130, 100 (got \"$out\" $err)" \
        'set -- $out; [ "$#" -eq 3 ] && [ "$1" -gt 150 ] && [ "$1" -gt $(($3 + 100)) ]'
    left=$(ls -A "$folder" | grep -v -e "^scan " -e "^thumb " || true)
    check "the thumbnailer leaves nothing else beside the thumbnails (found \"$left\")" '[ -z "$left" ]'
    count=$(ls -A "$folder" | wc -l)
    check "the thumbnailer wrote one thumbnail a run, beside the four pictures (found $count files)" '[ "$count" -eq 12 ]'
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
    for part in "info FILE..." "convert FILE..." "tile FILE..." "merge --grid XxY" "preview FILE..." \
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
    check_open_with "$1"
    check_thumbnailer "$1" "$2"
    check_icons "$1" "$2"
    check_man_pages "$1" "$3"
}
