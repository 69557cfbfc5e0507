#!/bin/sh
# The layers of src, each using only its own and those below it:
#   1 core      shared operations, file I/O, errors, the front-end interface
#   2 formats   the files read and written: KRO, RAW, Photoshop, TIFF, tile encoders
#   3 outputs   the output interface, its options and every output's name,
#               the whole-image files (RAW, TIFF, PSD/PSB)
#   4 pyramids  the web pyramid output and the parts that write it
#   5 factories the one place that makes an output of any kind, and the one
#               that opens an input image's source by its content
#   6 pipe      the operations' loop: a source into an output, with the
#               front end's turns, the stop, the progress and the status
#   7 operations  conversion, tiling, merging, previews, the viewer's engine
#   8 front ends  the window (src/app) and the command line (src/cli), which
#               include nothing of each other
# A file of src/kro that is an operation (the conversion, a region's
# conversion) is listed by name: it writes outputs, so it sits above them.
# Every `#include "folder/..."` in src is checked against this table, and
# only src/app may include a toolkit header.
cd "$(dirname "$0")/.." || exit 2

layers='
core 1
kro 2
raw 2
psd 2
tiff 2
codec 2
output 3
pyramid 4
output_factory 5
input_factory 5
pipe 6
convert 7
kro/kro_convert 7
kro/kro_region 7
tiles 7
merge 7
preview 7
viewer 7
app 8
cli 8
'

status=0
engine_files=$(find src -name '*.[ch]pp' ! -path 'src/app/*')
offenders=$(grep -lE '#include *[<"](gtk|gdk|glib|pango|cairo|sigc)' $engine_files)
if [ -n "$offenders" ]; then
    echo "toolkit headers in engine files:"; echo "$offenders"; status=1
fi

# Every include of a folder of src: "file included-path".
grep -rHoE '^#include "[a-z_]+/[a-z_0-9]+\.[a-z.]+"' src --include='*.cpp' --include='*.hpp' |
    sed -e 's/:#include "/ /' -e 's/"$//' |
awk -v table="$layers" '
    BEGIN {
        n = split(table, lines, "\n")
        for (i = 1; i <= n; ++i) if (split(lines[i], f, " ") == 2) layer[f[1]] = f[2]
        bad = 0
    }
    # "src/kro/kro_convert.cpp" -> "kro/kro_convert"; its layer is that of
    # the file when listed, else that of its folder.
    function unit(path) { sub(/^src\//, "", path); sub(/\.[a-z.]+$/, "", path); return path }
    function folder(u) { sub(/\/.*/, "", u); return u }
    function layer_of(u) { return (u in layer) ? layer[u] : ((folder(u) in layer) ? layer[folder(u)] : "") }
    {
        from = unit($1); to = unit($2)
        if (layer_of(from) == "") { print $1 ": its folder has no layer"; bad = 1; next }
        if (layer_of(to) == "") { print $1 ": includes " $2 ", whose folder has no layer"; bad = 1; next }
        if (layer_of(to) + 0 > layer_of(from) + 0) {
            print $1 " (layer " layer_of(from) ") includes " $2 " (layer " layer_of(to) ")"; bad = 1
        } else if (layer_of(from) == 8 && folder(from) != folder(to) && layer_of(to) == 8) {
            print $1 ": one front end includes the other: " $2; bad = 1
        }
        ++checked
    }
    END { print "includes checked: " checked + 0; exit bad }
' || status=1

echo "engine files checked: $(echo "$engine_files" | wc -l)"
exit $status
