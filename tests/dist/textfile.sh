#!/usr/bin/env bash
# cpuslack-textfile: what it publishes for each kind of answer, that the file
# is valid exposition text, replaced whole and never left claiming an old
# number, and that paths with blanks and shell syntax pass through unharmed.
source "$(dirname "$0")/lib.sh"
need promtool

script=$dist/cpuslack-textfile
stub=$scratch/bin/cpuslack
mkdir -p "$scratch/bin"
cat >"$stub" <<'EOF'
#!/bin/sh
printf '%s\n' "$@" >"$STUB_ARGS"
printf '%b' "$STUB_OUT"
exit "$STUB_STATUS"
EOF
chmod +x "$stub"
export STUB_ARGS=$scratch/args
cfgfile="$scratch/my config \$(touch pwned).yaml"
: >"$cfgfile"

value() { sed -n "s/^$1 //p" "$2"; }

# Runs the script into a fresh directory that holds a stale metric file;
# sets $out (the metric file) and $status.
publish() {
    local dir="$scratch/out $1 \$(touch pwned)"
    mkdir -p "$dir"
    printf 'cpuslack_removable_cpus 7\n' >"$dir/cpuslack.prom"
    stale_inode=$(stat -c %i "$dir/cpuslack.prom")
    out=$dir/cpuslack.prom
    status=0
    (cd "$scratch" && CPUSLACK=$2 CPUSLACK_CFGFILE=$cfgfile sh "$script" "$dir") 2>"$scratch/stderr" || status=$?
}

# Checks what every run must leave behind: one valid file, readable by the
# collector, that replaced the stale one.
check_file() {
    local case=$1 dir
    dir=$(dirname "$out")
    [[ -f $out ]] || { fail "$case: no metric file"; return 1; }
    promtool check metrics <"$out" >"$scratch/promtool" 2>&1 ||
        fail "$case: promtool check metrics: $(cat "$scratch/promtool")"
    expect_eq "$case: files in the directory" "$(ls -A "$dir")" cpuslack.prom
    expect_eq "$case: mode" "$(stat -c %a "$out")" 644
    [[ $(stat -c %i "$out") != "$stale_inode" ]] || fail "$case: the stale file was rewritten in place"
    [[ ! -e $scratch/pwned ]] || fail "$case: a path was run as a command"
}

# case | what the stub prints (printf %b) | its status | the published answer, - for none
while IFS='|' read -r case stdout stub_status answer; do
    STUB_OUT=$stdout STUB_STATUS=$stub_status publish "$case" "$stub"
    check_file "$case" || continue
    expect_eq "$case: arguments" "$(tr '\n' ' ' <"$STUB_ARGS")" "-r -l error -c $cfgfile "
    if [[ $answer == - ]]; then
        [[ $status -ne 0 ]] || fail "$case: the script succeeded without an answer"
        expect_eq "$case: file" "$(grep -v '^#' "$out")" "cpuslack_recommendation_ok 0"
    else
        expect_eq "$case: status" "$status" 0
        expect_eq "$case: cpuslack_removable_cpus" "$(value cpuslack_removable_cpus "$out")" "$answer"
        expect_eq "$case: cpuslack_recommendation_ok" "$(value cpuslack_recommendation_ok "$out")" 1
        [[ $(value cpuslack_cpus "$out") =~ ^[1-9][0-9]*$ ]] || fail "$case: cpuslack_cpus is not a CPU count"
    fi
done <<'EOF'
answer|3|0|3
answer after log lines|couldn't connect to journald: No such file or directory (os error 2)\n12|0|12
error report|Error: Could not parse JSON from file x\n|1|-
internal fault||101|-
no number|Error\n|0|-
not a number|3x|0|-
EOF

# No directory: nothing is created, and the failure shows.
missing=$scratch/missing
status=0
CPUSLACK=$stub STUB_OUT=3 STUB_STATUS=0 sh "$script" "$missing" 2>/dev/null || status=$?
[[ $status -ne 0 ]] || fail "missing directory: the script succeeded"
[[ ! -e $missing ]] || fail "missing directory: it was created"

# The real executable: the CPU count is the one cpuslack itself works with.
# One tick of certainty and no minimum make the answer 1.
mkdir "$scratch/work"
printf '{"lowusage_counts":[1]}' >"$scratch/work/state.json"
printf 'measure_interval_s: 5\ncertainty_time_s: 5\nminimum_cpu_count: 0\nworkdir: %s/work\n' "$scratch" >"$cfgfile"
daemon_cpus=$("$CPUSLACK_BINARY" -r -l trace -c "$cfgfile" | sed -n 's/.* n_cpus=\([0-9]*\),.*/\1/p')
publish cpuslack "$CPUSLACK_BINARY"
if check_file cpuslack; then
    expect_eq "cpuslack: status" "$status" 0
    expect_eq "cpuslack: cpuslack_removable_cpus" "$(value cpuslack_removable_cpus "$out")" 1
    expect_eq "cpuslack: cpuslack_cpus" "$(value cpuslack_cpus "$out")" "$daemon_cpus"
fi

finish
