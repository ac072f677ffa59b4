#!/usr/bin/env bash
# Pacing run: Pirax against pirax-boardsim at loop periods of 4, 10 and 100 ms, one after the
# other, each recorded by pirax-host. Prints per period:
#   passes/s     acquire passes per second (one new value each) against the nominal 1000/P
#   published    values the host received, against those the slot rule gives for that many
#                passes (a second copy whenever the accumulator passes one period)
#   lag          how late each pass's value reached the host against a schedule of one pass
#                per period through the earliest one: maximum and 99th percentile. Measured on
#                the host side, which polls every 5 ms, so it is good to about 5 ms.
#   CPU/pass     CPU time per pass of the whole driver process (all its threads), and of the
#                acquisition thread alone (the thread that sleeps on every pass: the one with
#                the most voluntary context switches)
#
#   bench/pacing.sh [SECONDS] [WARMUP_SECONDS]    (defaults 20 and 15)
#
# The board sends twice as fast as the loop reads, so a read never waits for a line and the
# loop paces itself. The warm-up lets the loop catch up with the time the initialisation took,
# which it counts as lag and makes up with shortened sleeps. Uses instance 0 (Qdxmem): no other
# driver of that instance may run meanwhile.
set -euo pipefail

secs=${1:-20}
warm=${2:-15}
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${PIRAX_BIN:-$here/build/bin}
for prog in Pirax pirax-boardsim pirax-host; do
    [ -x "$bin/$prog" ] || { echo "pacing: $bin/$prog is missing (build first)" >&2; exit 1; }
done
if "$bin/pirax-host" info >/dev/null 2>&1; then
    echo "pacing: instance 0 (Qdxmem) is in use; stop that driver first" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/pirax-pacing.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# One line per thread of a process: id, CPU time in ms, voluntary context switches.
snapshot() {
    local t
    for t in /proc/"$1"/task/*; do
        awk -v tid="${t##*/}" '/^se.sum_exec_runtime/ { cpu = $3 } END { printf "%s %s ", tid, cpu }' "$t/sched"
        awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status"
    done
}

# From two snapshots: CPU ms of the process, and of its thread that switched most.
cpu_between() {
    awk 'FNR == NR { cpu[$1] = $2; sw[$1] = $3; next }
         ($1 in cpu) { d = $2 - cpu[$1]; total += d; s = $3 - sw[$1]; if (s > best) { best = s; thread = d } }
         END { printf "%.3f %.3f\n", total, thread }' "$1" "$2"
}

# Waits up to $2 seconds for the command $1 to succeed.
wait_until() {
    local cond=$1 limit=$(( $2 * 10 ))
    for ((i = 0; i < limit; i++)); do
        eval "$cond" && return 0
        sleep 0.1
    done
    return 1
}

# Slot step of the timing row of a period.
slot_step() {
    case $1 in
        4) echo 0.0 ;; 10) echo 0.009766 ;; 20) echo 0.507815 ;; 50) echo 0.537108 ;; *) echo 0.341764 ;;
    esac
}

run_period() {
    local period=$1 dir="$work/p$1"
    mkdir -p "$dir"
    # The settings file lives beside the executable: each period gets its own copy of both.
    cp "$bin/Pirax" "$dir/Pirax"
    printf '[Pirax]\nCOM=9\nZakres=6\nVRef=EXT\nStartExe=0\nFilterM=1\nFilterS=1\n[Time]\nData=%s\n' \
        "$period" >"$dir/Pirax.Ini"

    "$bin/pirax-boardsim" --link "$dir/adc" --rate $((2000 / period)) --signal ramp:60 \
        --trace "$dir/board.trace" >"$dir/sim.out" 2>&1 &
    local sim=$!
    pids+=("$sim")
    wait_until "[ -e '$dir/adc' ]" 10 || { echo "pacing: the simulator did not start" >&2; return 1; }

    (cd "$dir" && PIRAX_COM9="$dir/adc" QT_QPA_PLATFORM=offscreen exec ./Pirax) >"$dir/pirax.out" 2>&1 &
    local drv=$!
    pids+=("$drv")
    wait_until "grep -q 'STREAM on' '$dir/board.trace'" 60 ||
        { echo "pacing: the driver did not start the board" >&2; return 1; }
    sleep "$warm"

    snapshot "$drv" >"$dir/cpu0.txt"
    "$bin/pirax-host" record --seconds "$secs" --csv "$dir/values.csv" >"$dir/host.out" 2>&1
    snapshot "$drv" >"$dir/cpu1.txt"
    local cpu thread_cpu
    read -r cpu thread_cpu < <(cpu_between "$dir/cpu0.txt" "$dir/cpu1.txt")

    kill -TERM "$drv"
    local rc=0
    wait "$drv" || rc=$?
    kill -TERM "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
    [ "$rc" -eq 0 ] || echo "pacing: the driver exited with $rc at period $period" >&2

    # One line per pass: the host time of its first copy; then the summary figures.
    awk -F, -v P="$period" -v step="$(slot_step "$period")" -v cpu="$cpu" -v tcpu="$thread_cpu" \
        -v lagfile="$dir/lag.txt" '
        NR == 1 { next }
        {
            rows++
            if (rows > 1 && $3 == prev) next  # the second copy of a pass
            h[n++] = $2
            prev = $3
        }
        END {
            if (n < 2) { print "too few values"; exit 1 }
            acc = 0; extra = 0
            for (k = 1; k <= n; k++) { acc += step; if (acc > P) { acc -= P; extra++ } }
            min = 1e18
            for (i = 0; i < n; i++) { lag[i] = (h[i] - h[0]) * 1000 - i * P; if (lag[i] < min) min = lag[i] }
            for (i = 0; i < n; i++) print lag[i] - min > lagfile
            printf "%d %.2f %.2f %d %d %.1f %.1f\n", n, (n - 1) / (h[n - 1] - h[0]), 1000 / P, rows,
                   n + extra, cpu * 1000 / n, tcpu * 1000 / n
        }' "$dir/values.csv" >"$dir/summary.txt"

    local passes rate nominal published expected cpu_us thread_us lagmax lag99
    read -r passes rate nominal published expected cpu_us thread_us <"$dir/summary.txt"
    lagmax=$(sort -g "$dir/lag.txt" | tail -n 1)
    lag99=$(sort -g "$dir/lag.txt" | awk -v n="$passes" 'NR == int(n * 0.99 + 0.999999) { print; exit }')
    printf '%6s ms %10s %9s %11s %10s %9.1f ms %9.1f ms %10s us %10s us\n' "$period" "$rate" \
        "$nominal" "$published" "$expected" "$lagmax" "$lag99" "$cpu_us" "$thread_us"
}

echo "pacing: ${secs} s recorded per period after ${warm} s of warm-up; lag measured by the host (about 5 ms)"
printf '%9s %10s %9s %11s %10s %12s %12s %13s %13s\n' period passes/s nominal published expected \
    "lag max" "lag p99" "CPU/pass" "thread/pass"
for period in 4 10 100; do
    run_period "$period"
done
