#!/usr/bin/env bash
# Builds qelc and compiles one variant of the bundled example master program. Installs
# only what that build needs: no test frameworks, no cross toolchain, no Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-example -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCH=OFF
cmake --build build-example -j "$(nproc)" --target qelc
exec examples/compile-example.sh build-example/cli/qelc
