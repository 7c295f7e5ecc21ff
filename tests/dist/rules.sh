#!/usr/bin/env bash
# The shipped Prometheus rules: promtool accepts them, and its unit tests
# (cpuslack.rules.test.yml) hold the alerts to the hosts they are meant for.
source "$(dirname "$0")/lib.sh"
need promtool

rules=$dist/cpuslack.rules.yml
promtool check rules "$rules" >"$scratch/check" 2>&1 || fail "promtool check rules:"$'\n'"$(cat "$scratch/check")"
promtool test rules "$CPUSLACK_SOURCE_DIR/tests/dist/cpuslack.rules.test.yml" >"$scratch/test" 2>&1 ||
    fail "promtool test rules:"$'\n'"$(cat "$scratch/test")"

finish
