#!/usr/bin/env bash
# cpuslack-report --textfile as cpuslack-textfile.service runs it: the file it
# publishes with an answer and without one, that the file is valid exposition
# text, readable by the collector and replaced whole, and a missing directory.
source "$(dirname "$0")/lib.sh"
need promtool

report=$CPUSLACK_REPORT_BINARY
mkdir "$scratch/work"
cfgfile=$scratch/cpuslack.yaml
# One tick of certainty and no minimum make the answer 1. A profile with every
# hour measured publishes its metrics whatever the hour: 4 CPUs, 1 busy.
printf 'measure_interval_s: 5\ncertainty_time_s: 5\nminimum_cpu_count: 0\nprofile_weeks: 2\nworkdir: %s/work\n' \
    "$scratch" >"$cfgfile"
hours() {
    local list=$1 hour
    for ((hour = 1; hour < 168; hour++)); do list+=",$1"; done
    echo "$list"
}
printf '{"version":1,"n_cpus":4,"measure_interval_s":5,"weeks":[{"start":"2026-12-14","peak_busy_cpus":[%s],"ticks":[%s]}]}' \
    "$(hours 1)" "$(hours 720)" >"$scratch/work/profile.json"

values() { grep -v '^#' "$1"; }
value() { sed -n "s/^$1 //p" "$2"; }

# Runs the report into a directory that holds a stale metric file; sets $out
# (the metric file), $status and $scratch/stderr. A restrictive umask must not
# keep the collector, another user, from reading the file.
publish() {
    local dir=$scratch/$1
    mkdir "$dir"
    printf 'cpuslack_removable_cpus 7\n' >"$dir/cpuslack.prom"
    stale_inode=$(stat -c %i "$dir/cpuslack.prom")
    out=$dir/cpuslack.prom
    status=0
    (umask 077 && "$report" -c "$cfgfile" --textfile "$dir") >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
    expect_eq "$1: standard output" "$(cat "$scratch/stdout")" ""
    expect_eq "$1: files in the directory" "$(ls -A "$dir")" cpuslack.prom
    expect_eq "$1: mode" "$(stat -c %a "$out" 2>&1)" 644
    [[ $(stat -c %i "$out") != "$stale_inode" ]] || fail "$1: the stale file was rewritten in place"
    check_exposition <"$out" >"$scratch/promtool" 2>&1 ||
        fail "$1: promtool check metrics: $(cat "$scratch/promtool")"
}

# An answer: the numbers are those of cpuslack itself.
printf '{"lowusage_counts":[1]}' >"$scratch/work/state.json"
publish answer
expect_eq "answer: status" "$status" 0
expect_eq "answer: standard error" "$(cat "$scratch/stderr")" ""
recommended=$("$CPUSLACK_BINARY" -r -l trace -c "$cfgfile")
expect_eq "answer: cpuslack_removable_cpus" "$(value cpuslack_removable_cpus "$out")" "${recommended##*$'\n'}"
expect_eq "answer: cpuslack_cpus" "$(value cpuslack_cpus "$out")" \
    "$(sed -n 's/.* n_cpus=\([0-9]*\),.*/\1/p' <<<"$recommended")"
expect_eq "answer: cpuslack_recommendation_ok" "$(value cpuslack_recommendation_ok "$out")" 1
expect_eq "answer: cpuslack_state_saved_timestamp_seconds" \
    "$(value cpuslack_state_saved_timestamp_seconds "$out")" "$(stat -c %Y "$scratch/work/state.json")"
expect_eq "answer: cpuslack_profile_free_cpus" "$(value cpuslack_profile_free_cpus "$out")" 3
expect_eq "answer: cpuslack_profile_weeks_recorded" "$(value cpuslack_profile_weeks_recorded "$out")" 1
answer=$out

# The host's verdicts on its save time are published only while they hold:
# a save a day ahead of its clock, and one a day old once the machine has been
# up long enough to owe three saves since its boot-time wait.
touch -d '+1 day' "$scratch/work/state.json"
publish ahead
ahead=$(value cpuslack_save_ahead_seconds "$out")
((${ahead:-0} > 86300 && ahead <= 86400)) || fail "ahead: cpuslack_save_ahead_seconds ${ahead:-absent}, not a day"
verdicts=("$out")
if (($(cut -d . -f 1 /proc/uptime) > 3600)); then
    touch -d '-1 day' "$scratch/work/state.json"
    publish overdue
    [[ -n $(value cpuslack_save_overdue_seconds "$out") ]] || fail "overdue: no cpuslack_save_overdue_seconds"
    verdicts+=("$out")
fi
[[ -z $(value cpuslack_save_ahead_seconds "$answer")$(value cpuslack_save_overdue_seconds "$answer") ]] ||
    fail "answer: a verdict on a save just made"

# Every series the shipped rules read is published; the names of their
# recording rules (level:cpuslack_...:operation) are not series of the file.
for metric in $(grep -oE '[^:a-z_]cpuslack_[a-z_]+' "$dist/cpuslack.rules.yml" | cut -c2- | sort -u); do
    grep -qE "^$metric[ {]" "$answer" "${verdicts[@]}" ||
        fail "answer: no $metric, which cpuslack.rules.yml reads"
done
out=$answer

# The README's sample shows the same metrics, in the same order and words.
readme_sample=$(awk '/^## /{ section = $0 } section == "## Fleet metrics"' "$CPUSLACK_SOURCE_DIR/README.md" |
    sed -n '/^```$/,/^```$/{ /^# /p; }')
expect_eq "the README's sample: HELP and TYPE lines" "$readme_sample" "$(grep '^# ' "$out")"

# No answer: only the version and ok 0, so that no old number lingers.
printf '{"lowusage_counts":' >"$scratch/work/state.json"
publish corrupt
expect_eq "corrupt: status" "$status" 1
[[ $(head -n 1 "$scratch/stderr") == "Error: "* ]] || fail "corrupt: no error report: $(cat "$scratch/stderr")"
expect_eq "corrupt: file" "$(values "$out")" "cpuslack_build_info{version=\"$CPUSLACK_VERSION\"} 1
cpuslack_recommendation_ok 0"

# No directory: an error, and nothing created.
status=0
"$report" -c "$cfgfile" --textfile "$scratch/missing" 2>"$scratch/stderr" || status=$?
expect_eq "missing directory: status" "$status" 1
[[ $(head -n 1 "$scratch/stderr") == "Error: "* ]] || fail "missing directory: no error report: $(cat "$scratch/stderr")"
[[ ! -e $scratch/missing ]] || fail "missing directory: it was created"

finish
