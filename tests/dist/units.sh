#!/usr/bin/env bash
# The systemd side: how exposed the services are, whether the sysusers.d and
# tmpfiles.d entries make the user and directory that the service expects, and
# whether each program gets through its service's system call filter.
source "$(dirname "$0")/lib.sh"
need systemd-analyze systemd-sysusers systemd-tmpfiles
export SYSTEMD_COLORS=0
# The services as the build configured them for its bindir.
units=$CPUSLACK_DIST_BUILD_DIR

# Exposure as systemd-analyze rates it: 0 (locked down) to 10.
exposure() {
    systemd-analyze security --offline=true "$1" 2>/dev/null |
        sed -n 's/.*Overall exposure level for [^:]*: \([0-9][0-9.]*\).*/\1/p'
}

while read -r unit bound; do
    score=$(exposure "$units/$unit")
    echo "$unit: exposure $score (bound $bound)"
    if [[ -z $score ]]; then
        fail "$unit: systemd-analyze security gave no overall exposure"
    elif ! awk -v s="$score" -v b="$bound" 'BEGIN { exit !(s <= b) }'; then
        fail "$unit: exposure $score is above $bound"
    fi
done <<'EOF'
cpuslack.service 0.3
cpuslack-textfile.service 1.0
EOF

# A crash loop must reach the start limit, so that the unit ends up failed:
# StartLimitBurst starts, RestartSec apart, fit within StartLimitIntervalSec.
# (systemd's default, 5 starts in 10 s, never fits RestartSec=30s.)
microseconds() { systemd-analyze timespan "$1" | sed -n 's/^ *μs: //p'; }
setting() { sed -n "s/^$1=//p" "$units/cpuslack.service"; }
burst=$(setting StartLimitBurst)
restart_us=$(microseconds "$(setting RestartSec)")
interval_us=$(microseconds "$(setting StartLimitIntervalSec)")
if [[ -z $burst || -z $restart_us || -z $interval_us ]]; then
    fail "cpuslack.service lacks StartLimitBurst, RestartSec or StartLimitIntervalSec"
elif ((burst * restart_us >= interval_us)); then
    fail "cpuslack.service: $burst restarts $(setting RestartSec) apart never reach the start limit"
fi

# Settings that systemd-analyze would reward but that would break the daemon.
grep -q '^ProcSubset=pid' "$units/cpuslack.service" &&
    fail "cpuslack.service: ProcSubset=pid hides /proc/stat and /proc/uptime"
for unit in cpuslack.service cpuslack-textfile.service; do
    grep -q '^RestrictAddressFamilies=.*AF_UNIX' "$units/$unit" ||
        fail "$unit: the journal needs AF_UNIX"
done

# The user and the work directory, made in a scratch root as the package's
# postinst makes them.
root=$scratch/root
mkdir -p "$root/etc"
systemd-sysusers --root="$root" "$dist/cpuslack.sysusers" >/dev/null 2>&1 ||
    fail "systemd-sysusers rejects cpuslack.sysusers"
IFS=: read -r name _ uid gid _ home shell < <(grep '^cpuslack:' "$root/etc/passwd") || true
expect_eq "sysusers user" "${name:-}" cpuslack
expect_eq "sysusers shell" "${shell:-}" /usr/sbin/nologin
systemd-tmpfiles --root="$root" --create "$dist/cpuslack.tmpfiles" >/dev/null 2>&1 ||
    fail "systemd-tmpfiles rejects cpuslack.tmpfiles"
spool=$(awk '$1 == "d" { print $2 }' "$dist/cpuslack.tmpfiles")
# 0755: any user may run "cpuslack -r".
expect_eq "work directory mode and owner" "$(stat -c '%a %u %g' "$root$spool" 2>&1)" "755 ${uid:-?} ${gid:-?}"

# One directory, named in four places.
expect_eq "sysusers home" "${home:-}" "$spool"
# "-": a missing directory must not stop the namespace set-up, so that
# ExecStartPre= can recreate it.
expect_eq "ReadWritePaths of cpuslack.service" "$(sed -n 's/^ReadWritePaths=//p' "$units/cpuslack.service")" "-$spool"
expect_eq "workdir of the example configuration" "$(sed -n 's/^workdir: *//p' "$dist/cpuslack.yaml")" "$spool"

