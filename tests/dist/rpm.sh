#!/usr/bin/env bash
# The RPM package, built by cpack from this build tree into a scratch
# directory: its header, every file with its mode and no directory that other
# packages own, the configuration as %config(noreplace), what the scriptlets
# run on installation, upgrade and removal, rpmlint with the filters of
# dist/rpm/cpuslack.rpmlintrc, and an installation into a scratch root and
# rpm database. Nothing is installed on the machine.
source "$(dirname "$0")/lib.sh"
need cpack rpm rpmbuild rpmlint

if ! cpack --config "$CPUSLACK_BUILD_DIR/CPackConfig.cmake" -G RPM -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    fail "cpack failed"
    finish
fi
rpms=("$scratch"/pkg/*.rpm)
expect_eq "package file" "${rpms[*]##*/}" "cpuslack-$CPUSLACK_VERSION-1.$CPUSLACK_PROCESSOR.rpm"
package=${rpms[0]}
query() { rpm -qp --qf "$1" "$package" 2>/dev/null; }

while IFS='|' read -r tag expected; do
    expect_eq "header $tag" "$(query "%{$tag}")" "$expected"
done <<EOF
NAME|cpuslack
VERSION|$CPUSLACK_VERSION
RELEASE|1
ARCH|$CPUSLACK_PROCESSOR
LICENSE|MIT
SUMMARY|Daemon that counts how many CPUs are superfluous
URL|https://cpuslack.example.org/
GROUP|System Environment/Daemons
EOF
description=$(query '%{DESCRIPTION}')
[[ $description == "cpuslack samples how busy every CPU is"* && $(wc -l <<<"$description") -ge 10 ]] ||
    fail "the description is not the package's: $description"

# Every file and directory with its mode and owner: the package's own
# directories, none of the system's, and no Debian-only file.
listing=$(query '[%{FILEMODES:perms} %{FILEUSERNAME}/%{FILEGROUPNAME} %{FILENAMES}\n]' | sort)
expected_listing=$(sort <<'EOF'
drwxr-xr-x root/root /usr/share/cpuslack
drwxr-xr-x root/root /usr/share/cpuslack/grafana
drwxr-xr-x root/root /usr/share/cpuslack/prometheus
drwxr-xr-x root/root /usr/share/doc/cpuslack
drwxr-xr-x root/root /usr/share/doc/cpuslack/examples
-rwxr-xr-x root/root /usr/bin/cpuslack
-rwxr-xr-x root/root /usr/bin/cpuslack-report
-rw-r--r-- root/root /etc/cpuslack.yaml
-rw-r--r-- root/root /usr/lib/systemd/system/cpuslack.service
-rw-r--r-- root/root /usr/lib/systemd/system/cpuslack-textfile.service
-rw-r--r-- root/root /usr/lib/systemd/system/cpuslack-textfile.timer
-rw-r--r-- root/root /usr/lib/sysusers.d/cpuslack.conf
-rw-r--r-- root/root /usr/lib/tmpfiles.d/cpuslack.conf
-rw-r--r-- root/root /usr/share/doc/cpuslack/changelog.gz
-rw-r--r-- root/root /usr/share/doc/cpuslack/copyright
-rw-r--r-- root/root /usr/share/doc/cpuslack/README.md.gz
-rw-r--r-- root/root /usr/share/doc/cpuslack/examples/cpuslack.yaml
-rw-r--r-- root/root /usr/share/cpuslack/prometheus/cpuslack.rules.yml
-rw-r--r-- root/root /usr/share/cpuslack/grafana/cpuslack-fleet.json
-rw-r--r-- root/root /usr/share/man/man1/cpuslack-report.1.gz
-rw-r--r-- root/root /usr/share/man/man5/cpuslack.yaml.5.gz
-rw-r--r-- root/root /usr/share/man/man8/cpuslack.8.gz
EOF
)
expect_eq "files in the package" "$listing" "$expected_listing"
# c: configuration, n: noreplace, so that an upgrade keeps an edited file.
expect_eq "configuration files and their flags" \
    "$(query '[%{FILEFLAGS:fflags}|%{FILENAMES}\n]' | awk -F'|' '$1 ~ /c/')" "cn|/etc/cpuslack.yaml"
for tag in POSTINPROG PREUNPROG POSTUNPROG; do
    expect_eq "$tag" "$(query "%{$tag}")" /bin/sh
done
requires=$(rpm -qp --requires "$package" 2>/dev/null | grep -v '^rpmlib(' | sort -u)
if [[ $CPUSLACK_STATIC == 1 ]]; then
    expect_eq "requirements of the static executables" "$(paste -sd' ' <<<"$requires")" \
        "/bin/sh config(cpuslack) = $CPUSLACK_VERSION-1 systemd"
