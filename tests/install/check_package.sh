#!/bin/sh
# Builds the Debian package with CPack and inspects it: its control fields
# (name, version, architecture, the runtime packages it depends on), its file
# list (exactly the files an install writes, under /usr, owned by root,
# binaries stripped), apt's view of installing it, and the unpacked tree with
# the same checks as the install test.
# Usage: check_package.sh CPACK BUILD_DIR SOURCE_DIR VERSION [OUTPUT_DIR]
# Without OUTPUT_DIR the package is built in a temporary folder and dropped.
set -eu

cpack=$1
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
version=$4
output=${5:-}

here=$(cd "$(dirname "$0")" && pwd)
. "$here/check_common.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
[ -n "$output" ] || output="$tmp/package"
mkdir -p "$output"
output=$(cd "$output" && pwd)  # apt-get takes a file, not a package name, by a path holding a "/"

started=$(date +%s%N)
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$output" > "$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log" >&2; fail "cpack -G DEB failed"; exit 1; }
milliseconds=$((($(date +%s%N) - started) / 1000000))
arch=$(dpkg --print-architecture)
deb="$output/tessaran_${version}_${arch}.deb"
[ -f "$deb" ] || { fail "cpack wrote no $deb"; ls "$output" >&2; exit 1; }
echo "Built $deb in $milliseconds ms"

# --- Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
dpkg-deb --info "$deb"
check "the package is called tessaran" '[ "$(field Package)" = tessaran ]'
check "the package version is $version (got $(field Version))" '[ "$(field Version)" = "$version" ]'
check "the package is built for $arch" '[ "$(field Architecture)" = "$arch" ]'
check "the package is in section graphics" '[ "$(field Section)" = graphics ]'
check "the package names a maintainer" '[ -n "$(field Maintainer)" ]'
depends=$(field Depends)
for package in libgtkmm-3.0-1v5 librsvg2-common libtiff6 zlib1g libc6 libstdc++6 \
               libpng16-16 libjpeg62-turbo libwebp7 libwebpmux3 libarchive13 colord-data; do
    # A name in the list stands between ", " separators, maybe with a version.
    check "the package depends on $package (Depends: $depends)" \
        'printf "%s\n" "$depends" | tr "," "\n" | sed "s/^ *//; s/ .*//" | grep -q -x -F "$package"'
done

# --- File list: what an install writes, under /usr, owned by root.
dpkg-deb --contents "$deb" > "$tmp/contents.txt"
cat "$tmp/contents.txt"
awk '$1 !~ /^d/ { sub(/^\.\/usr\//, "", $6); print $6 }' "$tmp/contents.txt" | LC_ALL=C sort > "$tmp/files.txt"
LC_ALL=C sort "$here/expected-files.txt" > "$tmp/expected.txt"
check "the package holds exactly tests/install/expected-files.txt under /usr:
$(diff -u "$tmp/expected.txt" "$tmp/files.txt" || true)" 'cmp -s "$tmp/expected.txt" "$tmp/files.txt"'
check "every entry of the package belongs to root/root" \
    '! awk "\$2 != \"root/root\"" "$tmp/contents.txt" | grep -q .'
check "the programs are executable by all, the other files readable by all" \
    '! awk "\$1 !~ /^d/ && !((\$6 ~ /\/bin\// && \$1 == \"-rwxr-xr-x\") || (\$6 !~ /\/bin\// && \$1 == \"-rw-r--r--\"))" "$tmp/contents.txt" | grep -q .'

# --- apt would install it, with every dependency, even on a machine that has
# no package installed yet (an empty dpkg status), given Debian's lists.
capture_dir=$tmp
if ls /var/lib/apt/lists/*_Packages* > /dev/null 2>&1; then
    : > "$tmp/empty-status"
    capture apt-get install --simulate --no-install-recommends -o Dir::State::status="$tmp/empty-status" "$deb"
    check "apt-get could install the package and its dependencies on an empty machine (status $status): $err" \
        '[ "$status" -eq 0 ] && contains "$out" "Inst tessaran"'
else
    echo "No apt package lists (apt-get update makes them): simulating the install on this machine only"
    capture apt-get install --simulate --no-install-recommends "$deb"
    check "apt-get could install the package (status $status): $err" '[ "$status" -eq 0 ]'
fi

# --- The unpacked tree works like an installed one; its programs are stripped.
dpkg-deb --extract "$deb" "$tmp/root"
# The viewer it carries is under BSD-3-Clause, whose notice must travel with it.
check "the copyright file gives the viewer's licence and notice" \
    'grep -q "^License: BSD-3-Clause" "$tmp/root/usr/share/doc/tessaran/copyright" &&
     grep -q "OpenSeadragon contributors" "$tmp/root/usr/share/doc/tessaran/copyright"'
for program in tessaran tessaran-cli; do
    check "$program in the package carries no debug information" \
        '! readelf --section-headers "$tmp/root/usr/bin/$program" | grep -q "\.debug_info"'
done
check_installed_tree "$tmp/root/usr" "$source" "$version" "$tmp"

finish "package $deb"