# The collector's directory, named in three places of the metrics service.
textfile_unit=$units/cpuslack-textfile.service
collector=$(sed -n 's/^ConditionPathIsDirectory=//p' "$textfile_unit")
expect_eq "ExecStart of cpuslack-textfile.service" "$(sed -n 's/^ExecStart=//p' "$textfile_unit")" \
    "$CPUSLACK_BINDIR/cpuslack-report --textfile $collector"
expect_eq "ReadWritePaths of cpuslack-textfile.service" "$(sed -n 's/^ReadWritePaths=//p' "$textfile_unit")" "$collector"

# System calls: what a unit's SystemCallFilter= lines allow, the first list
# allowing and every ~list denying, with the groups expanded by systemd itself.
declare -A group_members=()
expand() {
    local item
    for item; do
        if [[ $item == @* ]]; then
            if [[ -z ${group_members[$item]+set} ]]; then
                group_members[$item]=$(systemd-analyze syscall-filter "$item" |
                    sed -n '2,$ { /^ *#/d; s/^ *//; /^$/d; p; }')
            fi
            # shellcheck disable=SC2086 # one name per word
            expand ${group_members[$item]}
        else
            echo "$item"
        fi
    done
}
allowed_syscalls() {
    local allowed=() denied=() line
    while read -r line; do
        if [[ $line == '~'* ]]; then
            read -ra words <<<"${line#\~}"
            denied+=("${words[@]}")
        else
            read -ra words <<<"$line"
            allowed+=("${words[@]}")
        fi
    done < <(sed -n 's/^SystemCallFilter=//p' "$1")
    comm -23 <(expand "${allowed[@]}" | sort -u) <(expand "${denied[@]}" | sort -u)
}
traced_syscalls() {
    sed -nE 's/^[0-9]+ +([a-z0-9_]+)\(.*/\1/p' "$@" | sort -u
}

if [[ $CPUSLACK_SANITIZE == 1 ]]; then
    echo "system call filters: not checked, the sanitizer runtime makes calls that the shipped executable does not"
elif ! command -v strace >/dev/null || ! strace -qq -o /dev/null true 2>/dev/null; then
    echo "system call filters: not checked, strace cannot trace here"
else
    # Monitor mode through start-up, a tick and a save: the stored counters are
    # one CPU longer than the machine, so the first tick saves at once.
    n_cpus=$(grep -Ec '^cpu[0-9]+([[:blank:]]|$)' /proc/stat)
    mkdir "$scratch/work"
    printf '{"lowusage_counts":[%s0],"last_measure_interval_s":1}' "$(printf '0,%.0s' $(seq "$n_cpus"))" \
        >"$scratch/work/state.json"
    before=$(cat "$scratch/work/state.json")
    cat >"$scratch/cpuslack.yaml" <<EOF
measure_interval_s: 1
boot_time_sleep_s: 0
workdir: $scratch/work
mon_pauses: ["Sun 03:00-03:30"]
EOF
    strace -f -qq -o "$scratch/monitor.trace" "$CPUSLACK_BINARY" -m -c "$scratch/cpuslack.yaml" >/dev/null 2>&1 &
    tracer=$!
    for _ in $(seq 600); do
        [[ $(cat "$scratch/work/state.json") != "$before" ]] && break
        sleep 0.1
    done
    kill "$(head -n 1 "$scratch/monitor.trace" | cut -d ' ' -f 1)" 2>/dev/null || true
    wait "$tracer" || true
    [[ $(cat "$scratch/work/state.json") != "$before" ]] || fail "monitor mode saved nothing under strace"

    strace -f -qq -o "$scratch/recommend.trace" "$CPUSLACK_BINARY" -r -c "$scratch/cpuslack.yaml" >/dev/null ||
        fail "cpuslack -r failed under strace"
    mkdir "$scratch/metrics"
    strace -f -qq -o "$scratch/textfile.trace" \
        "$CPUSLACK_REPORT_BINARY" -c "$scratch/cpuslack.yaml" --textfile "$scratch/metrics" ||
        fail "cpuslack-report --textfile failed under strace"

    while read -r unit traces; do
        # shellcheck disable=SC2086 # a list of files
        outside=$(comm -23 <(cd "$scratch" && traced_syscalls $traces) <(allowed_syscalls "$units/$unit"))
        [[ -z $outside ]] || fail "$unit: its filter refuses $(tr '\n' ' ' <<<"$outside")"
    done <<'EOF'
cpuslack.service monitor.trace recommend.trace
cpuslack-textfile.service textfile.trace
EOF
    echo "system calls of monitor mode: $(cd "$scratch" && traced_syscalls monitor.trace | tr '\n' ' ')"
fi

finish
