#!/bin/sh
# Removes every file that the last `cmake --install` of a build folder wrote,
# as listed in its install manifest (one absolute path a line). DESTDIR, when
# set, is put in front of each path, as the install did. Folders stay: they
# are shared with other programs (share/icons/hicolor/..., share/man/man1).
# Usage: uninstall.sh [BUILD_DIR/install_manifest.txt]
set -eu

manifest=${1:-build/install_manifest.txt}
if [ ! -f "$manifest" ]; then
    echo "uninstall: no install manifest at $manifest (nothing was installed from this build folder)" >&2
    exit 1
fi

removed=0
failed=0
# The manifest's last line has no newline; `|| [ -n "$path" ]` still reads it.
while IFS= read -r path || [ -n "$path" ]; do
    [ -n "$path" ] || continue
    target="${DESTDIR:-}$path"
    if [ -e "$target" ] || [ -L "$target" ]; then
        if rm -f -- "$target"; then
            echo "Removed: $target"
            removed=$((removed + 1))
            case "$path" in */share/mime/packages/*) mime_dir=${path%/packages/*} ;; esac
        else
            failed=$((failed + 1))
        fi
    fi
done < "$manifest"

# The KRO type goes from the live MIME database too (when it was rebuilt
# after the install); a staged tree (DESTDIR) is no live database.
if [ -n "${mime_dir:-}" ] && [ -z "${DESTDIR:-}" ] && [ -d "$mime_dir" ] &&
    command -v update-mime-database > /dev/null 2>&1; then
    update-mime-database "$mime_dir" && echo "Rebuilt the MIME database in $mime_dir"
fi

echo "uninstall: $removed files removed"
[ "$failed" -eq 0 ]
