#!/usr/bin/env bash
# Builds the bench preset (build-bench/) and runs every benchmark: the block operations beside the
# bare primitives, the filters, the scaling, then the pacing run of the driver against the
# simulated board (docs/benchmarks.md).
#   tools/bench.sh [PACING_SECONDS]   (default 20 s per period)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/deps.sh
pirax_install_deps
pirax_build bench >/dev/null
echo "== micro benchmarks (median of 5 repetitions)"
build-bench/bin/pirax-bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_min_time=0.2 2>/dev/null | grep -E '^(Benchmark|-|BM_.*_median)'
echo "== the pacing loop on Windows' timer, simulated (docs/benchmarks.md)"
build-bench/bin/pirax-windows-timer
if [ -x bench/pacing.sh ]; then
    echo "== pacing run"
    PIRAX_BIN=$(pwd)/build-bench/bin bench/pacing.sh "${1:-20}"
fi
