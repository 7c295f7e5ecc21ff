#!/usr/bin/env bash
# tarballs.sh SOURCE_DIR BUILD_DIR VERSION PROCESSOR OUT_DIR
#
# Writes OUT_DIR/cpuslack-VERSION.tar.gz, the source tree of git's HEAD, and
# OUT_DIR/cpuslack-VERSION-linux-PROCESSOR.tar.gz, what "cmake --install"
# puts under /usr and /etc (stripped, without the Debian-only files), below
# one top directory, owned by root. Both are reproducible: sorted names, the
# commit's time, no gzip time stamp.
set -euo pipefail
source_dir=$1 build_dir=$2 version=$3 processor=$4 out_dir=$5

epoch=$(git -C "$source_dir" log -1 --format=%ct)
stage=$(mktemp -d "$out_dir/.tarball.XXXXXX")
trap 'rm -rf -- "$stage"' EXIT

name=cpuslack-$version-linux-$processor
DESTDIR=$stage/$name cmake --install "$build_dir" --prefix /usr --strip --component cpuslack >/dev/null
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -C "$stage" -cf - "$name" |
    gzip -9n >"$stage/$name.tar.gz"
mv "$stage/$name.tar.gz" "$out_dir/$name.tar.gz"

git -C "$source_dir" archive --format=tar --prefix="cpuslack-$version/" HEAD | gzip -9n >"$stage/src.tar.gz"
mv "$stage/src.tar.gz" "$out_dir/cpuslack-$version.tar.gz"
echo "$out_dir/cpuslack-$version.tar.gz"
echo "$out_dir/$name.tar.gz"
