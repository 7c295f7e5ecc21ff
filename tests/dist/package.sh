#!/usr/bin/env bash
# The Debian package, built by cpack from this build tree into a scratch
# directory: its control fields, every file with its mode, what the files
# hold, the maintainer scripts and what they run, the units against the
# packaged files, and lintian. Nothing is installed on the machine.
source "$(dirname "$0")/lib.sh"
need cpack dpkg-deb dpkg lintian gzip cmp readelf

if ! cpack --config "$CPUSLACK_BUILD_DIR/CPackConfig.cmake" -G DEB -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    fail "cpack failed"
    finish
fi
debs=("$scratch"/pkg/*.deb)
arch=$(dpkg --print-architecture)
expect_eq "package file" "${debs[*]##*/}" "cpuslack_${CPUSLACK_VERSION}_$arch.deb"
deb=${debs[0]}

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
while IFS='|' read -r name expected; do
    expect_eq "field $name" "$(field "$name")" "$expected"
done <<EOF
Package|cpuslack
Version|$CPUSLACK_VERSION
Architecture|$arch
Section|admin
Priority|optional
Maintainer|cpuslack developers <cpuslack@example.org>
EOF
description=$(field Description)
[[ $(wc -l <<<"$description") -ge 3 ]] || fail "the description has no extended part: $description"
if [[ $CPUSLACK_STATIC == 1 ]]; then
    expect_eq "Depends of the static executable" "$(field Depends)" ""
    # The source packages of the runtimes and libraries compiled in, at the
    # versions installed here.
    static_sources=$(dpkg-query -W -f='${source:Package} (= ${source:Version})\n' libc6-dev libgcc-12-dev \
        libstdc++-12-dev libyaml-dev libpcre2-dev libfmt-dev libspdlog-dev libcli11-dev rapidjson-dev |
        LC_ALL=C sort -u | paste -sd, | sed 's/,/, /g')
    expect_eq "Static-Built-Using" "$(field Static-Built-Using)" "$static_sources"
else
    [[ $(field Depends) == *libc6* ]] || fail "Depends lacks libc6: '$(field Depends)'"
    expect_eq "Static-Built-Using of the dynamic executable" "$(field Static-Built-Using)" ""
fi

# Every file with its mode and owner; nothing more, nothing less.
listing=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort)
expected_listing=$(sort <<EOF
-rwxr-xr-x root/root ./usr/bin/cpuslack
-rwxr-xr-x root/root ./usr/bin/cpuslack-report
-rw-r--r-- root/root ./etc/cpuslack.yaml
-rw-r--r-- root/root ./usr/lib/systemd/system/cpuslack.service
-rw-r--r-- root/root ./usr/lib/systemd/system/cpuslack-textfile.service
-rw-r--r-- root/root ./usr/lib/systemd/system/cpuslack-textfile.timer
-rw-r--r-- root/root ./usr/lib/sysusers.d/cpuslack.conf
-rw-r--r-- root/root ./usr/lib/tmpfiles.d/cpuslack.conf
-rw-r--r-- root/root ./usr/share/doc/cpuslack/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/cpuslack/copyright
-rw-r--r-- root/root ./usr/share/doc/cpuslack/README.Debian
-rw-r--r-- root/root ./usr/share/doc/cpuslack/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/cpuslack/examples/cpuslack.yaml
-rw-r--r-- root/root ./usr/share/cpuslack/prometheus/cpuslack.rules.yml
-rw-r--r-- root/root ./usr/share/cpuslack/grafana/cpuslack-fleet.json
-rw-r--r-- root/root ./usr/share/man/man1/cpuslack-report.1.gz
-rw-r--r-- root/root ./usr/share/man/man5/cpuslack.yaml.5.gz
-rw-r--r-- root/root ./usr/share/man/man8/cpuslack.8.gz
-rw-r--r-- root/root ./usr/share/lintian/overrides/cpuslack
EOF
)
expect_eq "files in the package" "$listing" "$(sed '/^$/d' <<<"$expected_listing")"
bad_dirs=$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")')
[[ -z $bad_dirs ]] || fail "directories with other modes or owners: $bad_dirs"

root=$scratch/root control=$scratch/control
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$control"

# Shipped as they are in the source tree.
while read -r packaged source; do
    cmp -s "$root/$packaged" "$CPUSLACK_SOURCE_DIR/$source" || fail "$packaged differs from $source"
