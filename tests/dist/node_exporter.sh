#!/usr/bin/env bash
# The textfile as node_exporter serves it. node_exporter is stricter than
# promtool: a second HELP line, a timestamp or a type clash makes it drop the
# whole file and only raise node_textfile_scrape_error, so every cpuslack
# series would vanish from the fleet without an error anywhere else. Runs
# Debian's node_exporter (unpacked by scripts/install-deps --test) with only
# the textfile collector, on loopback, and checks that it serves every series
# of each file cpuslack-report writes, with the value written.
source "$(dirname "$0")/lib.sh"
need prometheus-node-exporter curl

report=$CPUSLACK_REPORT_BINARY
textdir=$scratch/textfile
mkdir "$scratch/work" "$textdir"
prom=$textdir/cpuslack.prom
# As in textfile.sh: one tick of certainty and no minimum make the answer 1.
settings=$(printf 'measure_interval_s: 5\ncertainty_time_s: 5\nminimum_cpu_count: 0\nworkdir: %s/work\n' "$scratch")
printf '%s\n' "$settings" >"$scratch/plain.yaml"
# Paused whatever the day and time the check runs.
{
    printf '%s\nmon_pauses:\n' "$settings"
    for day in Mon Tue Wed Thu Fri Sat Sun; do printf '  - %s 0:00-24:00\n' "$day"; done
} >"$scratch/paused.yaml"

exporter_pid=
stop_exporter() {
    [[ -n $exporter_pid ]] || return 0
    kill "$exporter_pid" 2>/dev/null || true
    # kill -0 succeeds on a zombie: look at the state instead.
    local i state
    for ((i = 0; i < 50; i++)); do
        state=$(awk '{ print $3 }' "/proc/$exporter_pid/stat" 2>/dev/null) || break
        [[ -z $state || $state == Z ]] && break
        sleep 0.1
    done
    # timeout leads a process group of its own: this reaches node_exporter too.
    kill -KILL -- "-$exporter_pid" 2>/dev/null || true
    wait "$exporter_pid" 2>/dev/null || true
    exporter_pid=
}
trap 'stop_exporter; rm -rf -- "$scratch"' EXIT
trap 'exit 130' INT TERM HUP

# Port 0: the kernel picks a free port, so that the plain and the sanitizer
# build's runs of this check never race for one; node_exporter logs the port
# it got. timeout ends it should this script be killed before its trap runs.
timeout 120 prometheus-node-exporter --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$textdir" --web.listen-address=127.0.0.1:0 \
    </dev/null >"$scratch/exporter.log" 2>&1 &
exporter_pid=$!
port=
for ((i = 0; i < 100; i++)); do
    port=$(sed -n 's/.*msg="Listening on".* address=127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' \
        "$scratch/exporter.log" | head -n 1)
    [[ -n $port ]] && break
    kill -0 "$exporter_pid" 2>/dev/null || break
    sleep 0.1
done
if [[ -z $port ]]; then
    fail "node_exporter did not start listening within 10 s: $(tail -n 5 "$scratch/exporter.log")"
    finish
fi

scrape() {
    curl --noproxy '*' -fsS --max-time 5 "http://127.0.0.1:$port/metrics"
}

