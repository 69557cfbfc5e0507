#!/bin/sh
# Runs a command with a small disk of its own: a tmpfs of SIZE (as mount
# takes it: 64m, ...) mounted on a fresh folder, which TESSARAN_SMALL_DISK
# names, in a user and mount namespace of the command's own (so root and an
# ordinary user alike may mount it, and it goes with the command).
# Usage: on_small_disk.sh SIZE COMMAND [ARGUMENT...]
size=$1
shift
mount_point=$(mktemp -d "${TMPDIR:-/tmp}/tessaran-small-disk-XXXXXX") || exit 2
unshare --user --map-root-user --mount sh -c '
    mount -t tmpfs -o "size=$1,mode=0700" tessaran-test "$2" || exit 2
    TESSARAN_SMALL_DISK=$2
    export TESSARAN_SMALL_DISK
    shift 2
    exec "$@"' sh "$size" "$mount_point" "$@"
status=$?
rmdir "$mount_point"
exit $status
