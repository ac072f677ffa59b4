#!/usr/bin/env bash
# CI's run (.ci/run) and the check before a push. Installs what is missing, then runs the stages
# side by side (each has a build folder of its own and shares nothing with the others), each one
# a CMake workflow preset (CMakePresets.json) or a script that anyone can run alone:
#   lint        tools/lint.sh: formatting (clang-format) and the shell scripts (shellcheck)
#   ci-linux    build/ with warnings as errors, every test (unit, integration, window); then
#               tools/package-check.sh: the Linux .deb made from that build and checked
#   ci-asan     build-asan/: the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer
#   ci-tsan     build-tsan/: the unit tests and a few whole-program runs under ThreadSanitizer
#   ci-fuzz     build-fuzz/: the fuzz targets over their corpus, then tools/fuzz.sh fuzzes each
#   ci-windows  build-win/: mingw-w64 cross build, its package (Pirax-<version>-win64.zip), its
#               tests under Wine
# Each stage's output goes to test-logs/<stage>.log; the summary at the end gives each stage's
# result, wall time and its tests' line, and the tail of the first stage (in this order) that
# failed. The exit code is non-zero when any stage failed.
#   ./test.sh                 every stage
#   ./test.sh ci-linux lint   only these
# CMAKE_BUILD_PARALLEL_LEVEL sets each build's parallelism (default: all CPUs); PIRAX_TEST_SLOTS
# the test cases at a time of each stage (default: the CPUs, see tests/CMakeLists.txt);
# PIRAX_FUZZ_SECONDS the time per fuzz target (10); PIRAX_TEST_LOGS the logs' folder.
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh
pirax_install_deps

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

# One function per stage, named stage_<name with _ for ->. A new stage: its function here and its
# name in the list below.
stage_lint() { tools/lint.sh; }
# The package is made from the Linux stage's build, so it is checked in that stage.
stage_ci_linux() { cmake --workflow --preset ci-linux && tools/package-check.sh build; }
stage_ci_asan() { cmake --workflow --preset ci-asan; }
stage_ci_tsan() { cmake --workflow --preset ci-tsan; }
stage_ci_fuzz() { cmake --workflow --preset ci-fuzz && tools/fuzz.sh "${PIRAX_FUZZ_SECONDS:-10}"; }
stage_ci_windows() { cmake --workflow --preset ci-windows; }

all_stages=(lint ci-linux ci-asan ci-tsan ci-fuzz ci-windows)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${all_stages[@]}")
for s in "${stages[@]}"; do
    declare -F "stage_${s//-/_}" >/dev/null || { echo "test.sh: no stage $s (stages: ${all_stages[*]})" >&2; exit 2; }
done

logs=${PIRAX_TEST_LOGS:-test-logs}
mkdir -p "$logs"
declare -A pid
start=$SECONDS
for s in "${stages[@]}"; do
    rm -f "$logs/$s.log" "$logs/$s.result"
    # The subshell writes its exit code and wall time when it ends, so that the summary has them
    # whatever order the stages end in.
    (
        set +e
        t0=$SECONDS
        (set -e; "stage_${s//-/_}") >"$logs/$s.log" 2>&1
        rc=$?
        echo "$rc $((SECONDS - t0))" >"$logs/$s.result"
    ) &
    pid[$s]=$!
    echo "== $s started (log: $logs/$s.log)"
done

for s in "${stages[@]}"; do
    wait "${pid[$s]}" || true
    read -r rc secs <"$logs/$s.result"
    echo "== $s ended: $([ "$rc" -eq 0 ] && echo passed || echo "FAILED (exit $rc)") after $secs s"
done

echo
echo "== summary (wall $((SECONDS - start)) s)"
failed=()
for s in "${stages[@]}"; do
    read -r rc secs <"$logs/$s.result"
    # A test stage's own summary: the share of tests passed, CTest's wall time and the sum of
    # its tests' times.
    tests=$(grep -hE '^[0-9]+% tests passed|^Total Test time' "$logs/$s.log" | tr '\n' ' ' || true)
    summed=$(grep -oE '(Passed|Failed|Timeout|Exception: [A-Za-z]+) +[0-9.]+ sec' "$logs/$s.log" |
        awk '{ s += $(NF - 1) } END { if (NR) printf "tests summed %.0f s", s }' || true)
    tests="$tests$summed"
    printf '%-11s %-7s %5s s  %s\n' "$s" "$([ "$rc" -eq 0 ] && echo ok || echo FAILED)" "$secs" "$tests"
    [ "$rc" -eq 0 ] || failed+=("$s")
done
if [ ${#failed[@]} -gt 0 ]; then
    first=${failed[0]}
    echo
    echo "== the end of $first's log ($logs/$first.log)"
    tail -n 60 "$logs/$first.log"
    echo
    echo "test.sh: FAILED: ${failed[*]}"
    exit 1
fi
echo "test.sh: every stage passed"
