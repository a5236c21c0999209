#!/usr/bin/env bash
# Builds qelc and compiles one variant of the bundled example master program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target qelc
exec examples/compile-example.sh build/cli/qelc
