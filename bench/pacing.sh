#!/usr/bin/env bash
# Pacing run: Pirax against pirax-boardsim at loop periods of 4, 10 and 100 ms, the board at the
# converter's rate of each (Data 4, 10, 100: 256, 100 and 10 lines/s), median and mean of 5,
# recorded by pirax-stamp-host (every 1 ms), with pirax-floor running beside it over the same
# seconds. Prints per period:
#   pacing    passes per second (one new conversion each) against the nominal 1000/P; values
#             published against those the slot rule gives for that many passes; lag: how late
#             each pass's value reached the host against a schedule of one pass per period
#             through the earliest one (maximum and 99th percentile)
#   CPU       CPU time per pass of the whole driver process and of its acquisition thread (the
#             thread that sleeps on every pass), of the floor (sleep the period, take one line
#             from a pseudo-terminal in one read), their ratio, and the voluntary context
#             switches (wake-ups) per pass of the acquisition thread and the floor
#   delay     from the board sending the first conversion of a step in the signal to the host
#             taking the first value that reflects it: median and 99th percentile; of that,
#             the smoothing's own share (the median of 5 moves on the third conversion of the
#             new level) and the rest, transport and pacing (loop, line backlog, block, host)
#
#   bench/pacing.sh [SECONDS] [WARMUP_SECONDS]    (defaults 20 and 10)
#
# Uses instance 0 (Qdxmem): no other driver of that instance may run meanwhile. PIRAX_BIN is
# the folder of the programs (default build-bench/bin), PIRAX_DRIVER another driver to measure,
# PIRAX_BURST=MS a board whose bytes come in bursts every MS ms, as from a USB serial adapter
# (16 ms is the common adapters' default latency timer, 1 ms their low-latency mode).
set -euo pipefail
secs=${1:-20}
warm=${2:-10}
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"

filter=5  # median and mean of 5
pacing_rows=() cpu_rows=() delay_rows=()

run_period() {
    local period=$1 rate=$2 hold=$3 dir="$work/p$1"
    start_run "$dir" "$period" "$rate" "$(step_signal "$hold")" "$filter"
    sleep "$warm"
    "$bin/pirax-floor" --period "$period" --rate "$rate" --seconds "$secs" --watch "$drv" \
        >"$dir/floor.txt" &
    local floor=$!
    "$bin/pirax-stamp-host" --seconds "$secs" --csv "$dir/values.csv" >"$dir/host.out"
    wait "$floor"
    stop_run
    "$bin/pirax-match" --trace "$dir/board.trace" --values "$dir/values.csv" \
        --median "$filter" --mean "$filter" --rows "$dir/rows.txt" --steps "$dir/steps.txt"

    local t0 t1 fpasses fcpu fsw pcpu tcpu tsw passes expected
    read -r t0 t1 fpasses fcpu fsw pcpu tcpu tsw <"$dir/floor.txt"
    # Passes: values that are not a second copy; the slot rule's count of values for them.
    passes=$(awk '$6 != 1' "$dir/rows.txt" | wc -l)
    expected=$("$bin/pirax-match" --slots "$period" "$passes")
    awk -v P="$period" -v expected="$expected" -v t0="$t0" -v t1="$t1" \
        -v pcpu="$pcpu" -v tcpu="$tcpu" -v tsw="$tsw" -v fpasses="$fpasses" -v fcpu="$fcpu" \
        -v fsw="$fsw" -v lagfile="$dir/lag.txt" '
        { rows++; if ($6 == 1) next; h[n++] = $1; if ($1 >= t0 && $1 < t1) inwin++ }
        END {
            min = 1e18
            for (i = 0; i < n; i++) { lag[i] = h[i] - h[0] - i * P; if (lag[i] < min) min = lag[i] }
            for (i = 0; i < n; i++) print lag[i] - min > lagfile
            fl = fcpu * 1000 / fpasses
            printf "%d %.2f %.2f %d %d %.1f %.1f %.1f %.2f %.2f %.2f %.2f\n", n,
                (n - 1) * 1000 / (h[n - 1] - h[0]), 1000 / P, rows, expected,
                pcpu * 1000 / inwin, tcpu * 1000 / inwin, fl, pcpu * 1000 / inwin / fl,
                tcpu * 1000 / inwin / fl, tsw / inwin, fsw / fpasses
        }' "$dir/rows.txt" >"$dir/summary.txt"
    local prate nominal published pus tus fus pratio tratio tw fw
    read -r _ prate nominal published expected pus tus fus pratio tratio tw fw <"$dir/summary.txt"
    pacing_rows+=("$(printf '%6s ms %7s %10s %9s %11s %10s %9s ms %9s ms' "$period" "$rate" \
        "$prate" "$nominal" "$published" "$expected" "$(percentile 100 <"$dir/lag.txt")" \
        "$(percentile 99 <"$dir/lag.txt")")")
    cpu_rows+=("$(printf '%6s ms %7s %9s us %9s us %9s us %8s %8s %9s %9s' "$period" "$rate" \
        "$pus" "$tus" "$fus" "$pratio" "$tratio" "$tw" "$fw")")
    delay_rows+=("$(printf '%6s ms %7s %6s %9s ms %9s ms %9s ms %9s ms %9s ms' "$period" \
        "$rate" "$(wc -l <"$dir/steps.txt")" "$(cut -d' ' -f1 "$dir/steps.txt" | percentile 50)" \
        "$(cut -d' ' -f1 "$dir/steps.txt" | percentile 99)" \
        "$(cut -d' ' -f2 "$dir/steps.txt" | percentile 50)" \
        "$(cut -d' ' -f3 "$dir/steps.txt" | percentile 50)" \
        "$(cut -d' ' -f3 "$dir/steps.txt" | percentile 99)")")
}

echo "pacing: ${secs} s recorded per period after ${warm} s of warm-up${PIRAX_BURST:+, the board sending in bursts every $PIRAX_BURST ms}; driver $driver"
run_period 4 256 0.125
run_period 10 100 0.25
run_period 100 10 1

printf '%9s %7s %10s %9s %11s %10s %12s %12s\n' period board passes/s nominal published \
    expected "lag max" "lag p99"
printf '%s\n' "${pacing_rows[@]}"
printf '%9s %7s %12s %12s %12s %8s %8s %9s %9s\n' period board "CPU/pass" "thread/pass" \
    "floor/pass" "proc/fl" "thr/fl" "wakes/ps" "fl wakes"
printf '%s\n' "${cpu_rows[@]}"
printf '%9s %7s %6s %12s %12s %12s %12s %12s\n' period board steps "delay med" "delay p99" \
    "smoothing" "transp med" "transp p99"
printf '%s\n' "${delay_rows[@]}"
