#!/usr/bin/env bash
# Line backlog at period 4 (Data=4) against a board at 256 lines/s, the converter's rate there:
# one run from the start of the stream, recorded by pirax-stamp-host, pirax-floor beside it.
# Every EVERY seconds it prints, for the values the host took in that span:
#   passes/s  passes of the driver (values that are not the slot rule's second copy)
#   values/s  values published; at period 4 the slot rule gives one a pass, never a second
#   lines/s   board lines by which the newest line in the values moved on: every line sent
#             while none piles up (256), the loop's pace while they do
#   age       from the board sending the newest line in the last value to the host taking it
#   backlog   lines the board had sent by then that the driver had not read yet
#   CPU       per pass, of the driver (process, acquisition thread) beside the floor's, and
#             the acquisition thread's wake-ups per pass
#   RSS       the driver's resident memory
# At the end: the lines the board sent and dropped, the values that are the driver's smoothing of
# none of them (pirax-match ties each value to the newest line in it by running every line the
# board sent through the driver's scaling and filters: a line lost or skipped on the way would
# leave values that match nothing), the values published against the slot rule's count, and what
# the pseudo-terminal holds and, when the lines reach the driver slower than they come, when the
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
start_run "$dir" 4 256 "$(step_signal 0.125 $((2 * secs + 600)))" 5
"$bin/pirax-floor" --period 4 --rate 256 --seconds "$secs" --every "$every" --watch "$drv" \
    >"$dir/floor.txt" &
floor=$!
# The driver's memory, sampled as often as the floor reports.
(
    while kill -0 "$drv" 2>/dev/null; do
        awk '/^VmRSS/ { print $2 }' "/proc/$drv/status" 2>/dev/null || true
        sleep "$every"
    done
) >"$dir/rss.txt" &
"$bin/pirax-stamp-host" --seconds "$((secs + 1))" --csv "$dir/values.csv" >"$dir/host.out"
wait "$floor"
stop_run
"$bin/pirax-match" --trace "$dir/board.trace" --values "$dir/values.csv" --median 5 --mean 5 \
    --rows "$dir/rows.txt" 2>"$dir/match.err"
stream=$(awk '$2 == "STREAM" && $3 == "on" { print $1; exit }' "$dir/board.trace")
sent=$(grep -c ' CODE ' "$dir/board.trace" || true)
drops=$(grep -c ' DROP$' "$dir/board.trace" || true)
# Values before the first that matches are the driver's own start: its filters fill their
# windows from its first line, the matcher's from the board's.
read -r unmatched early < <(awk '/values matched no conversion/ { print $2, $7 }
    END { if (!NR) print 0, 0 }' "$dir/match.err")
passes=$(awk '$6 != 1' "$dir/rows.txt" | wc -l)
expected=$("$bin/pirax-match" --slots 4 "$passes")
capacity=$("$bin/pirax-floor" --capacity)

printf '%7s %9s %9s %8s %10s %8s %12s %12s %12s %8s %9s %8s\n' "t (s)" passes/s values/s \
    lines/s "age (ms)" backlog "CPU/pass" "thread/pass" "floor/pass" "thr/fl" "wakes/ps" "RSS kB"
awk -v stream="$stream" -v capacity="$capacity" -v sent="$sent" -v drops="$drops" \
    -v unmatched="$((unmatched - early))" -v early="$early" -v passes="$passes" \
    -v expected="$expected" \
    -v rssfile="$dir/rss.txt" '
    FILENAME == rssfile { rss[++nrss] = $1; next }
    FNR == NR { ht[NR] = $1; conv[NR] = $2; age[NR] = $4; back[NR] = $5; copy[NR] = $6; n = NR; next }
    {
        t0 = $1; t1 = $2; p = 0; v = 0; a = -1; c0 = -1
        for (; i < n && ht[i + 1] < t1; i++) {
            if (ht[i + 1] < t0) continue
            v++
            if (c0 < 0) c0 = conv[i + 1]
            if (!copy[i + 1]) { p++; a = i + 1 }
        }
        ++row
        if (!p) next
        span = (t1 - t0) / 1000
        printf "%7.0f %9.1f %9.1f %8.1f %10.1f %8d %9.1f us %9.1f us %9.1f us %8.2f %9.2f %8s\n",
            (t1 - stream) / 1000, p / span, v / span, (conv[a] - c0) / span, age[a], back[a],
            $6 * 1000 / p, $7 * 1000 / p, $4 * 1000 / $3, ($7 / p) / ($4 / $3), $8 / p,
            row in rss ? rss[row] : "-"
        lastT = t1; lastBack = back[a]; lastLines = (conv[a] - c0) / span
    }
    END {
        printf "the board sent %d lines and dropped %d; %d values after the first %d are the smoothing of none of the lines sent\n",
            sent - drops, drops, unmatched, early
        printf "passes %d: the slot rule publishes %d values for them, the host took %d\n", passes,
            expected, n
        grow = 256 - lastLines
        lines = int(capacity / 9)
        printf "the pseudo-terminal holds %d bytes (%d lines) for a reader that does not read\n",
            capacity, lines
        if (grow > 0.5 && lines > lastBack)
            printf "at %.1f lines/s more than the loop takes it is full %.0f s after the start of the stream (%.1f min), the reading then %.1f s old\n",
                grow, (lastT - stream) / 1000 + (lines - lastBack) / grow,
                ((lastT - stream) / 1000 + (lines - lastBack) / grow) / 60, lines / 256
    }' "$dir/rows.txt" "$dir/rss.txt" "$dir/floor.txt"
