#!/usr/bin/env bash
# The Windows live view's cost under Wine: pirax-host.exe's Win32 view window (10 s shown,
# 1600 x 1000) with its real taking loop and GDI drawing, on a block that a feeder thread fills
# at 10, 250 and 1000 values a second, on a private Xvfb of 1920 x 1200 and a Wine prefix of its
# own (build-win/wine-bench). Prints per rate, as medians over the rounds:
#   frames/s   paints of the plot per second (the view asks for about 30)
#   CPU/frame  CPU time of the process without the feeder (GUI and taking thread) per paint
#   CPU        that process's share of one core; GUI its GUI thread's share
#   X, server  the shares of the X server and of the wineserver meanwhile: under Wine a window's
#              pixels and messages pass through both (on Windows, the desktop's compositor)
#
#   bench/view_win32.sh [SECONDS] [ROUNDS]    (defaults 10 s per rate and round, 3 rounds)
set -euo pipefail
secs=${1:-10}
rounds=${2:-3}
[[ $secs =~ ^[1-9][0-9]*$ && $rounds =~ ^[1-9][0-9]*$ ]] \
    || { echo "view_win32: SECONDS and ROUNDS are whole numbers above 0" >&2; exit 1; }
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
source tools/deps.sh
pirax_install_deps
bench_name=view-win32
source bench/common.sh

echo "== building the Windows view benchmark (build-win/)" >&2
cmake --preset windows >/dev/null
cmake --build --preset windows --target pirax-view-bench-win32 >/dev/null
exe=$here/build-win/bin/pirax-view-bench-win32.exe

setsid Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1200x24 3>"$work/display" \
    </dev/null >/dev/null 2>&1 &
xvfb=$!
pids+=("$xvfb")
wait_until "[ -s '$work/display' ]" 10 || { echo "view_win32: Xvfb did not start" >&2; exit 1; }
PIRAX_WINE_DISPLAY=":$(cat "$work/display")"
export PIRAX_WINE_DIR=$here/build-win/wine-bench PIRAX_WINE_DISPLAY
wine_run=$here/cmake/wine-run.sh
stop_wine() { "$wine_run" --stop || true; cleanup; }
trap stop_wine EXIT
echo "== the Wine prefix and its wineserver ($PIRAX_WINE_DIR)" >&2
"$wine_run" --start
wineserver_pid=$(cat "$PIRAX_WINE_DIR/wineserver.pid")
hz=$(getconf CLK_TCK)
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

rates=(10 250 1000)
for ((r = 1; r <= rounds; r++)); do
    for rate in "${rates[@]}"; do
        while IFS= read -r line; do
            line=${line%$'\r'}
            case $line in
                "view-bench-win32 measuring")
                    x0=$(ticks "$xvfb")
                    w0=$(ticks "$wineserver_pid")
                    ;;
                view-bench-win32\ rate=*)
                    x1=$(ticks "$xvfb")
                    w1=$(ticks "$wineserver_pid")
                    echo "$line x=$(awk -v t=$((x1 - x0)) -v hz="$hz" 'BEGIN { print t / hz }')" \
                        "server=$(awk -v t=$((w1 - w0)) -v hz="$hz" 'BEGIN { print t / hz }')" \
                        >>"$work/results"
                    ;;
            esac
        done < <("$wine_run" "$exe" "$rate" "$secs" 3 10 2>>"$work/bench.err")
    done
done

echo "view_win32: pirax-host.exe's view, 10 s shown, 1600 x 1000 under Wine on Xvfb $PIRAX_WINE_DISPLAY; $rounds rounds of $secs s per rate (medians)"
printf '%8s %9s %11s %8s %8s %8s %8s\n' rate frames/s CPU/frame CPU GUI X server
for rate in "${rates[@]}"; do
    awk -v rate="$rate" '
        function val(k,   i, kv) { for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == k) return kv[2] } }
        function median(a, n,   i, j, t) {
            for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
            return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        }
        val("rate") == rate {
            n++; s = val("seconds"); f = val("frames")
            fps[n] = f / s; per[n] = f ? 1000 * val("cpu") / f : 0
            cpu[n] = 100 * val("cpu") / s; gui[n] = 100 * val("gui") / s
            x[n] = 100 * val("x") / s; srv[n] = 100 * val("server") / s
        }
        END {
            if (!n) { printf "%6d/s %9s\n", rate, "no result"; exit }
            printf "%6d/s %9.1f %8.2f ms %6.1f %% %6.1f %% %6.1f %% %6.1f %%\n", rate,
                   median(fps, n), median(per, n), median(cpu, n), median(gui, n), median(x, n),
                   median(srv, n)
        }' "$work/results"
done
if grep -qv "pirax-host: \|^CSV: " "$work/bench.err" 2>/dev/null; then
    echo "view_win32: messages of the runs:" >&2
    grep -v "pirax-host: \|^CSV: " "$work/bench.err" | sort | uniq -c | head -5 >&2
fi