else
    grep -qx 'libc.so.6()(64bit)' <<<"$requires" && grep -qx systemd <<<"$requires" ||
        fail "the dynamic executables' package lacks libc or systemd: $requires"
fi

# What the scriptlets run, with every command they may call replaced by a
# stub that logs its arguments. Lines marked "systemd:" are expected only
# where systemd is running.
mkdir "$scratch/stubs"
for tool in systemctl systemd-sysusers systemd-tmpfiles rm; do
    printf '#!/bin/sh\necho "${0##*/} $*" >>"$STUB_LOG"\n' >"$scratch/stubs/$tool"
    chmod +x "$scratch/stubs/$tool"
done
# case: scriptlet tag and its argument; stdin: the calls expected
scriptlet() {
    local case=$1 tag=$2 argument=$3 expected
    expected=$(if [[ -d /run/systemd/system ]]; then sed 's/^systemd://'; else sed '/^systemd:/d'; fi)
    query "%{$tag}" >"$scratch/scriptlet"
    : >"$scratch/calls"
    env -i PATH="$scratch/stubs" STUB_LOG="$scratch/calls" /bin/sh "$scratch/scriptlet" "$argument" >/dev/null 2>&1 ||
        fail "$case: %${tag,,} $argument failed"
    expect_eq "$case: calls" "$(cat "$scratch/calls")" "$expected"
}
scriptlet "installation" POSTIN 1 <<'EOF'
systemd-sysusers cpuslack.conf
systemd-tmpfiles --create cpuslack.conf
systemd:systemctl daemon-reload
systemctl --no-reload enable cpuslack.service cpuslack-textfile.timer
systemd:systemctl start cpuslack.service cpuslack-textfile.timer
EOF
scriptlet "upgrade, the new package" POSTIN 2 <<'EOF'
systemd-sysusers cpuslack.conf
systemd-tmpfiles --create cpuslack.conf
systemd:systemctl daemon-reload
EOF
scriptlet "upgrade, the old package before" PREUN 1 </dev/null
scriptlet "upgrade, the old package after" POSTUN 1 <<'EOF'
systemd:systemctl daemon-reload
systemd:systemctl try-restart cpuslack.service cpuslack-textfile.timer
EOF
scriptlet "removal, before" PREUN 0 <<'EOF'
systemctl --no-reload disable cpuslack.service cpuslack-textfile.timer
systemd:systemctl stop cpuslack-textfile.timer cpuslack-textfile.service cpuslack.service
EOF
scriptlet "removal, after" POSTUN 0 <<'EOF'
systemd:systemctl daemon-reload
rm -f /var/lib/prometheus/node-exporter/cpuslack.prom
EOF

# rpmlint: no errors or warnings but those the rpmlintrc filters, each with its reason.
# A dynamic build's package has none of the static executables' findings.
rpmlint_options=()
[[ $CPUSLACK_STATIC == 1 ]] || rpmlint_options=(--ignore-unused-rpmlintrc)
rpmlint_status=0
rpmlint_output=$(rpmlint "${rpmlint_options[@]}" -r "$CPUSLACK_SOURCE_DIR/dist/rpm/cpuslack.rpmlintrc" "$package" 2>&1) ||
    rpmlint_status=$?
echo "$rpmlint_output"
if ((rpmlint_status)) || grep -qE ': [EW]: ' <<<"$rpmlint_output"; then
    fail "rpmlint (status $rpmlint_status) reports errors or warnings"
fi

# Installed into a scratch root, without the scriptlets (they need the
# root's systemd) and without checking dependencies (the root has no other
# package): the payload lands as listed, rpm verifies it, and an erase keeps
# an edited configuration and removes everything else.
# Debian's rpm keeps its database in the home directory unless told otherwise.
root=$scratch/rpmroot
in_root() { rpm --root "$root" --dbpath /var/lib/rpm "$@"; }
if in_root --initdb && in_root -i --nodeps --noscripts "$package" 2>"$scratch/rpm.log"; then
    expect_eq "scratch root: rpm -V" "$(in_root -V --nodeps cpuslack 2>&1)" ""
    expect_eq "scratch root: configuration files" "$(in_root -qc cpuslack 2>&1)" /etc/cpuslack.yaml
    echo "measure_interval_s: 1" >>"$root/etc/cpuslack.yaml"
    in_root -e --noscripts cpuslack 2>"$scratch/rpm.log" || fail "scratch root: rpm -e: $(cat "$scratch/rpm.log")"
    expect_eq "scratch root: after the erase" "$(cd "$root" && find . -path ./var/lib/rpm -prune -o -type f -print)" \
        "./etc/cpuslack.yaml.rpmsave"
else
    fail "scratch root: rpm -i: $(cat "$scratch/rpm.log")"
fi

finish
