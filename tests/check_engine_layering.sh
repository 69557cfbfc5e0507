#!/bin/sh
# The engine (every folder of src but app) and the command line (src/cli)
# include no toolkit header: only src/app may.
cd "$(dirname "$0")/.." || exit 2
engine_files=$(find src -name '*.[ch]pp' ! -path 'src/app/*')
offenders=$(grep -lE '#include *[<"](gtk|gdk|glib|pango|cairo|sigc)' $engine_files)
if [ -n "$offenders" ]; then
    echo "toolkit headers in engine files:"; echo "$offenders"; exit 1
fi
echo "engine files checked: $(echo "$engine_files" | wc -l)"
