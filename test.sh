#!/usr/bin/env bash
# CI's run (.ci/run) and the check before a push. Installs what is missing, then, each stage a
# CMake workflow preset (CMakePresets.json) that anyone can run alone:
#   lint        tools/lint.sh: formatting (clang-format) and the shell scripts (shellcheck)
#   ci-linux    build with warnings as errors, every test (unit, integration, window)
#   package     tools/package-check.sh: the Linux .deb made from that build and checked
#   ci-asan     the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer
#   ci-fuzz     the fuzz targets over their corpus, then tools/fuzz.sh fuzzes each for a while
#   ci-windows  mingw-w64 cross build, its package (build-win/Pirax-<version>-win64.zip), its
#               tests under Wine (the time it took is printed)
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL set the parallelism (default: all CPUs);
# PIRAX_FUZZ_SECONDS the time per fuzz target (10).
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh
pirax_install_deps

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

echo "== formatting and shell scripts"
tools/lint.sh

echo "== Linux: build with warnings as errors, every test"
cmake --workflow --preset ci-linux

echo "== Linux package: build/pirax_<version>_<arch>.deb, unpacked and run, its entries, lintian"
tools/package-check.sh build

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --workflow --preset ci-asan

echo "== fuzz targets: their corpus, then short fuzzing runs"
cmake --workflow --preset ci-fuzz
tools/fuzz.sh "${PIRAX_FUZZ_SECONDS:-10}"

echo "== Windows: cross build with mingw-w64, tests under Wine"
win_start=$SECONDS
cmake --workflow --preset ci-windows
echo "== Windows part took $((SECONDS - win_start)) s"
