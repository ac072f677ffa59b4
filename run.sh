#!/usr/bin/env bash
# The driver's main job: installs what is missing, builds, and runs Pirax with its recorder.
# Without a real board it runs on the simulated one. ./run.sh --help says more.
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)

usage() {
    cat <<'TXT'
Usage: ./run.sh [--wine] [--seconds N] [--signal SIGNAL] [--no-view] [--unplug AT:FOR]
                [--help] [--version]

Builds the project (installing missing Debian packages first) and runs the acquisition driver
Pirax from its own demo folder, build/demo/, with a demo settings file (Pirax.Ini) beside it. The
driver itself launches the recorder pirax-host, which takes the smoothed values from the shared
block and writes a CSV and a PNG plot of them into build/demo/out/. With a display the recorder
also shows them live in a window of its own beside the driver's (pirax-host view).

  Board      With no board configured (PIRAX_COM9 unset and /dev/ttyS8 absent) the simulated board
             pirax-boardsim is started on a pseudo-terminal and the driver is pointed at it.
             With PIRAX_COM9=/dev/ttyUSB0 (or a present /dev/ttyS8) the real board is used.
  Duration   With a display it runs until the window is closed, or for N seconds with --seconds N.
             Without a display (no DISPLAY or WAYLAND_DISPLAY) --seconds N is required; the window
             then lives on Qt's offscreen platform.
  --signal   What the simulated board sends (default sine:25:0.25, mV and Hz; the demo range is
             +-40 mV): dc:MV, sine:AMP_MV:FREQ_HZ, ramp[:PERIOD_S], noise:MV,
             step:LOW_MV:HIGH_MV:HOLD_S, or a sum of them joined by + (sine:20:1+noise:2);
             checked before anything is built or started.
  --no-view  No live window for the recorder (it sets PIRAX_NO_VIEW=1); the CSV and the PNG stay.
  --unplug   AT:FOR (whole seconds, with --seconds): AT seconds into the recording the simulated
             board's plug is pulled, and FOR seconds later a board is plugged in again on the
             same path. The demo settings have Reconnect=1: the recording holds the last value
             through the outage and then follows the board again.

At the end everything started is stopped, and the script prints one line each: where the CSV
and the plot are, how many values were recorded, at what rate, and how many the CSV flags as
repeat and as held. Exit codes: 0 done, 1 wrong usage or a step that failed (named on stderr).

  --wine     The Windows build instead (build-win/): Pirax.exe under Wine on the simulated
             board (Wine's COM9 linked to it), starting pirax-host.exe through the shell; the
             window on your display, or on a private X server without one (then --seconds N is
             required); the CSV lands in build-win/demo/out/.

  PIRAX_BUILD_DIR=DIR  use the programs already built in DIR/bin as they are (no build); the
                       demo folder is then DIR/demo/.
TXT
}

die() { echo "run.sh: $*" >&2; exit 1; }

# Whether the simulated board knows the signal (docs/board.md): parts joined by a + that a letter
# follows (a + inside 1e+3 is followed by a digit), each dc:MV, noise:MV (MV >= 0),
# sine:AMP:FREQ, ramp, ramp:PERIOD or step:LOW:HIGH:HOLD (PERIOD and HOLD above 0).
signal_ok() {
    local n='[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?'
    local rest=$1 part last
    while :; do
        [[ $rest =~ ^(dc:$n|noise:$n|sine:$n:$n|ramp|ramp:$n|step:$n:$n:$n)(\+([a-z].*))?$ ]] || return 1
        part=${BASH_REMATCH[1]}
        rest=${BASH_REMATCH[${#BASH_REMATCH[@]} - 1]}
        last=${part##*:}
        case "$part" in
            noise:-*) return 1 ;;
            ramp:*|step:*) awk -v v="$last" 'BEGIN { exit !(v + 0 > 0) }' || return 1 ;;
        esac
        [ -n "$rest" ] || return 0
    done
}

seconds=""
signal="sine:25:0.25"
unplug=""
wine=0
# --help and --version answer wherever they stand, also after a wrong option.
for arg in "$@"; do
    case "$arg" in
        --help|-h) usage; exit 0 ;;
        --version)
            sed -n 's/^project(Pirax VERSION \([0-9.]*\).*/run.sh of Pirax \1/p' CMakeLists.txt
            exit 0 ;;
    esac
done
while [ $# -gt 0 ]; do
    case "$1" in
        --wine) wine=1; shift ;;
        --seconds) [ $# -ge 2 ] || die "--seconds needs a number"; seconds=$2; shift 2 ;;
        --seconds=*) seconds=${1#*=}; shift ;;
        --signal) [ $# -ge 2 ] || die "--signal needs a value"; signal=$2; shift 2 ;;
        --signal=*) signal=${1#*=}; shift ;;
        --no-view) export PIRAX_NO_VIEW=1; shift ;;
        --unplug) [ $# -ge 2 ] || die "--unplug needs AT:FOR"; unplug=$2; shift 2 ;;
        --unplug=*) unplug=${1#*=}; shift ;;
        *) die "unknown option '$1' (see ./run.sh --help)" ;;
    esac
