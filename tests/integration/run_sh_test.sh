#!/usr/bin/env bash
# run.sh as a newcomer meets it, with the programs of the build folder PIRAX_BUILD_DIR (so it
# builds nothing): bad input gets one line on stderr, a non-zero exit and leaves nothing
# running; a short run without a display ends by itself with a CSV and a plot.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
: "${PIRAX_BUILD_DIR:?names the build folder whose programs run.sh uses}"
bin=$PIRAX_BUILD_DIR/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/pirax-run-sh-test.XXXXXX")
failures=0
own=()  # what this script starts itself

cleanup() {
    for pid in "${own[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "${own[@]}"; do wait "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Processes that carry the mark in their environment: whatever one run of run.sh started.
marked() {
    local p
    for p in /proc/[0-9]*; do
        { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qxF "$1" && echo "${p#/proc/}"
    done
}

# run NAME [VAR=VALUE...] -- [ARG...]: ./run.sh without a display and without a board
# configured, plus the given variables; its output in $work/NAME.out and .err, its exit code
# in rc. Afterwards nothing it started may be running.
run() {
    local name=$1 envs=() mark="PIRAX_RUN_SH_TEST=$$-$1"
    shift
    while [ "$1" != "--" ]; do
        envs+=("$1")
        shift
    done
    shift
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u PIRAX_COM9 "$mark" "${envs[@]}" \
        timeout -k 10 300 "$top/run.sh" "$@" >"$work/$name.out" 2>"$work/$name.err"
    rc=$?
    [ "$rc" -ne 124 ] || fail "$name: run.sh did not end within 300 s"
    local left=""
    for _ in $(seq 20); do  # a moment for processes that are on their way out
        left=$(marked "$mark")
        [ -z "$left" ] && break
        sleep 0.1
    done
    if [ -n "$left" ]; then
        fail "$name: left running: $(ps -o pid=,args= -p "$(echo "$left" | paste -sd,)")"
        echo "$left" | xargs kill -KILL 2>/dev/null
    fi
}

# bad NAME PATTERN [VAR=VALUE...] -- [ARG...]: the run fails with one line on stderr that
# starts with "run.sh: " and holds PATTERN.
bad() {
    local name=$1 pattern=$2
    shift 2
    run "$name" "$@"
    local err lines
    err=$(cat "$work/$name.err")
    lines=$(wc -l <"$work/$name.err")
    [ "$rc" -ne 0 ] || fail "$name: exit code 0"
    [ "$lines" -eq 1 ] || fail "$name: $lines lines on stderr, not one: $err"
    [[ "$err" == "run.sh: "*"$pattern"* ]] || fail "$name: stderr is not 'run.sh: ...$pattern...': $err"
    echo "$name: exit $rc: $err"
}

wait_for() {  # wait_for SECONDS COMMAND...: true once the command succeeds
    local limit=$(($1 * 10))
    shift
    for ((i = 0; i < limit; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

for p in Pirax pirax-host pirax-boardsim; do
    [ -x "$bin/$p" ] || { echo "FAIL: $bin/$p is missing" >&2; exit 1; }
done
# The demo uses the fixed names (the test holds their lock); drivers of other tests beside it
# run on blocks of their own, so only the block itself tells whether it is free.
unset PIRAX_NAMES0 PIRAX_NAMES1
if "$bin/pirax-host" info >/dev/null 2>&1; then
    echo "FAIL: a driver is using the block Qdxmem; this test needs instance 0 to itself" >&2
    exit 1
fi

# ---- --help and --version: on standard output, with 0, also after other options ----
for args in "--help" "--seconds 3 --help" "--bogus --help" "--version" "--signal dc:1 --version"; do
    # shellcheck disable=SC2086 # the words are the arguments
    run "answers-${args// /_}" -- $args
    [ "$rc" -eq 0 ] || fail "$args: exit code $rc"
    [ ! -s "$work/answers-${args// /_}.err" ] || fail "$args: stderr $(cat "$work/answers-${args// /_}.err")"
    case $args in
        *--help) grep -q '^Usage: ./run.sh' "$work/answers-${args// /_}.out" || fail "$args: no usage" ;;
        *) grep -qx 'run.sh of Pirax [0-9.]*' "$work/answers-${args// /_}.out" || fail "$args: no version" ;;
    esac
done

# ---- Bad input ----
bad unknown-option "unknown option '--bogus'" -- --bogus
bad seconds-without-number "--seconds needs a number" -- --seconds
for value in abc 0 -3 2.5; do
    bad "seconds-$value" "whole number of seconds above 0, not '$value'" -- --seconds "$value"
done
bad signal-without-value "--signal needs a value" -- --seconds 3 --signal
# A signal the simulator does not know is refused before anything is built or started.
for value in sinus:5 sine:5 ramp:0 dc:1+ noise:-2 "step:0:1:0"; do
    bad "signal-$value" "--signal '$value' is not a signal the simulated board knows" \
        -- --seconds 3 --signal "$value"
done
bad unplug-format "--unplug wants AT:FOR" -- --seconds 9 --unplug 4
bad unplug-zero "--unplug wants AT:FOR" -- --seconds 9 --unplug 4:0
bad unplug-too-late "must be back before the end" -- --seconds 9 --unplug 4:5
bad unplug-real-board "unplug a real one yourself" PIRAX_COM9=/dev/null -- --seconds 9 --unplug 2:3
bad no-display "no display" --
bad port-cannot-open "cannot open the board's port /nonexistent" PIRAX_COM9=/nonexistent -- --seconds 3

# A second copy: a Pirax of our own holds the block (its board absent; the window stays up).
mkdir -p "$work/other"
cp "$bin/Pirax" "$work/other/Pirax"
printf '[Pirax]\nStartExe=0\n' >"$work/other/Pirax.Ini"
QT_QPA_PLATFORM=offscreen PIRAX_COM9=/nonexistent/pirax-run-sh-test \
    "$work/other/Pirax" >"$work/other.out" 2>&1 &
other=$!
own+=("$other")
if wait_for 30 "$bin/pirax-host" info; then
    bad second-copy "already" -- --seconds 3
    kill -0 "$other" 2>/dev/null || fail "second-copy: the Pirax that ran first was stopped"
else
    fail "second-copy: our own Pirax did not come up: $(cat "$work/other.out")"
fi
kill -TERM "$other" 2>/dev/null
wait "$other" || fail "second-copy: our own Pirax ended with $? on SIGTERM"
own=()

# ---- A short good run ----
envs=()
if [ -e /dev/ttyS8 ]; then
    # A port 9 exists here, which run.sh would take for the board: give it a simulated one.
    "$bin/pirax-boardsim" --link "$work/board" --rate 50 --signal sine:25:0.25 >"$work/board.out" 2>&1 &
    own+=("$!")
    wait_for 10 test -e "$work/board" || fail "the simulated board did not start"
    envs+=("PIRAX_COM9=$work/board")
fi
# A program that only bears the name Pirax (another user's, or one of a namespace of its own,
# looks the same to pgrep) holds no block: it must not stop the demo.
mkdir -p "$work/namesake"
cp "$(command -v sleep)" "$work/namesake/Pirax"
"$work/namesake/Pirax" 300 &
own+=("$!")
# A sum of signals, as the simulator adds them: within the demo's 25 mV all the same.
run good "${envs[@]}" -- --seconds 3 --signal step:0:20:0.5+sine:5:0.25
out=$(cat "$work/good.out")
[ "$rc" -eq 0 ] || fail "good: exit code $rc: $(tail -5 "$work/good.err")"
# The summary at the end names the files (the recorder's own lines come before it).
csv=$(sed -n 's/^CSV: *//p' "$work/good.out" | tail -1)
png=$(sed -n 's/^plot: *//p' "$work/good.out" | tail -1)
grep -q '^values: *[0-9]* over ' <<<"$out" || fail "good: no summary: $out"
# One line per result, each file named once; the driver's end is the normal end; none of the
# toolkit's words about the session.
for label in CSV plot values rate repeats held; do
    [ "$(grep -c "^$label: " <<<"$out")" -eq 1 ] || fail "good: not one $label line: $out"
done
grep -q '^== done: the driver has ended' <<<"$out" || fail "good: no normal end: $out"
for noise in XDG_RUNTIME_DIR propagateSizeHints; do
    ! grep -q "$noise" "$work/good.out" "$work/good.err" || fail "good: the toolkit's $noise line"
done
if [ -f "$csv" ]; then
    # The demo's sine of 25 mV: many values, all within it, not all the same.
    awk -F, 'NR == 1 { ok = $0 ~ /^# pirax-host .* block Qdxmem instance 0 /; next }
             NR == 2 { ok = ok && $0 == "sample,time_s,value_mV,flag"; next }
             { n++; v = $3 + 0; if (v > 25.001 || v < -25.001) ok = 0; if (n == 1) lo = hi = v
               if (v < lo) lo = v; if (v > hi) hi = v }
             END { exit !(ok && n >= 50 && hi > lo) }' "$csv" \
        || fail "good: the CSV does not hold the demo signal: $(wc -l <"$csv") lines, $(head -3 "$csv")"
else
    fail "good: no CSV named: $out"
fi
if [ -f "$png" ]; then
    [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "good: $png is no PNG"
else
    fail "good: no plot named: $out"
fi
echo "good: exit $rc; $(grep '^values:' <<<"$out")"
rm -f "$csv" "$png"
for pid in "${own[@]}"; do kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
own=()

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "all run.sh checks passed"
