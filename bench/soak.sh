#!/usr/bin/env bash
# Soak run: Pirax at period 4 against pirax-boardsim at 256 lines/s, recorded by pirax-host, for
# MINUTES (default 10). The board sends a slow ramp (no turn during the run), so every recorded
# value tells which of the board's lines is the newest in it. Prints one line a minute:
#   values    values in the host's CSV since the recording began
#   values/s  of them in the minute up to 2 s before the line (the recorder's clock): the slot
#             rule at period 4 publishes one a pass, 250 a second once the loop keeps its own
#             pace (256 during the catch-up of the initialisation, when it reads as fast as the
#             lines come)
#   lines/s   board lines by which the newest line in the values moved on in that minute, by the
#             board's own count: the converter's 256 while every line gets through, less while
#             lines pile up, 256 again once the board drops what does not fit (see dropped)
#   repeats   values so far that the CSV flags (repeat or held): a pass that read no new line
#             publishes its reading again (at period 4 the slot rule makes no second copies)
#   dropped   lines the board threw away so far because its output stayed full: lines lost (on a
#             pseudo-terminal nothing else loses any)
#   tty       bytes waiting in the tty's line buffer (at most 4095; beyond that lines wait in the
#             pseudo-terminal's own buffers, which no interface shows)
#   age       how old the newest line in a value was when the host took it, median and maximum
#             over the minute's values: the whole way from board to host, the host's polling
#             included, in ms (the two programs' clocks are matched to a millisecond or two)
#   RSS       the driver's resident memory; CPU its CPU time in that minute, % of one core
#
#   bench/soak.sh [MINUTES]
#
# Uses instance 0 (Qdxmem): no other driver of that instance may run meanwhile. To keep the run
# apart from everyone else's on a shared machine, give it a /dev/shm of its own (as root):
#   unshare -m sh -c 'mount -t tmpfs tmpfs /dev/shm && exec bench/soak.sh 30'
# The driver runs as "Pirax-soak", so that checks for a running Pirax by name (run.sh) do not
# take it for one of theirs.
set -euo pipefail

minutes=${1:-10}
[[ $minutes =~ ^[1-9][0-9]*$ ]] || { echo "soak: MINUTES is a whole number above 0" >&2; exit 1; }
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${PIRAX_BIN:-$here/build/bin}
for prog in Pirax pirax-boardsim pirax-host; do
    [ -x "$bin/$prog" ] || { echo "soak: $bin/$prog is missing (build first)" >&2; exit 1; }
done
if "$bin/pirax-host" info >/dev/null 2>&1; then
    echo "soak: instance 0 (Qdxmem) is in use; stop that driver first" >&2
    exit 1
fi

bench_name=soak
# shellcheck source=bench/common.sh
source "$here/bench/common.sh"

# Bytes waiting in the tty's line buffer, asked through a descriptor of our own.
tty_bytes() {
    python3 - "$1" <<'EOF' 2>/dev/null || echo n/a
import array, fcntl, os, sys, termios
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
n = array.array("i", [0])
fcntl.ioctl(fd, termios.FIONREAD, n)
print(n[0])
EOF
}

