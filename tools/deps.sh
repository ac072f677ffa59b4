#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, when any is missing.
# Sourced by test.sh, run.sh and the scripts under tools/.
pirax_packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgtest-dev libgmock-dev
                libbenchmark-dev clang libclang-rt-14-dev fonts-dejavu-core locales
                g++-mingw-w64-x86-64-posix googletest wine wine64 xvfb fonts-wine fonts-liberation
                clang-format shellcheck dpkg-dev fakeroot file desktop-file-utils lintian
                xdg-user-dirs)

pirax_install_deps() {
    local missing=()
    for p in "${pirax_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# Builds and tests use every CPU unless the caller says otherwise (cmake --build and ctest read
# these, also inside cmake --workflow).
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

# Configures and builds the preset $1 (CMakePresets.json: cmake --list-presets).
pirax_build() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
}
