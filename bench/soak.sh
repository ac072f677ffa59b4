#!/usr/bin/env bash
# Soak run: Pirax at period 4 against pirax-boardsim at 256 lines/s, recorded by pirax-host, for
# MINUTES (default 10). Prints one line a minute:
#   recorded   values in the host's CSV since the recording began
#   passes     the driver's passes since then, counted on the line: each pass reads one line,
#              so passes = lines the board put out - growth of the backlog (at period 4 the
#              slot rule publishes one value per pass, so this is the count to expect)
#   behind     passes - recorded: values on their way (the host's CSV is flushed every second,
#              about 250 values); it stays flat unless values are lost
#   dropped    lines the board threw away because its output stayed full (nobody read them)
#   backlog    bytes waiting in the tty for the driver (n/a when the port cannot be opened to ask)
#   RSS        the driver's resident memory; CPU its CPU time in that minute, % of one core
#
#   bench/soak.sh [MINUTES]
#
# Uses instance 0 (Qdxmem): no other driver of that instance may run meanwhile. To keep the run
# apart from everyone else's on a shared machine, give it a /dev/shm of its own (as root):
#   unshare -m sh -c 'mount -t tmpfs tmpfs /dev/shm && exec bench/soak.sh 30'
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

work=$(mktemp -d "${TMPDIR:-/tmp}/pirax-soak.XXXXXX")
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

# Bytes waiting in the tty's input queue, asked through a descriptor of our own.
backlog() {
    python3 - "$1" <<'EOF' 2>/dev/null || echo n/a
import array, fcntl, os, sys, termios
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
n = array.array("i", [0])
fcntl.ioctl(fd, termios.FIONREAD, n)
print(n[0])
EOF
}

# Lines the board put out and lines it dropped so far.
board_counts() {
    awk '$2 == "CODE" { code++ } $2 == "DROP" { drop++ } END { print code - drop, drop + 0 }' "$1"
}

cpu_ticks() {
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

# Copies of the programs: a rebuild during the run leaves it alone.
cp "$bin/Pirax" "$bin/pirax-boardsim" "$bin/pirax-host" "$work/"
printf '[Pirax]\nCOM=9\nZakres=6\nVRef=EXT\nStartExe=0\n[Time]\nData=4\n' >"$work/Pirax.Ini"

"$work/pirax-boardsim" --link "$work/adc" --rate 256 --signal sine:25:0.25 \
    --trace "$work/board.trace" >"$work/sim.out" 2>&1 &
sim=$!
pids+=("$sim")
wait_until "[ -e '$work/adc' ]" 10 || { echo "soak: the simulator did not start" >&2; exit 1; }

(cd "$work" && PIRAX_COM9="$work/adc" QT_QPA_PLATFORM=offscreen exec ./Pirax) >"$work/pirax.out" 2>&1 &
drv=$!
pids+=("$drv")
wait_until "grep -q 'STREAM on' '$work/board.trace'" 60 ||
    { echo "soak: the driver did not start the board" >&2; exit 1; }

tty=$(readlink "$work/adc")
hz=$(getconf CLK_TCK)
read -r sent0 _ < <(board_counts "$work/board.trace")
back0=$(backlog "$tty")
"$work/pirax-host" record --seconds $((minutes * 60 + 5)) --csv "$work/values.csv" \
    >"$work/host.out" 2>&1 &
host=$!
pids+=("$host")
t0=$(date +%s)
ticks0=$(cpu_ticks "$drv")

echo "soak: Pirax at period 4 ms, pirax-boardsim at 256 lines/s, pirax-host record, $minutes min ($(date '+%F %T'))"
printf '%4s %10s %10s %7s %8s %9s %9s %6s\n' min recorded passes behind dropped backlog "RSS kB" CPU
for ((m = 1; m <= minutes; m++)); do
    sleep $((t0 + m * 60 - $(date +%s)))
    kill -0 "$drv" 2>/dev/null || { echo "soak: the driver ended early" >&2; exit 1; }
    ticks=$(cpu_ticks "$drv")
    rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$drv/status")
    back=$(backlog "$tty")
    read -r sent dropped < <(board_counts "$work/board.trace")
    recorded=$(($(wc -l <"$work/values.csv") - 1))
    if [[ $back =~ ^[0-9]+$ && $back0 =~ ^[0-9]+$ ]]; then
        passes=$((sent - sent0 - (back - back0) / 9))
        behind=$((passes - recorded))
    else
        passes=n/a behind=n/a
    fi
    cpu=$(awk -v d=$((ticks - ticks0)) -v hz="$hz" 'BEGIN { printf "%.1f%%", 100 * d / hz / 60 }')
    ticks0=$ticks
    printf '%4d %10d %10s %7s %8d %9s %9d %6s\n' "$m" "$recorded" "$passes" "$behind" \
        "$dropped" "$back" "$rss" "$cpu"
done
wait "$host" || true
echo "soak: host summary:"
sed 's/^/  /' "$work/host.out"
