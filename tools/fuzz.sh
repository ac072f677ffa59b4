#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang, every library instrumented) and runs each for
# a bounded time on its corpus.
#   tools/fuzz.sh [SECONDS]      (default 10 s per target; test.sh uses the default)
# New inputs go to build-fuzz/corpus/<target>; the committed seeds in fuzz/corpus/ are read only.
# A crash leaves its input in build-fuzz/crash-<target>-*: keep it under fuzz/corpus/<target>/ once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
source tools/deps.sh
pirax_install_deps
pirax_build fuzz >/dev/null
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in settings device exchange; do
    work=build-fuzz/corpus/$target
    mkdir -p "$work"
    echo "== fuzz $target for ${seconds}s"
    build-fuzz/bin/fuzz_$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="build-fuzz/crash-$target-" \
        "$work" "fuzz/corpus/$target" 2>build-fuzz/fuzz-$target.log \
        || { tail -40 build-fuzz/fuzz-$target.log; echo "fuzz $target: FAILED"; exit 1; }
    grep -E '^stat::number_of_executed_units' build-fuzz/fuzz-$target.log || true
done
echo "fuzz: no crash, leak or out-of-bounds access found"
