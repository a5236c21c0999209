#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_WERROR=ON
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"

# The reliability checks: the suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# the concurrent-sessions test under ThreadSanitizer, a compile under valgrind, and a
# minute of every fuzz target. QEL_CI_EXTRA=0 skips them for a quick local run.
if [ "${QEL_CI_EXTRA:-1}" != 0 ]; then
  scripts/ci-extra.sh
fi
