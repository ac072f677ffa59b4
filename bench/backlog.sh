#!/usr/bin/env bash
# Line backlog at period 4 (Data=4) against a board at 256 lines/s, the converter's rate there:
# one run from the start of the stream, recorded by pirax-stamp-host, pirax-floor beside it.
# Every EVERY seconds it prints the driver's passes per second, the age of the reading (from the
# board sending the newest conversion in the last value to the host taking it), the lines the
# board has sent that the driver has not read yet, and the CPU per pass of the driver (process,
# acquisition thread) beside the floor's. At the end: what the pseudo-terminal holds and when the
# backlog would fill it.
#
#   bench/backlog.sh [SECONDS] [EVERY]    (defaults 300 and 10)
#
# Uses instance 0 (Qdxmem): no other driver of that instance may run meanwhile.
set -euo pipefail
secs=${1:-300}
every=${2:-10}
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"

dir="$work/backlog"
echo "backlog: period 4 ms, board 256 lines/s, median and mean of 5, ${secs} s from the start of the stream; driver $driver"
start_run "$dir" 4 256 "$(step_signal 0.125)" 5
"$bin/pirax-floor" --period 4 --rate 256 --seconds "$secs" --every "$every" --watch "$drv" \
    >"$dir/floor.txt" &
floor=$!
"$bin/pirax-stamp-host" --seconds "$((secs + 1))" --csv "$dir/values.csv" >"$dir/host.out"
wait "$floor"
stop_run
"$bin/pirax-match" --trace "$dir/board.trace" --values "$dir/values.csv" --median 5 --mean 5 \
    --rows "$dir/rows.txt"
stream=$(awk '$2 == "STREAM" && $3 == "on" { print $1; exit }' "$dir/board.trace")
drops=$(grep -c ' DROP$' "$dir/board.trace" || true)
capacity=$("$bin/pirax-floor" --capacity)

printf '%7s %9s %10s %10s %12s %12s %12s %8s %9s\n' "t (s)" passes/s "age (ms)" "backlog" \
    "CPU/pass" "thread/pass" "floor/pass" "thr/fl" "wakes/ps"
awk -v stream="$stream" -v capacity="$capacity" -v drops="$drops" '
    FNR == NR { ht[NR] = $1; age[NR] = $4; back[NR] = $5; copy[NR] = $6; n = NR; next }
    {
        t0 = $1; t1 = $2; passes = 0; a = -1
        for (; i < n && ht[i + 1] < t1; i++) if (ht[i + 1] >= t0 && !copy[i + 1]) { passes++; a = i + 1 }
        if (!passes) next
        printf "%7.0f %9.1f %10.1f %10d %9.1f us %9.1f us %9.1f us %8.2f %9.2f\n", (t1 - stream) / 1000,
            passes * 1000 / (t1 - t0), age[a], back[a], $6 * 1000 / passes, $7 * 1000 / passes,
            $4 * 1000 / $3, ($7 / passes) / ($4 / $3), $8 / passes
        lastT = t1; lastBack = back[a]; lastRate = passes * 1000 / (t1 - t0)
    }
    END {
        grow = 256 - lastRate
        lines = int(capacity / 9)
        printf "the pseudo-terminal holds %d bytes (%d lines) for a reader that does not read; the board dropped %d lines\n",
            capacity, lines, drops
        if (grow > 0.5 && lines > lastBack)
            printf "at %.1f lines/s more than the loop takes it is full %.0f s after the start of the stream (%.1f min), the reading then %.1f s old\n",
                grow, (lastT - stream) / 1000 + (lines - lastBack) / grow,
                ((lastT - stream) / 1000 + (lines - lastBack) / grow) / 60, lines / 256
    }' "$dir/rows.txt" "$dir/floor.txt"
