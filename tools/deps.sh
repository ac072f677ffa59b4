#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, when any is missing.
# Sourced by test.sh and run.sh.
pirax_packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgtest-dev libgmock-dev
                libbenchmark-dev clang libclang-rt-14-dev fonts-dejavu-core
                g++-mingw-w64-x86-64-posix googletest wine wine64 xvfb fonts-wine fonts-liberation)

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

# Configures and builds into $1 with warnings as errors; further arguments go to cmake.
pirax_build() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DPIRAX_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)"
}
