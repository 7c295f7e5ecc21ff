#!/usr/bin/env bash
# The example configuration: the executable accepts it, it sets every key the
# executable knows to its default but the features it turns on, and the README
# and cpuslack.yaml(5) document the same keys.
source "$(dirname "$0")/lib.sh"

# The value of every field as the executable took it, from its trace of the
# effective configuration. The work directory is replaced by a scratch one,
# which recommend mode leaves alone when it is missing.
effective() {
    local config=$scratch/config.yaml out
    { sed '/^workdir:/d' "$1"; echo "workdir: $scratch/none"; } >"$config"
    out=$("$CPUSLACK_BINARY" -r -l trace -c "$config" 2>&1) || {
        fail "cpuslack -r rejects $2: $out"
        return
    }
    sed -n 's/^Effective configuration: //p' <<<"$out"
}

example=$(effective "$dist/cpuslack.yaml" "the example configuration")
: >"$scratch/empty.yaml"
defaults=$(effective "$scratch/empty.yaml" "an empty configuration")
[[ -n $defaults ]] || fail "no trace of the effective configuration"
expect_eq "the example's values against the defaults" "$example" "$defaults"

# A misspelt key would be ignored and keep its default, so compare names too.
sorted_words() { tr ' ' '\n' | sed '/^$/d' | sort | tr '\n' ' '; }
fields=$(grep -oE '(\{|,) [a-z_]+:' <<<"$defaults" | sed -E 's/^. //; s/:$//' | sorted_words)
example_keys=$(sed -nE 's/^([a-z_]+):.*/\1/p' "$dist/cpuslack.yaml" | sorted_words)
readme_keys=$(awk '/^## /{ section = $0 } section == "## Configuration"' "$CPUSLACK_SOURCE_DIR/README.md" |
    sed -nE 's/^\| `([a-z_]+)` \|.*/\1/p' | sorted_words)
manual_keys=$(sed -nE 's/^\.BR ([a-z_]+) " \(.*/\1/p' "$dist/cpuslack.yaml.5" | sorted_words)
[[ $fields == *workdir* ]] || fail "no field names in '$defaults'"
# Keys beyond the effective-configuration line, which keeps its historical
# fields; the example turns their features on and says so.
for feature in profile_weeks; do
    fields=$(echo "$fields $feature" | sorted_words)
    grep -B3 "^$feature:" "$dist/cpuslack.yaml" | grep -q 'not the default' ||
        fail "the example configuration does not say that $feature is not the default"
done
expect_eq "keys of the example configuration" "$example_keys" "$fields"
expect_eq "keys in the README's table" "$readme_keys" "$fields"
expect_eq "keys in cpuslack.yaml(5)" "$manual_keys" "$fields"

# Every key has its comment line right above it.
awk '/^[a-z_]+:/ && previous !~ /^# / { print "no comment above " $1; bad = 1 } { previous = $0 } END { exit bad }' \
    "$dist/cpuslack.yaml" || fail "the example configuration has keys without a comment"

finish