# The cpuslack samples of exposition text on standard input, one a line in a
# form that does not depend on who wrote it: labels sorted by name, empty ones
# dropped (node_exporter does both), values as numbers (it prints 1.7e+09 for
# 1700000000). Anything after the value, such as a timestamp, stays.
samples() {
    LC_ALL=C awk '
        /^cpuslack_/ {
            line = $0
            match(line, /^[a-zA-Z_:][a-zA-Z0-9_:]*/)
            name = substr(line, 1, RLENGTH)
            line = substr(line, RLENGTH + 1)
            n = 0
            if (substr(line, 1, 1) == "{") {
                line = substr(line, 2)
                for (;;) {
                    sub(/^[ ,]*/, "", line)
                    if (line == "" || substr(line, 1, 1) == "}") break
                    if (!match(line, /^[a-zA-Z_][a-zA-Z0-9_]*="/)) { print "unreadable: " $0; next }
                    label = substr(line, 1, RLENGTH - 2)
                    line = substr(line, RLENGTH + 1)
                    match(line, /^([^"\\]|\\.)*/)
                    text = substr(line, 1, RLENGTH)
                    line = substr(line, RLENGTH + 2)
                    if (text == "") continue
                    for (i = ++n; i > 1 && names[i - 1] > label; i--) {
                        names[i] = names[i - 1]; texts[i] = texts[i - 1]
                    }
                    names[i] = label; texts[i] = text
                }
                line = substr(line, 2)
            }
            labels = ""
            for (i = 1; i <= n; i++) labels = labels (i > 1 ? "," : "") names[i] "=\"" texts[i] "\""
            fields = split(line, field, " ")
            rest = ""
            for (i = 2; i <= fields; i++) rest = rest " " field[i]
            printf "%s{%s} %.17g%s\n", name, labels, field[1], rest
        }' | LC_ALL=C sort
}

# Scrapes node_exporter and holds what it serves against $prom; every mismatch
# is a failure named after $1.
served_as_written() {
    local what=$1 differences
    if ! scrape >"$scratch/scraped" 2>"$scratch/curl"; then
        fail "$what: scraping node_exporter: $(cat "$scratch/curl")"
        return
    fi
    expect_eq "$what: node_textfile_scrape_error" \
        "$(sed -n 's/^node_textfile_scrape_error //p' "$scratch/scraped")" 0
    differences=$(diff <(samples <"$prom") <(samples <"$scratch/scraped")) ||
        fail "$what: series in the file (<) and as node_exporter serves them (>):"$'\n'"$differences"
    differences=$(diff <(grep -E '^# (HELP|TYPE) cpuslack_' "$prom" | LC_ALL=C sort) \
        <(grep -E '^# (HELP|TYPE) cpuslack_' "$scratch/scraped" | LC_ALL=C sort)) ||
        fail "$what: HELP and TYPE in the file (<) and as served (>):"$'\n'"$differences"
    # What CpuslackTextfileStale reads: the file's modification time, under
    # a file label that the rules' matcher selects.
    local mtime
    mtime=$(sed -n 's/^node_textfile_mtime_seconds{file="\([^"]*\)"} /\1\t/p' "$scratch/scraped" |
        awk -F '\t' -v re="^($textfile_matcher)\$" '$1 ~ re { printf "%.17g\n", $2 }')
    expect_eq "$what: node_textfile_mtime_seconds of cpuslack.prom" "$mtime" "$(stat -c %Y "$prom")"
}
textfile_matcher=$(grep -oE 'node_textfile_mtime_seconds\{file=~"[^"]*"\}' "$dist/cpuslack.rules.yml" |
    sed 's/.*=~"\(.*\)"}/\1/' | sort -u)
[[ -n $textfile_matcher && $textfile_matcher != *$'\n'* ]] ||
    fail "cpuslack.rules.yml: expected one matcher of node_textfile_mtime_seconds, got '$textfile_matcher'"

# Scenario: its configuration, the state file's content ('-' for none), the
# report's status, and one sample that tells the scenario apart.
while IFS='|' read -r what cfg state status sample; do
    rm -f "$scratch/work/state.json"
    [[ $state == - ]] || printf '%s' "$state" >"$scratch/work/state.json"
    actual=0
    "$report" -c "$scratch/$cfg.yaml" --textfile "$textdir" 2>"$scratch/stderr" || actual=$?
    expect_eq "$what: status of cpuslack-report ($(head -n 1 "$scratch/stderr"))" "$actual" "$status"
    served_as_written "$what"
    grep -qxF "$sample" "$scratch/scraped" || fail "$what: node_exporter does not serve '$sample'"
done <<'EOF'
healthy|plain|{"lowusage_counts":[1]}|0|cpuslack_removable_cpus 1
no state file|plain|-|0|cpuslack_recommendation_ok 1
corrupt state file|plain|{"lowusage_counts":|1|cpuslack_recommendation_ok 0
paused|paused|{"lowusage_counts":[1]}|0|cpuslack_monitoring_paused 1
EOF

# The check itself must catch what node_exporter rejects: the healthy file
# broken in ways that make it drop the file, with the same check run apart
# from this script's count of failures.
printf '{"lowusage_counts":[1]}' >"$scratch/work/state.json"
"$report" -c "$scratch/plain.yaml" --textfile "$textdir"
cp "$prom" "$scratch/healthy.prom"
while IFS='|' read -r what edit; do
    sed "$edit" "$scratch/healthy.prom" >"$textdir/.broken" && mv "$textdir/.broken" "$prom"
    if (failures=0 && served_as_written "$what" && ((failures == 0))) >/dev/null 2>"$scratch/control"; then
        fail "$what: the check passed a file that node_exporter rejects"
    fi
    grep -qF "node_textfile_scrape_error: got '1'" "$scratch/control" ||
        fail "$what: node_exporter did not reject the file, or the check missed it: $(cat "$scratch/control")"
done <<'EOF'
a HELP line twice|1p
a timestamp|s/^cpuslack_cpus .*/& 1700000000000/
EOF

finish
