#!/usr/bin/env bash
# Installing without the package: "cmake --install --prefix DIR" writes only
# below DIR, a DESTDIR installation for /usr puts the configuration in /etc
# below DESTDIR, and the dist tarballs hold what the README says they hold.
source "$(dirname "$0")/lib.sh"
need cmake tar git gzip

build=$CPUSLACK_BUILD_DIR
manifest=$build/install_manifest.txt

# Another prefix: everything inside it, the configuration in PREFIX/etc.
prefix=$scratch/prefix
etc_before=$(stat -c '%Y %s' /etc/cpuslack.yaml 2>&1 || true)
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
    fail "cmake --install --prefix: $(cat "$scratch/install.log")"
outside=$(grep -v "^$prefix/" "$manifest" || true)
[[ -z $outside ]] || fail "cmake --install --prefix wrote outside the prefix: $outside"
expect_eq "/etc/cpuslack.yaml of this machine untouched" "$(stat -c '%Y %s' /etc/cpuslack.yaml 2>&1 || true)" "$etc_before"
cmp -s "$prefix/etc/cpuslack.yaml" "$dist/cpuslack.yaml" || fail "no $prefix/etc/cpuslack.yaml"
expect_eq "mode of the installed configuration" "$(stat -c %a "$prefix/etc/cpuslack.yaml" 2>&1)" 644

# /usr below DESTDIR, as a package builds it: the configuration in /etc.
destdir=$scratch/destdir
DESTDIR=$destdir cmake --install "$build" --prefix /usr >"$scratch/install.log" 2>&1 ||
    fail "DESTDIR cmake --install: $(cat "$scratch/install.log")"
# The manifest names the paths without DESTDIR.
while read -r path; do
    [[ -e $destdir$path ]] || fail "DESTDIR installation: $path is not below DESTDIR"
done <"$manifest"
[[ -f $destdir/etc/cpuslack.yaml ]] || fail "DESTDIR installation for /usr: no etc/cpuslack.yaml"
[[ ! -e $destdir/usr/etc ]] || fail "DESTDIR installation for /usr: a usr/etc"

# The tarballs, written as the dist target writes them.
if git -C "$CPUSLACK_SOURCE_DIR" rev-parse --verify -q HEAD >/dev/null; then
    mkdir "$scratch/tarballs"
    bash "$dist/tarballs.sh" "$CPUSLACK_SOURCE_DIR" "$build" "$CPUSLACK_VERSION" "$(uname -m)" "$scratch/tarballs" \
        >"$scratch/tarballs.log" 2>&1 || fail "tarballs.sh: $(cat "$scratch/tarballs.log")"
    top=cpuslack-$CPUSLACK_VERSION-linux-$(uname -m)
    binary=$scratch/tarballs/$top.tar.gz
    listing=$(tar -tvzf "$binary" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort)
    expected=$(sed "s|@top@|$top|" <<'EOF2' | sort
-rwxr-xr-x 0/0 @top@/usr/bin/cpuslack
-rwxr-xr-x 0/0 @top@/usr/bin/cpuslack-report
-rw-r--r-- 0/0 @top@/etc/cpuslack.yaml
-rw-r--r-- 0/0 @top@/usr/lib/systemd/system/cpuslack.service
-rw-r--r-- 0/0 @top@/usr/lib/systemd/system/cpuslack-textfile.service
-rw-r--r-- 0/0 @top@/usr/lib/systemd/system/cpuslack-textfile.timer
-rw-r--r-- 0/0 @top@/usr/lib/sysusers.d/cpuslack.conf
-rw-r--r-- 0/0 @top@/usr/lib/tmpfiles.d/cpuslack.conf
-rw-r--r-- 0/0 @top@/usr/share/doc/cpuslack/changelog.gz
-rw-r--r-- 0/0 @top@/usr/share/doc/cpuslack/copyright
-rw-r--r-- 0/0 @top@/usr/share/doc/cpuslack/README.md.gz
-rw-r--r-- 0/0 @top@/usr/share/doc/cpuslack/examples/cpuslack.yaml
-rw-r--r-- 0/0 @top@/usr/share/cpuslack/prometheus/cpuslack.rules.yml
-rw-r--r-- 0/0 @top@/usr/share/cpuslack/grafana/cpuslack-fleet.json
-rw-r--r-- 0/0 @top@/usr/share/man/man1/cpuslack-report.1.gz
-rw-r--r-- 0/0 @top@/usr/share/man/man5/cpuslack.yaml.5.gz
-rw-r--r-- 0/0 @top@/usr/share/man/man8/cpuslack.8.gz
EOF2
)
    expect_eq "files in the binary tarball" "$listing" "$expected"
    mkdir "$scratch/unpacked"
    tar -xzf "$binary" -C "$scratch/unpacked"
    expect_eq "the tarball's cpuslack -V" "$("$scratch/unpacked/$top/usr/bin/cpuslack" -V 2>&1)" "cpuslack $CPUSLACK_VERSION"
    source_listing=$(tar -tzf "$scratch/tarballs/cpuslack-$CPUSLACK_VERSION.tar.gz")
    for file in CMakeLists.txt README.md src/main/main.cpp; do
        grep -qx "cpuslack-$CPUSLACK_VERSION/$file" <<<"$source_listing" || fail "source tarball lacks $file"
    done
fi

finish
