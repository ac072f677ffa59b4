# shellcheck shell=bash
# Shared by bench/pacing.sh and bench/backlog.sh: one driver against pirax-boardsim, recorded by
# pirax-stamp-host, with pirax-floor beside it; pirax-match ties what the host took to the
# board's conversions. Sourced; sets bin, driver, work, sim, drv.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${PIRAX_BIN:-$here/build-bench/bin}
# Another build's driver against the same tools (for a before-and-after).
driver=${PIRAX_DRIVER:-$bin/Pirax}
for prog in "$driver" "$bin/pirax-boardsim" "$bin/pirax-stamp-host" "$bin/pirax-floor" \
    "$bin/pirax-match"; do
    [ -x "$prog" ] || { echo "bench: $prog is missing (tools/bench.sh builds it)" >&2; exit 1; }
done
if [ -x "$bin/pirax-host" ] && "$bin/pirax-host" info >/dev/null 2>&1; then
    echo "bench: instance 0 (Qdxmem) is in use; stop that driver first" >&2
    exit 1
fi

bench_name=bench
# shellcheck source=bench/common.sh
source "$here/bench/common.sh"

# start_run DIR PERIOD RATE SIGNAL FILTER: board and driver (median and mean of FILTER), until
# the board streams. PIRAX_BURST=MS has the board hand its bytes on every MS ms, as a USB
# adapter's latency timer does (pirax-boardsim --burst).
start_run() {
    local dir=$1 period=$2 rate=$3 signal=$4 filter=$5
    mkdir -p "$dir"
    # The settings file lives beside the executable: each run gets its own copy of both.
    cp "$driver" "$dir/Pirax"
    printf '[Pirax]\nCOM=9\nZakres=6\nVRef=EXT\nStartExe=0\nFilterM=%s\nFilterS=%s\n[Time]\nData=%s\n' \
        "$filter" "$filter" "$period" >"$dir/Pirax.Ini"
    "$bin/pirax-boardsim" --link "$dir/adc" --rate "$rate" --signal "$signal" \
        ${PIRAX_BURST:+--burst "$PIRAX_BURST"} \
        --trace "$dir/board.trace" --trace-monotonic >"$dir/sim.out" 2>&1 &
    sim=$!
    pids+=("$sim")
    wait_until "[ -e '$dir/adc' ]" 10 || { echo "bench: the simulator did not start" >&2; return 1; }
    (cd "$dir" && PIRAX_COM9="$dir/adc" QT_QPA_PLATFORM=offscreen exec ./Pirax) >"$dir/pirax.out" 2>&1 &
    drv=$!
    pids+=("$drv")
    wait_until "grep -q 'STREAM on' '$dir/board.trace'" 60 ||
        { echo "bench: the driver did not start the board" >&2; return 1; }
}

stop_run() {
    local rc=0
    kill -TERM "$drv"
    wait "$drv" || rc=$?
    kill -TERM "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
    [ "$rc" -eq 0 ] || echo "bench: the driver exited with $rc" >&2
}

# Nearest-rank percentile $1 (0..100) of the numbers on stdin.
percentile() {
    sort -g | awk -v p="$1" '{ v[NR] = $1 } END {
        if (NR == 0) { print "-"; exit }
        k = int(NR * p / 100 + 0.999999); if (k < 1) k = 1; printf "%.1f\n", v[k] }'
}

# The signal: steps of 100 mV held $1 s, on a ramp so slow that no two conversions share a code
# (pirax-match needs that), from -full to +full in $2 s (default 1000). The last 4 % of the ramp
# clip at full scale with the steps on top, where conversions repeat: a run stays below that.
step_signal() { echo "step:0:100:$1+ramp:${2:-1000}"; }