done
if [ -n "$seconds" ] && ! [[ "$seconds" =~ ^[0-9]+$ && "$seconds" -gt 0 ]]; then
    die "--seconds wants a whole number of seconds above 0, not '$seconds'"
fi
signal_ok "$signal" || die "--signal '$signal' is not a signal the simulated board knows: dc:MV, \
sine:AMP_MV:FREQ_HZ, ramp[:PERIOD_S], noise:MV, step:LOW_MV:HIGH_MV:HOLD_S, or a sum joined by +"
if [ -n "$unplug" ]; then
    if ! { [[ "$unplug" =~ ^([0-9]+):([0-9]+)$ ]] && [ "${BASH_REMATCH[2]}" -gt 0 ]; }; then
        die "--unplug wants AT:FOR in whole seconds, FOR above 0 (such as 8:5), not '$unplug'"
    fi
    unplug_at=${BASH_REMATCH[1]}
    unplug_for=${BASH_REMATCH[2]}
    [ -n "$seconds" ] || die "--unplug needs --seconds N"
    [ $((unplug_at + unplug_for)) -lt "$seconds" ] \
        || die "--unplug $unplug: the board must be back before the end of the $seconds s"
fi
if [ "$wine" -eq 1 ]; then
    [ -z "$unplug" ] || die "--unplug is for the Linux demo, not with --wine"
    exec tools/wine-demo.sh "$seconds" "$signal"
fi
has_display=0
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && has_display=1
if [ "$has_display" -eq 0 ] && [ -z "$seconds" ]; then
    die "no display (DISPLAY and WAYLAND_DISPLAY unset): give --seconds N to run offscreen"
fi
source tools/deps.sh
pirax_install_deps
if [ -n "${PIRAX_BUILD_DIR:-}" ]; then
    # A build folder of someone else's (test.sh's, a test's): its programs as they are.
    build=$(cd "$PIRAX_BUILD_DIR" 2>/dev/null && pwd) || die "PIRAX_BUILD_DIR $PIRAX_BUILD_DIR is no folder"
    for p in Pirax pirax-host pirax-boardsim; do
        [ -x "$build/bin/$p" ] || die "$build/bin/$p is missing (build that folder first)"
    done
    echo "== using the programs in $build/bin"
else
    build=$top/build
    mkdir -p build
    echo "== building (build/)"
    pirax_build linux >build/run-build.log 2>&1 \
        || { tail -30 build/run-build.log; die "the build failed (log: build/run-build.log)"; }
fi

# The demo needs the block Qdxmem to itself, as the driver finds it: pirax-host info tells
# whether a driver or a host of this user holds it now, or whether it is not this user's own.
info_rc=0
info=$("$build/bin/pirax-host" info 2>&1) || info_rc=$?
if [ "$info_rc" -eq 0 ]; then
    drivers=$(sed -n 's/^drivers *//p' <<<"$info")
    case $drivers in
        "0 now") die "a host is still attached to the shared block Qdxmem, with no driver; end it first" ;;
        *) die "another Pirax is already using the shared block Qdxmem (drivers: ${drivers:-unknown}); stop it first" ;;
    esac
fi
case $info in
    *"refused the shared block"*)
        die "${info#pirax-host: }: the demo cannot use it; its owner (or root) removes /dev/shm/Qdxmem and /dev/shm/QdxMtx" ;;
esac

demo=$build/demo
out=$demo/out
mkdir -p "$out"
for p in Pirax pirax-host pirax-boardsim; do cp -f "$build/bin/$p" "$demo/$p"; done
cat >"$demo/Pirax.Ini" <<'INI'
; Demo settings, written by run.sh; your own Pirax.Ini beside build/bin/Pirax is never touched.
[Pirax]
COM=9
Zakres=1
VRef=EXT
StartExe=1
ExeName=pirax-host
FilterM=5
FilterS=5
[Ustawienia]
Enabled=1
Reconnect=1
[Time]
Data=20
INI

# Qt's words about the session that a demo cannot help: no runtime folder of the user's (a
# private one then) and the offscreen platform's missing window hints.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/pirax-run-xdg.XXXXXX")
    export XDG_RUNTIME_DIR
    own_xdg=$XDG_RUNTIME_DIR
fi
# The recorder's own lines about its files are said once more at the end, with the counts.
noise='This plugin does not support propagateSizeHints\(\)|(CSV|plot): .*'

pids=()
filters=()
cleanup() {
    for pid in "${pids[@]}"; do
        # Ctrl-C reached the driver itself: a second signal would cut its stop (the goodbye) short.
        [ -n "${interrupted:-}" ] && [ "$pid" = "${driver:-}" ] && continue
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    # The output filters end with the last writer; one that has not by now is stopped.
    for pid in "${filters[@]}"; do kill "$pid" 2>/dev/null || true; done
    [ -z "${own_xdg:-}" ] || rm -rf "$own_xdg"
    [ -z "${logs:-}" ] || rm -rf "$logs"
}
trap cleanup EXIT
trap 'interrupted=1; exit 130' INT
trap 'exit 130' TERM

