#!/usr/bin/env bash
# The reliability checks beyond the plain test suite, each in its own build tree:
#   1. the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer,
#      with the records' views into the document checked on every read;
#   2. the concurrent-sessions test under ThreadSanitizer;
#   3. one end-to-end compile of the example harness under valgrind memcheck;
#   4. every libFuzzer target for a short time (clang; skipped without it).
#
#   scripts/ci-extra.sh [STEP...]     steps: asan tsan valgrind fuzz (default: all)
#
# Environment: QEL_CI_JOBS (parallel jobs, default: the number of cores),
# QEL_FUZZ_SECONDS (seconds per fuzz target, default 60). About 20 minutes on two
# cores. Exit status 1 when any step fails; every step runs regardless.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${QEL_CI_JOBS:-$(nproc)}
fuzz_seconds=${QEL_FUZZ_SECONDS:-60}
steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=(asan tsan valgrind fuzz)

scripts/setup.sh --test valgrind clang libclang-rt-14-dev

failed=()
step() {
  local name=$1
  shift
  local start=$SECONDS
  echo "==== $name"
  if "$@"; then
    echo "==== $name: passed in $((SECONDS - start)) s"
  else
    echo "==== $name: FAILED after $((SECONDS - start)) s"
    failed+=("$name")
  fi
}

asan() {
  # The timing checks of the resource-limit tests compare two runs of one build, so
  # they hold under the sanitizers too.
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_SANITIZE=ON -DQEL_CHECKED_VIEWS=ON -DQEL_BUILD_BENCH=OFF >/dev/null &&
    cmake --build build-asan -j "$jobs" >/dev/null &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir build-asan --output-on-failure -j "$jobs" -E wine_com
}

tsan() {
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_TSAN=ON -DQEL_BUILD_BENCH=OFF \
    -DQEL_BUILD_CLI=OFF >/dev/null &&
    cmake --build build-tsan -j "$jobs" --target test_compile test_document >/dev/null &&
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      build-tsan/tests/test_compile --gtest_filter='Concurrency.*' &&
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      build-tsan/tests/test_document --gtest_filter='DocumentAllocator.*'
}

valgrind_compile() {
  cmake -S . -B build-valgrind -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCH=OFF \
    >/dev/null &&
    cmake --build build-valgrind -j "$jobs" --target qelc >/dev/null || return 1
  local out
  out=$(mktemp -d)
  # The example's variant A: kits, variables, a part number, floating pins, options.
  valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
    --show-leak-kinds=definite,indirect,possible -q \
    build-valgrind/cli/qelc compile examples/harness.qel -o "$out/variant-a.zrf" \
    -f BASE -f LHD -f KIT-MIRROR -k KIT-MIRROR \
    --var '$CTN=4711' --var '$PRT=DH-200-013' --var '$REV=C' \
    --floating-pins examples/floating-pins.csv --options 'as-' --log-level warning --log "$out/variant-a.log" &&
    valgrind --error-exitcode=1 --leak-check=full -q build-valgrind/cli/qelc verify "$out/variant-a.zrf" >/dev/null
  local status=$?
  rm -rf "$out"
  return $status
}

fuzz() {
  if ! command -v clang++ >/dev/null 2>&1; then
    echo "clang++ is not installed: no fuzzing"
    return 0
  fi
  QEL_FUZZ_BUILD=build-fuzz QEL_FUZZ_JOBS="$jobs" scripts/fuzz.sh "$fuzz_seconds"
}

for s in "${steps[@]}"; do
  case $s in
    asan) step "AddressSanitizer and UndefinedBehaviorSanitizer: test suite" asan ;;
    tsan) step "ThreadSanitizer: concurrent sessions" tsan ;;
    valgrind) step "valgrind memcheck: end-to-end compile" valgrind_compile ;;
    fuzz) step "libFuzzer: ${fuzz_seconds} s per target" fuzz ;;
    *) echo "unknown step '$s' (asan tsan valgrind fuzz)" >&2; exit 2 ;;
  esac
done

if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "all reliability checks passed"
