#!/usr/bin/env bash
# Soak run: Pirax at period 4 against pirax-boardsim at 256 lines/s, recorded by pirax-host, for
# MINUTES (default 10). The board sends a slow ramp (no turn during the run), so every recorded
# value tells which of the board's lines it came from. Prints one line a minute:
#   recorded  values in the host's CSV since the recording began
#   passes    the slot rule's count for the passes run: the board lines from the first recorded
#             value to the last (at period 4 each pass reads one line and publishes one value)
#   repeats   recorded values equal to the one before (the CSV's flag repeat or held): a pass
#             that read no new line publishes its reading again (at period 4 the slot rule
#             makes no second copies)
#   missing   passes - (recorded - repeats): values that never reached the host, plus lines the
#             board itself dropped inside that span (see dropped)
#   dropped   lines the board threw away so far because its output stayed full
#   tty       bytes waiting in the tty's line buffer (at most 4095; beyond that lines wait in the
#             pseudo-terminal's own buffers, which no interface shows)
#   age       how old the newest recorded line was when the host took it: the whole backlog
#             between board and host, in seconds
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

sim0=$(now)
"$work/pirax-boardsim" --link "$work/adc" --rate 256 --signal "ramp:$ramp" \
    --trace "$work/board.trace" >"$work/sim.out" 2>&1 &
pids+=($!)
wait_until "[ -e '$work/adc' ]" 10 || { echo "soak: the simulator did not start" >&2; exit 1; }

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
host0=$(now)
"$work/pirax-host" record --seconds $((minutes * 60 + 5)) --csv "$work/values.csv" \
    >"$work/host.out" 2>&1 &
pids+=($!)
host=$!
t0=$(date +%s)
ticks0=$(cpu_ticks "$drv")

echo "soak: Pirax at period 4 ms, pirax-boardsim at 256 lines/s (ramp over +-$full mV in $ramp s), pirax-host record, $minutes min ($(date '+%F %T'))"
printf '%4s %9s %9s %7s %7s %7s %5s %7s %8s %6s\n' min recorded passes repeats missing dropped tty age \
    "RSS kB" CPU
for ((m = 1; m <= minutes; m++)); do
    sleep $((t0 + m * 60 - $(date +%s)))
    kill -0 "$drv" 2>/dev/null || { echo "soak: the driver ended early" >&2; exit 1; }
    ticks=$(cpu_ticks "$drv")
    rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$drv/status")
    bytes=$(tty_bytes "$tty")
    dropped=$(grep -c ' DROP$' "$work/board.trace" || true)
    # Complete rows only: the last one may still be half written; no comment line, no header.
    read -r recorded passes repeats age < <(head -n -1 "$work/values.csv" | tail -n +3 | awk -F, \
        -v full="$full" -v ramp="$ramp" -v ms="$stream_ms" -v sim0="$sim0" -v host0="$host0" '
        NR == 1 { first = $3 }
        { last = $3; t = $2; if ($4 != "") r++ }
        END {
            step = 2 * full / (256 * ramp)  # mV per board line
            if (NR == 0) { print 0, 0, 0, "n/a"; exit }
            passes = int((last - first) / step + 0.5) + 1
            # The mean of five medians of five lags four lines behind the newest line read.
            newest = int((last + full) / step + 0.5) + 4
            made = sim0 + (ms + (newest + 1) * 1000 / 256) / 1000
            printf "%d %d %d %.2f\n", NR, passes, r, host0 + t - made
        }')
    cpu=$(awk -v d=$((ticks - ticks0)) -v hz="$hz" 'BEGIN { printf "%.1f%%", 100 * d / hz / 60 }')
    ticks0=$ticks
    printf '%4d %9d %9d %7d %7d %7d %5s %7s %8d %6s\n' "$m" "$recorded" "$passes" "$repeats" \
        $((passes - recorded + repeats)) "$dropped" "$bytes" "$age" "$rss" "$cpu"
done
wait "$host" || true
echo "soak: host summary:"
sed 's/^/  /' "$work/host.out"