# The board: a real one when configured, else the simulator on a pseudo-terminal.
if [ -n "${PIRAX_COM9:-}" ] || [ -e /dev/ttyS8 ]; then
    dev=${PIRAX_COM9:-/dev/ttyS8}
    [ -z "$unplug" ] || die "--unplug pulls the simulated board's plug; unplug a real one yourself"
    if ! { [ -r "$dev" ] && [ -w "$dev" ]; }; then
        die "cannot open the board's port $dev (is your user in the dialout group?)"
    fi
    stty -F "$dev" >/dev/null 2>&1 || die "cannot open the board's port $dev: not a working serial port"
    export PIRAX_COM9=$dev
    echo "== board: $dev"
else
    link=$demo/board
    rm -f "$link"
    start_board() {
        # --prompt-ahead: the driver's start takes about 1 s instead of 5.
        "$demo/pirax-boardsim" --link "$link" --rate 50 --signal "$signal" --prompt-ahead \
            >>"$demo/boardsim.log" 2>&1 &
        board=$!
        pids+=("$board")
        for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
        [ -e "$link" ] || die "the simulated board did not start (see $demo/boardsim.log)"
    }
    : >"$demo/boardsim.log"
    start_board
    export PIRAX_COM9=$link
    echo "== board: simulated (pirax-boardsim, signal $signal) on $link"
fi

[ "$has_display" -eq 0 ] && export QT_QPA_PLATFORM=offscreen
start_mark=$out/.started
touch "$start_mark"
echo "== running Pirax${seconds:+ for $seconds s}; it launches the recorder pirax-host"
logs=$(mktemp -d "${TMPDIR:-/tmp}/pirax-run-logs.XXXXXX")
mkfifo "$logs/out" "$logs/err"
# Ctrl-C is the driver's to answer: its last words must still find a reader.
(trap '' INT; exec grep --line-buffered -v -x -E "$noise" <"$logs/out") &
filters=("$!")
(trap '' INT; exec grep --line-buffered -v -x -E "$noise" <"$logs/err" >&2) &
filters+=("$!")
(cd "$out" && PATH="$demo:$PATH" exec "$demo/Pirax" >"$logs/out" 2>"$logs/err") &
driver=$!
pids+=("$driver")
if [ -n "$seconds" ]; then
    # The board's initialisation takes a few seconds; the time counts from the recorder's start.
    for _ in $(seq 600); do
        kill -0 "$driver" 2>/dev/null || break
        [ -n "$(find "$out" -maxdepth 1 -name '*.csv' -newer "$start_mark" | head -1)" ] && break
        sleep 0.1
    done
    for ((s = 0; s < seconds; s++)); do
        kill -0 "$driver" 2>/dev/null || break
        if [ -n "$unplug" ] && [ "$s" -eq "$unplug_at" ]; then
            echo "== ${s} s: the simulated board's plug is pulled for $unplug_for s"
            kill -TERM "$board" 2>/dev/null || true
            wait "$board" 2>/dev/null || true
        fi
        if [ -n "$unplug" ] && [ "$s" -eq $((unplug_at + unplug_for)) ]; then
            echo "== ${s} s: a board is plugged in again"
            start_board
        fi
        sleep 1
    done
    kill -TERM "$driver" 2>/dev/null || true
fi
rc=0
wait "$driver" || rc=$?
[ "$rc" -eq 0 ] || die "Pirax ended with exit code $rc"

# The recorder notices that the driver is gone, writes its plot and ends.
recorder_running() {
    local pid
    for pid in $(pgrep -x pirax-host 2>/dev/null); do
        [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$demo/pirax-host" ] && return 0
    done
    return 1
}
for _ in $(seq 100); do recorder_running || break; sleep 0.1; done
# Their output is through once the recorder has closed it too.
for pid in "${filters[@]}"; do wait "$pid" 2>/dev/null || true; done
csv=$(find "$out" -maxdepth 1 -name '*.csv' -newer "$start_mark" | sort | tail -1)
[ -n "$csv" ] || die "the recorder wrote no CSV into $out"
png=${csv%.csv}.png
read -r count span rate repeats held_values held < <(awk -f tools/csv-summary.awk "$csv")
echo "== done: the driver has ended, and the recorder with it"
echo "CSV:     $csv"
if [ -f "$png" ]; then echo "plot:    $png"; else echo "plot:    none was written (see the recorder's messages above)"; fi
echo "values:  $count over $span s"
echo "rate:    $rate values/s"
echo "repeats: $repeats (flag repeat: equal to the value before, a second copy of the slot rule)"
echo "held:    $held_values (flag held: the reading held, $held s in all)"
