#!/usr/bin/env bash
# Installs what is missing, builds, and starts the driver.
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh
pirax_install_deps
pirax_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec build/bin/Pirax "$@"