cpu_ticks() {
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

now() {
    date +%s.%N
}

# Copies of the programs: a rebuild during the run leaves it alone.
cp "$bin/Pirax" "$work/Pirax-soak"
cp "$bin/pirax-boardsim" "$bin/pirax-host" "$work/"
printf '[Pirax]\nCOM=9\nZakres=6\nVRef=EXT\nStartExe=0\nFilterM=5\nFilterS=5\n[Time]\nData=4\n' \
    >"$work/Pirax.Ini"
ramp=$((2 * (minutes * 60 + 120)))  # seconds from -full to +full: half of it covers the run

# Waits, without sleeping, for the file $1 that the process $2 makes: its times count from then.
appears() {
    until [ -e "$1" ]; do kill -0 "$2" 2>/dev/null || return 1; done
}

"$work/pirax-boardsim" --link "$work/adc" --rate 256 --signal "ramp:$ramp" \
    --trace "$work/board.trace" >"$work/sim.out" 2>&1 &
sim=$!
pids+=("$sim")
# The trace counts from the moment the simulator has made its link.
appears "$work/adc" "$sim" || { echo "soak: the simulator did not start" >&2; exit 1; }
sim0=$(now)

(cd "$work" && PIRAX_COM9="$work/adc" QT_QPA_PLATFORM=offscreen exec ./Pirax-soak) \
    >"$work/pirax.out" 2>&1 &
drv=$!
pids+=("$drv")
wait_until "grep -q 'STREAM on' '$work/board.trace'" 60 ||
    { echo "soak: the driver did not start the board" >&2; exit 1; }

# The ramp as the board codes it: full scale of the range and reference set, start of streaming.
read -r full stream_ms < <(awk '
    function hex(s,   i, v) { v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", tolower(substr(s, i, 1))) - 1; return v }
    $2 == "REG" && $3 == "d2" { d2 = hex($4) }
    $2 == "REG" && $3 == "e6" { e6 = $4 }
    $2 == "STREAM" && $3 == "on" { t = $1 }
    END { split("10 20 40 80 160 320 640 1280", fs, " ")
          printf "%s %s\n", fs[d2 % 8 + 1] * (e6 == "46" ? 2 : 1), t }' "$work/board.trace")
tty=$(readlink "$work/adc")
hz=$(getconf CLK_TCK)
"$work/pirax-host" record --seconds $((minutes * 60 + 5)) --csv "$work/values.csv" \
    >"$work/host.out" 2>&1 &
host=$!
pids+=("$host")
# The recorder's times count from its start, just after it made the CSV file.
appears "$work/values.csv" "$host" || { echo "soak: the recorder did not start" >&2; exit 1; }
host0=$(now)
t0=$(date +%s)
ticks0=$(cpu_ticks "$drv")

echo "soak: Pirax at period 4 ms, pirax-boardsim at 256 lines/s (ramp over +-$full mV in $ramp s), pirax-host record, $minutes min ($(date '+%F %T'))"
printf '%4s %9s %9s %8s %7s %8s %5s %9s %9s %8s %6s\n' min values values/s lines/s repeats dropped tty \
    "age med" "age max" "RSS kB" CPU
for ((m = 1; m <= minutes; m++)); do
    sleep $((t0 + m * 60 - $(date +%s)))
    kill -0 "$drv" 2>/dev/null || { echo "soak: the driver ended early" >&2; exit 1; }
    ticks=$(cpu_ticks "$drv")
    rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$drv/status")
    bytes=$(tty_bytes "$tty")
    dropped=$(grep -c ' DROP$' "$work/board.trace" || true)
    # Complete rows only (no comment line, no header): the last one may still be half written.
    # The minute's values by the recorder's clock, up to 2 s ago: it writes its file once a
    # second.
    read -r values vrate lrate repeats < <(head -n -1 "$work/values.csv" | tail -n +3 | awk -F, \
        -v full="$full" -v ramp="$ramp" -v ms="$stream_ms" -v sim0="$sim0" -v host0="$host0" \
        -v from=$((m * 60 - 62)) -v ages="$work/ages.txt" '
        BEGIN { printf "" > ages }
        $4 != "" { r++ }
        $2 >= from && $2 < from + 60 {
            step = 2 * full / (256 * ramp)  # mV per board line
            # The mean of five medians of five lags four lines behind the newest line read.
            newest = int(($3 + full) / step + 0.5) + 4
            if (!n++) first = newest
            last = newest
            made = sim0 + (ms + (newest + 1) * 1000 / 256) / 1000
            printf "%.1f\n", (host0 + $2 - made) * 1000 > ages
        }
        END { printf "%d %.1f %.1f %d\n", NR, n / 60, (last - first) / 60, r }')
    agemed=$(sort -g "$work/ages.txt" | awk '{ v[NR] = $1 } END { print NR ? v[int((NR + 1) / 2)] : "n/a" }')
    agemax=$(sort -g "$work/ages.txt" | tail -n 1)
    cpu=$(awk -v d=$((ticks - ticks0)) -v hz="$hz" 'BEGIN { printf "%.1f%%", 100 * d / hz / 60 }')
    ticks0=$ticks
    printf '%4d %9d %9s %8s %7d %8d %5s %9s %9s %8d %6s\n' "$m" "$values" "$vrate" "$lrate" \
        "$repeats" "$dropped" "$bytes" "$agemed" "${agemax:-n/a}" "$rss" "$cpu"
done
wait "$host" || true
echo "soak: host summary:"
sed 's/^/  /' "$work/host.out"