done <<'EOF'
etc/cpuslack.yaml dist/cpuslack.yaml
usr/share/doc/cpuslack/examples/cpuslack.yaml dist/cpuslack.yaml
usr/lib/systemd/system/cpuslack-textfile.timer dist/cpuslack-textfile.timer
usr/lib/sysusers.d/cpuslack.conf dist/cpuslack.sysusers
usr/lib/tmpfiles.d/cpuslack.conf dist/cpuslack.tmpfiles
usr/share/doc/cpuslack/copyright dist/debian/copyright
usr/share/doc/cpuslack/README.Debian dist/debian/README.Debian
usr/share/cpuslack/prometheus/cpuslack.rules.yml dist/cpuslack.rules.yml
usr/share/cpuslack/grafana/cpuslack-fleet.json dist/grafana/cpuslack-fleet.json
EOF

# The services as the build configured them: ExecStart= in the package's bindir.
for unit in cpuslack.service cpuslack-textfile.service; do
    cmp -s "$root/usr/lib/systemd/system/$unit" "$CPUSLACK_DIST_BUILD_DIR/$unit" || fail "$unit differs from the build's"
done

# Compressed reproducibly (gzip -n: no name, no time stamp), as built.
while read -r packaged built; do
    expect_eq "$packaged: gzip header" "$(od -An -tx1 -N8 "$root/$packaged" | xargs)" "1f 8b 08 00 00 00 00 00"
    gzip -dc "$root/$packaged" | cmp -s - "$CPUSLACK_DIST_BUILD_DIR/$built" || fail "$packaged differs from $built"
done <<'EOF'
usr/share/man/man8/cpuslack.8.gz cpuslack.8
usr/share/man/man1/cpuslack-report.1.gz cpuslack-report.1
usr/share/man/man5/cpuslack.yaml.5.gz cpuslack.yaml.5
usr/share/doc/cpuslack/changelog.gz changelog
usr/share/doc/cpuslack/README.md.gz README.md
EOF
expect_eq "version of the latest changelog entry" \
    "$(gzip -dc "$root/usr/share/doc/cpuslack/changelog.gz" | sed -n '1s/^cpuslack (\([^)]*\)).*/\1/p')" "$CPUSLACK_VERSION"

# The packaged (stripped) executables run, and every ExecStart= names a packaged program.
expect_eq "packaged cpuslack -V" "$("$root/usr/bin/cpuslack" -V 2>&1)" "cpuslack $CPUSLACK_VERSION"
expect_eq "packaged cpuslack-report -V" "$("$root/usr/bin/cpuslack-report" -V 2>&1)" "cpuslack-report $CPUSLACK_VERSION"
for program in cpuslack cpuslack-report; do
    if readelf -S "$root/usr/bin/$program" | grep -qF .comment; then
        fail "the packaged $program has a .comment section"
    fi
done
for unit in "$root"/usr/lib/systemd/system/*.service; do
    program=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
    [[ -x $root$program ]] || fail "${unit##*/}: ExecStart=$program is not in the package"
done

# systemd's own check, with the packaged files in a root laid out as Debian
# 12 and 13 are (/bin and /lib inside /usr, where systemd 257 only looks), the
# machine's units for the targets they refer to and systemd-tmpfiles, which
# cpuslack.service runs.
if command -v systemd-analyze >/dev/null && [[ -d /usr/lib/systemd/system ]]; then
    verify_root=$scratch/verify-root
    cp -a "$root" "$verify_root"
    mkdir -p "$verify_root/usr/bin"
    ln -s usr/bin "$verify_root/bin"
    ln -s usr/lib "$verify_root/lib"
    cp -an /usr/lib/systemd/system/. "$verify_root/usr/lib/systemd/system/"
    cp /usr/bin/systemd-tmpfiles "$verify_root/usr/bin/"
    verify=$(systemd-analyze verify --root="$verify_root" --man=no "$verify_root"/usr/lib/systemd/system/cpuslack* 2>&1) ||
        fail "systemd-analyze verify failed"
    [[ -z $verify ]] || fail "systemd-analyze verify:"$'\n'"$verify"
fi

# Control archive: the configuration is a conffile; the scripts parse.
expect_eq "conffiles" "$(cat "$control/conffiles")" /etc/cpuslack.yaml
for script in postinst prerm postrm; do
    expect_eq "$script mode" "$(stat -c %a "$control/$script" 2>&1)" 755
    sh -n "$control/$script" || fail "$script: sh -n"
done

# What the maintainer scripts run, with every command they may call replaced
# by a stub that logs its arguments. Lines marked "systemd:" are expected only
# where systemd is running.
make_stubs() {
    local dir=$1 tool
    shift
    mkdir -p "$dir"
    for tool; do
        cat >"$dir/$tool" <<'EOF'
#!/bin/sh
echo "${0##*/} $*" >>"$STUB_LOG"
case "$*" in
"--quiet was-enabled "*) exit "$WAS_ENABLED" ;;
"passwd cpuslack") exit 2 ;; # getent: no such user yet
esac
exit 0
EOF
        chmod +x "$dir/$tool"
    done
}
common_tools=(deb-systemd-helper deb-systemd-invoke systemctl getent useradd install rm)
make_stubs "$scratch/stubs" "${common_tools[@]}" systemd-sysusers systemd-tmpfiles
make_stubs "$scratch/stubs-without-systemd" "${common_tools[@]}"

