#!/usr/bin/env bash
# The live view's cost: pirax-host's view window (10 s shown, 1600 x 1000) with its real taking
# loop, on a block that a feeder process fills at 10, 250 and 1000 values a second, on a private
# Xvfb display (or Qt's offscreen platform with PIRAX_VIEW_OFFSCREEN=1). Prints per rate, as
# medians over the rounds:
#   frames/s   paints of the plot per second (the view asks for about 30)
#   CPU/frame  CPU time of the whole process (GUI thread and taking thread) per paint
#   CPU        the process's share of one core; GUI its GUI thread's share
#
#   bench/view.sh [SECONDS] [ROUNDS]    (defaults 10 s per rate and round, 3 rounds)
#
# PIRAX_VIEW_BEFORE=COMMIT measures the view of that commit as well, side by side: the same
# benchmark built from that commit's sources (in build-bench-before/COMMIT), each round running
# both one after the other at each rate. PIRAX_JOBS: build jobs (default all processors).
set -euo pipefail
secs=${1:-10}
rounds=${2:-3}
[[ $secs =~ ^[1-9][0-9]*$ && $rounds =~ ^[1-9][0-9]*$ ]] \
    || { echo "view: SECONDS and ROUNDS are whole numbers above 0" >&2; exit 1; }
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
source tools/deps.sh
pirax_install_deps
bench_name=view
source bench/common.sh

jobs=${PIRAX_JOBS:-$(nproc)}
echo "== building the view benchmark (the bench preset, build-bench/)" >&2
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs" --target pirax-view-bench >/dev/null
builds=("after=$here/build-bench/bin/pirax-view-bench")

if [ -n "${PIRAX_VIEW_BEFORE:-}" ]; then
    commit=$(git rev-parse --short "$PIRAX_VIEW_BEFORE")
    old=$here/build-bench-before/$commit
    if [ ! -x "$old/bld/bin/pirax-view-bench" ]; then
        echo "== building the view benchmark against $commit ($old)" >&2
        rm -rf "$old/src"
        mkdir -p "$old/src"
        git archive "$commit" | tar -x -C "$old/src"
        cp bench/view_bench.cpp "$old/src/bench/"
        grep -q pirax-view-bench "$old/src/bench/CMakeLists.txt" || cat >>"$old/src/bench/CMakeLists.txt" <<'EOF'
if(TARGET pirax_host_view)
  add_executable(pirax-view-bench view_bench.cpp)
  target_link_libraries(pirax-view-bench PRIVATE pirax_host_view)
endif()
EOF
        # The bench preset's settings; an older tree may not have the preset.
        cmake -S "$old/src" -B "$old/bld" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIRAX_BENCH=ON \
            -DPIRAX_TESTS=OFF >/dev/null
        cmake --build "$old/bld" -j "$jobs" --target pirax-view-bench >/dev/null
    fi
    builds=("before=$old/bld/bin/pirax-view-bench" "${builds[@]}")
fi

display="offscreen"
if [ -z "${PIRAX_VIEW_OFFSCREEN:-}" ]; then
    command -v Xvfb >/dev/null || { echo "view: Xvfb is missing (apt-get install xvfb)" >&2; exit 1; }
    Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    pids+=($!)
    wait_until "[ -s '$work/display' ]" 10 || { echo "view: Xvfb did not start" >&2; exit 1; }
    DISPLAY=":$(cat "$work/display")"
    export DISPLAY
    export QT_QPA_PLATFORM=xcb
    display="Xvfb $DISPLAY"
else
    export QT_QPA_PLATFORM=offscreen
fi

rates=(10 250 1000)
for ((r = 1; r <= rounds; r++)); do
    for rate in "${rates[@]}"; do
        for b in "${builds[@]}"; do
            name=${b%%=*}
            "${b#*=}" "$rate" "$secs" 3 10 2>>"$work/bench.err" | sed -n "s/^view-bench /$name /p" \
                >>"$work/results"
        done
    done
done

echo "view: pirax-host view, 10 s shown, 1600 x 1000 on $display; $rounds rounds of $secs s per rate (medians)"
printf '%8s  %-7s %9s %11s %8s %8s\n' rate build frames/s CPU/frame CPU GUI
for rate in "${rates[@]}"; do
    for b in "${builds[@]}"; do
        name=${b%%=*}
        awk -v name="$name" -v rate="$rate" '
            function val(k,   i, kv) { for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == k) return kv[2] } }
            function median(a, n,   i, j, t) {
                for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
                return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
            }
            $1 == name && val("rate") == rate {
                n++; s = val("seconds"); f = val("frames")
                fps[n] = f / s; per[n] = f ? 1000 * val("cpu") / f : 0
                cpu[n] = 100 * val("cpu") / s; gui[n] = 100 * val("gui") / s
            }
            END {
                if (!n) { printf "%6d/s  %-7s %9s\n", rate, name, "no result"; exit }
                printf "%6d/s  %-7s %9.1f %8.2f ms %6.1f %% %6.1f %%\n", rate, name,
                       median(fps, n), median(per, n), median(cpu, n), median(gui, n)
            }' "$work/results"
    done
done
if grep -qv "pirax-host: \|^CSV: \|QStandardPaths" "$work/bench.err" 2>/dev/null; then
    echo "view: messages of the runs:" >&2
    grep -v "pirax-host: \|^CSV: \|QStandardPaths" "$work/bench.err" | sort | uniq -c | head -5 >&2
fi
