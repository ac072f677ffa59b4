#!/usr/bin/env bash
# ./run.sh --wine: the Windows build's demo on this machine. Builds the Windows preset, then runs
# Pirax.exe under Wine on the simulated board (Wine's COM9 linked to pirax-boardsim's
# pseudo-terminal); the driver starts its recorder pirax-host.exe through ShellExecuteA, which
# writes a CSV into build-win/demo/out/. The window shows on the user's display, or on a private
# Xvfb without one. Wine runs through cmake/wine-run.sh, as the tests do, in a prefix of the
# demo's own (build-win/demo/wine/). Run from the top folder; options as run.sh passes them.
set -euo pipefail
top=$(pwd)
seconds=$1 signal=$2

die() { echo "run.sh: $*" >&2; exit 1; }

has_display=0
[ -n "${DISPLAY:-}" ] && has_display=1
if [ "$has_display" -eq 0 ] && [ -z "$seconds" ]; then
    die "no display (DISPLAY unset): give --seconds N to run on a private X server"
fi

source tools/deps.sh
pirax_install_deps
build=$top/build-win
mkdir -p "$build"
echo "== building the Windows programs (build-win/)"
{ cmake --preset windows && cmake --build --preset windows \
    --target Pirax pirax-host pirax_native_tools; } >"$build/run-build.log" 2>&1 \
    || { tail -30 "$build/run-build.log"; die "the build failed (log: build-win/run-build.log)"; }

demo=$build/demo
out=$demo/out
mkdir -p "$out"
cp -f "$build/bin/Pirax.exe" "$build/bin/pirax-host.exe" "$demo/"
# A Windows settings file: CR LF lines.
sed 's/$/\r/' >"$demo/Pirax.Ini" <<'INI'
; Demo settings, written by run.sh --wine.
[Pirax]
COM=9
Zakres=1
VRef=EXT
StartExe=1
ExeName=pirax-host.exe
FilterM=5
FilterS=5
[Ustawienia]
Enabled=1
[Time]
Data=20
INI

# A prefix of the demo's own, so its wineserver, its COM9 and its named objects are its own;
# the window on the user's display when there is one. The wineserver ends a few seconds after
# the last program, as Wine's own does (the end waits for that).
export PIRAX_WINE_DIR=$demo/wine PIRAX_WINE_LINGER=3
export WINEPREFIX=$PIRAX_WINE_DIR/prefix
if [ "$has_display" -eq 1 ]; then
    export PIRAX_WINE_DISPLAY=$DISPLAY
fi
wine_run=$top/cmake/wine-run.sh

pids=()
cleanup() {
    # Wine's processes of this prefix and its display first, then what the script started itself.
    "$wine_run" --stop >/dev/null 2>&1 || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ ! -e "$WINEPREFIX/.pirax-ready" ]; then
    echo "== making the Wine prefix (once): $WINEPREFIX"
    "$wine_run" --start || die "the Wine prefix could not be made"
fi
if [ "$has_display" -eq 0 ]; then
    echo "== no display: the window lives on a private X server (Xvfb)"
fi

# The simulated board, as COM9 of the prefix.
link=$WINEPREFIX/dosdevices/com9
rm -f "$link"
"$build/native/bin/pirax-boardsim" --link "$link" --rate 50 --signal "$signal" \
    >"$demo/boardsim.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -L "$link" ] && break; sleep 0.1; done
[ -L "$link" ] || die "the simulated board did not start (see $demo/boardsim.log)"
echo "== board: simulated (pirax-boardsim, signal $signal) as COM9 of the prefix"

start_mark=$out/.started
touch "$start_mark"
echo "== running Pirax.exe under Wine${seconds:+ for $seconds s}; it starts pirax-host.exe"
(cd "$out" && exec "$wine_run" "$demo/Pirax.exe" >"$demo/pirax.log" 2>&1) &
driver=$!
pids+=("$driver")
new_csv() { find "$out" -maxdepth 1 -name '*.csv' -newer "$start_mark" | sort | tail -1; }
if [ -n "$seconds" ]; then
    # Wine's start and the board's initialisation take a few seconds; the time counts from
    # the recorder's first file.
    for _ in $(seq 900); do
        kill -0 "$driver" 2>/dev/null || break
        [ -n "$(new_csv)" ] && break
        sleep 0.1
    done
    [ -n "$(new_csv)" ] || die "the recorder wrote no CSV into $out (see $demo/pirax.log)"
    for _ in $(seq "$seconds"); do kill -0 "$driver" 2>/dev/null || break; sleep 1; done
    # taskkill without /f asks the window to close (WM_CLOSE): the driver's normal way out.
    "$wine_run" taskkill /im Pirax.exe >/dev/null 2>&1 || true
fi
rc=0
wait "$driver" || rc=$?
[ "$rc" -eq 0 ] || die "Pirax.exe ended with exit code $rc"
# The recorder notices that the driver's block went away and ends; then the prefix's server.
timeout 30 wineserver -w >/dev/null 2>&1 || true

csv=$(new_csv)
[ -n "$csv" ] || die "the recorder wrote no CSV into $out"
read -r count span rate repeats held_values held < <(awk -f tools/csv-summary.awk "$csv")
png=${csv%.csv}.png
[ -s "$png" ] || die "the recorder drew no plot beside $csv"
echo "== done: Pirax.exe has ended, and pirax-host.exe with it"
echo "CSV:     $csv"
echo "plot:    $png"
echo "values:  $count over $span s"
echo "rate:    $rate values/s"
echo "repeats: $repeats (flag repeat: equal to the value before, a second copy of the slot rule)"
echo "held:    $held_values (flag held: the reading held, $held s in all)"
