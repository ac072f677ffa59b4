#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, runs every test, then builds and
# runs the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, then builds
# for Windows (mingw-w64) and runs those tests under Wine.
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh
pirax_install_deps

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

echo "== build"
pirax_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== tests"
ctest --test-dir build --output-on-failure -j "$(nproc)"

echo "== build with AddressSanitizer and UndefinedBehaviorSanitizer"
pirax_build build-asan -DCMAKE_BUILD_TYPE=Debug -DPIRAX_SANITIZE=ON
echo "== unit tests under the sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan -L unit --output-on-failure -j "$(nproc)"

echo "== short fuzzing runs"
tools/fuzz.sh "${PIRAX_FUZZ_SECONDS:-10}"

echo "== Windows: cross build with mingw-w64, tests under Wine"
win_start=$SECONDS
cmake --preset windows -DPIRAX_WERROR=ON >/dev/null
cmake --build --preset windows -j "$(nproc)"
# What a Windows user downloads: build-win/Pirax-<version>-win64.zip.
cmake --build --preset windows --target package
ctest --preset windows -j "$(nproc)"
echo "== Windows part took $((SECONDS - win_start)) s"
