#!/bin/sh
# Installs the build into a temporary DESTDIR under /usr/local and checks the
# installed tree as a user and a desktop see it: exactly the expected files,
# programs that run and agree on the version, a valid desktop entry and
# AppStream file, the icon at every size, man pages that render cleanly.
# Then uninstalls from the install manifest and checks nothing is left.
# Usage: check_install.sh CMAKE BUILD_DIR SOURCE_DIR VERSION
set -eu

cmake=$1
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
version=$4

here=$(cd "$(dirname "$0")" && pwd)
. "$here/check_common.sh"

tmp=$(mktemp -d)
manifest="$build/install_manifest.txt"
# The install below rewrites the build folder's manifest; put back the one of
# a real install so that `make uninstall` still removes the right files.
if [ -f "$manifest" ]; then cp -p "$manifest" "$tmp/saved-manifest"; fi
restore() {
    if [ -f "$tmp/saved-manifest" ]; then mv -f "$tmp/saved-manifest" "$manifest"; else rm -f "$manifest"; fi
    rm -rf "$tmp"
}
trap restore EXIT

dest="$tmp/dest"
prefix=/usr/local
root="$dest$prefix"
DESTDIR="$dest" "$cmake" --install "$build" --prefix "$prefix" > "$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log" >&2; fail "cmake --install failed"; exit 1; }

# --- Exactly the expected files, all of them in the manifest.
(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort) > "$tmp/installed.txt"
LC_ALL=C sort "$here/expected-files.txt" > "$tmp/expected.txt"
diff -u "$tmp/expected.txt" "$tmp/installed.txt" > "$tmp/diff.txt" ||
    fail "installed files differ from tests/install/expected-files.txt:
$(cat "$tmp/diff.txt")"
sed "s|^$prefix/||" "$manifest" | LC_ALL=C sort > "$tmp/manifest.txt"
cmp -s "$tmp/manifest.txt" "$tmp/installed.txt" ||
    fail "install_manifest.txt does not list exactly the installed files"

check_installed_tree "$root" "$source" "$version" "$tmp"

# --- The uninstall removes every file the install wrote.
DESTDIR="$dest" sh "$source/scripts/uninstall.sh" "$manifest" > "$tmp/uninstall.log" 2>&1 ||
    fail "uninstall failed: $(cat "$tmp/uninstall.log")"
left=$(find "$dest" ! -type d)
[ -z "$left" ] || fail "files left after uninstall:
$left"

# --- An install straight into a prefix whose MIME database was rebuilt: the
# uninstall takes the KRO type out of the database too.
live="$tmp/live"
"$cmake" --install "$build" --prefix "$live" > "$tmp/install-live.log" 2>&1 || fail "cmake --install into $live failed"
update-mime-database "$live/share/mime" > /dev/null 2>&1 || fail "update-mime-database failed"
grep -q '\*\.kro' "$live/share/mime/globs2" || fail "the KRO type is not in the rebuilt MIME database"
sh "$source/scripts/uninstall.sh" "$manifest" > "$tmp/uninstall-live.log" 2>&1 ||
    fail "uninstall from $live failed: $(cat "$tmp/uninstall-live.log")"
! grep -q '\*\.kro' "$live/share/mime/globs2" || fail "the KRO type stays in the MIME database after uninstall"

finish "installed tree under $prefix"
