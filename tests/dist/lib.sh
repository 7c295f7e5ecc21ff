# Sourced by the checks of what ships. ctest passes the paths in the
# environment (tests/dist/CMakeLists.txt).
set -euo pipefail

dist=$CPUSLACK_SOURCE_DIR/dist
# Either would change what cpuslack writes to standard output.
unset CPUSLACK_LOG INVOCATION_ID
failures=0

skip() {
    echo "SKIPPED: $*"
    exit 77
}

need() {
    local tool
    for tool; do
        command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/install-deps --test installs it)"
    done
}

# promtool check metrics on standard input, less the one finding that is by
# design: it reads every name with "weeks" in it as a duration, and
# cpuslack_profile_weeks_recorded is a count of weeks under the name the
# metric was released with. Prints the other findings; fails when there are any.
check_exposition() {
    local out status=0
    out=$(promtool check metrics 2>&1) || status=$?
    out=$(grep -vxF 'cpuslack_profile_weeks_recorded use base unit "seconds" instead of "weeks"' <<<"$out" || true)
    if [[ $status -eq 0 || ($status -eq 3 && -z $out) ]]; then return 0; fi
    echo "$out"
    return 1
}

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Compares one value with what it should be; names the check on failure.
expect_eq() {
    local what=$1 actual=$2 expected=$3
    [[ $actual == "$expected" ]] || fail "$what: got '$actual', expected '$expected'"
}

finish() {
    if ((failures)); then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}

# A private scratch directory per run: the plain and the sanitizer build run
# these checks at the same time.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/cpuslack-dist.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
