#!/bin/sh
# The engine (shared operations, KRO, tiles, merge) and the command line
# include no toolkit header: only the window's own files may.
cd "$(dirname "$0")/.." || exit 2
engine_files=$(find src/kro src/tiles src/merge src/cli src/app -name '*.[ch]pp' \
    ! -name 'form*' ! -name 'gui_*' ! -name 'main.cpp' ! -path 'src/app/tessaran_icon_svg*')
offenders=$(grep -lE '#include *[<"](gtk|gdk|glib|pango|cairo|sigc)' $engine_files)
if [ -n "$offenders" ]; then
    echo "toolkit headers in engine files:"; echo "$offenders"; exit 1
fi
echo "engine files checked: $(echo "$engine_files" | wc -l)"
