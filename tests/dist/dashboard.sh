#!/usr/bin/env bash
# The Grafana dashboard: its structure (every query through the datasource
# variable, no fixed data source or instance, a place for every panel), and
# every query it runs, against the shipped rules over synthetic hosts
# (dashboard.test.yml), which tests the dashboard's queries and no others.
source "$(dirname "$0")/lib.sh"
need promtool python3

tests=$CPUSLACK_SOURCE_DIR/tests/dist/dashboard.test.yml
python3 "$CPUSLACK_SOURCE_DIR/tests/dist/dashboard.py" "$dist/grafana/cpuslack-fleet.json" "$tests" \
    >"$scratch/check" 2>&1 || fail "the dashboard and its tests:"$'\n'"$(cat "$scratch/check")"
promtool test rules "$tests" >"$scratch/test" 2>&1 || fail "promtool test rules:"$'\n'"$(cat "$scratch/test")"

finish