# case: stub directory, WAS_ENABLED, script and arguments; stdin: the calls expected
maintainer_script() {
    local case=$1 stubs=$2 was_enabled=$3 expected
    shift 3
    expected=$(if [[ -d /run/systemd/system ]]; then sed 's/^systemd://'; else sed '/^systemd:/d'; fi)
    : >"$scratch/calls"
    env -i PATH="$scratch/$stubs" STUB_LOG="$scratch/calls" WAS_ENABLED="$was_enabled" \
        /bin/sh "$control/$1" "${@:2}" >/dev/null 2>&1 || fail "$case: $* failed"
    expect_eq "$case: calls" "$(cat "$scratch/calls")" "$expected"
}
maintainer_script "first installation" stubs 0 postinst configure <<'EOF'
systemd-sysusers cpuslack.conf
systemd-tmpfiles --create cpuslack.conf
deb-systemd-helper unmask cpuslack.service
deb-systemd-helper --quiet was-enabled cpuslack.service
deb-systemd-helper enable cpuslack.service
deb-systemd-helper unmask cpuslack-textfile.timer
deb-systemd-helper --quiet was-enabled cpuslack-textfile.timer
deb-systemd-helper enable cpuslack-textfile.timer
systemd:systemctl --system daemon-reload
systemd:deb-systemd-invoke start cpuslack.service cpuslack-textfile.timer
EOF
maintainer_script "upgrade of a disabled service" stubs 1 postinst configure 0.12.0 <<'EOF'
systemd-sysusers cpuslack.conf
systemd-tmpfiles --create cpuslack.conf
deb-systemd-helper unmask cpuslack.service
deb-systemd-helper --quiet was-enabled cpuslack.service
deb-systemd-helper update-state cpuslack.service
deb-systemd-helper unmask cpuslack-textfile.timer
deb-systemd-helper --quiet was-enabled cpuslack-textfile.timer
deb-systemd-helper update-state cpuslack-textfile.timer
systemd:systemctl --system daemon-reload
systemd:deb-systemd-invoke restart cpuslack.service cpuslack-textfile.timer
EOF
maintainer_script "installation without systemd's tools" stubs-without-systemd 0 postinst configure <<'EOF'
getent passwd cpuslack
useradd --system --user-group --home-dir /var/spool/cpuslack --no-create-home --shell /usr/sbin/nologin --comment cpuslack daemon cpuslack
install -d -o cpuslack -g cpuslack -m 0755 /var/spool/cpuslack
deb-systemd-helper unmask cpuslack.service
deb-systemd-helper --quiet was-enabled cpuslack.service
deb-systemd-helper enable cpuslack.service
deb-systemd-helper unmask cpuslack-textfile.timer
deb-systemd-helper --quiet was-enabled cpuslack-textfile.timer
deb-systemd-helper enable cpuslack-textfile.timer
systemd:systemctl --system daemon-reload
systemd:deb-systemd-invoke start cpuslack.service cpuslack-textfile.timer
EOF
maintainer_script "removal, before" stubs 0 prerm remove <<'EOF'
systemd:deb-systemd-invoke stop cpuslack-textfile.timer cpuslack-textfile.service cpuslack.service
EOF
maintainer_script "upgrade, before" stubs 0 prerm upgrade 0.13.0 </dev/null
maintainer_script "removal, after" stubs 0 postrm remove <<'EOF'
systemd:systemctl --system daemon-reload
deb-systemd-helper mask cpuslack.service cpuslack-textfile.timer
rm -f /var/lib/prometheus/node-exporter/cpuslack.prom
EOF
maintainer_script "purge" stubs 0 postrm purge <<'EOF'
deb-systemd-helper purge cpuslack.service cpuslack-textfile.timer
deb-systemd-helper unmask cpuslack.service cpuslack-textfile.timer
rm -rf /var/spool/cpuslack
rm -f /var/lib/systemd/timers/stamp-cpuslack-textfile.timer
rm -f /var/lib/prometheus/node-exporter/.cpuslack.prom.*
EOF

# lintian: informational tags are allowed, errors and warnings are not.
lintian_status=0
lintian_output=$(lintian --display-info --fail-on error,warning "$deb" 2>&1) || lintian_status=$?
echo "$lintian_output"
if ((lintian_status)) || grep -qE '^[EW]: ' <<<"$lintian_output"; then
    fail "lintian (status $lintian_status) reports errors or warnings"
fi

finish
