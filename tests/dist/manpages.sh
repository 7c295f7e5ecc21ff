#!/usr/bin/env bash
# The manual pages format without a single groff warning, as written and as
# built with the version filled in.
source "$(dirname "$0")/lib.sh"
need groff

pages=(cpuslack.8 cpuslack-report.1 cpuslack.yaml.5)
for page in "${pages[@]/#/$dist/}" "${pages[@]/#/$CPUSLACK_DIST_BUILD_DIR/}"; do
    [[ -f $page ]] || { fail "$page is missing"; continue; }
    # -ww enables every warning; -z formats without output.
    warnings=$(groff -man -ww -z "$page" 2>&1) || fail "$page: groff failed"
    [[ -z $warnings ]] || fail "$page: groff warns:"$'\n'"$warnings"
    warnings=$(LC_ALL=C.UTF-8 groff -man -ww -Tutf8 "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "$page: groff -Tutf8 warns:"$'\n'"$warnings"
done

for page in "${pages[@]/#/$CPUSLACK_DIST_BUILD_DIR/}"; do
    grep -q "cpuslack $CPUSLACK_VERSION" "$page" || fail "$page does not name version $CPUSLACK_VERSION"
done

finish
