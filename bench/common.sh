# shellcheck shell=bash
# Shared by the benchmark scripts: a work folder of their own, the processes they start ended
# with it, and a wait with a limit. Sourced after setting bench_name; sets work and pids.
work=$(mktemp -d "${TMPDIR:-/tmp}/pirax-${bench_name:?is set before sourcing common.sh}.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $2 seconds for the command $1 to succeed.
wait_until() {
    local cond=$1 limit=$(($2 * 10))
    for ((i = 0; i < limit; i++)); do
        eval "$cond" && return 0
        sleep 0.1
    done
    return 1
}
