#!/usr/bin/env bash
# Runs every libFuzzer target (or the ones named) for a number of seconds each.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]      default 60 seconds, every target
#
# Environment:
#   QEL_FUZZ_BUILD  the fuzz build directory (default build-fuzz); configured and
#                   built with clang when it does not hold the targets yet
#   QEL_FUZZ_JOBS   how many targets run at once (default: the number of cores)
#   QEL_FUZZ_SEEDS  further directories of master programs to seed with (optional)
#
# The corpus of each target grows in $QEL_FUZZ_BUILD/corpus/<target> from run to
# run; crashes, leaks and slow inputs land in $QEL_FUZZ_BUILD/artifacts, the output of
# each target in $QEL_FUZZ_BUILD/fuzz-logs. Exit status 1 when any target found
# something, else 0.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-60}
shift || true
build=${QEL_FUZZ_BUILD:-build-fuzz}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
jobs=${QEL_FUZZ_JOBS:-$(nproc)}
all_targets=(fuzz_master fuzz_structured fuzz_connection fuzz_featurecodes fuzz_sanitize fuzz_csv fuzz_wellformed fuzz_check
  fuzz_outputs)
targets=("$@")

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz.sh: clang++ is not installed; nothing to fuzz" >&2
  exit 0
fi

if [ ! -x "$build/fuzz/fuzz_master" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_FUZZ=ON \
    -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCH=OFF -DQEL_BUILD_CLI=OFF >/dev/null
fi
cmake --build "$build" --target qel_fuzz_all -j "$(nproc)" >/dev/null

if [ ${#targets[@]} -eq 0 ]; then
  for t in "${all_targets[@]}"; do
    [ -x "$build/fuzz/$t" ] && targets+=("$t")
  done
fi

mkdir -p "$build/artifacts" "$build/fuzz-logs" "$build/seeds"

# Seeds of the whole-compile targets: every master program the tree holds, once as it
# is and with trailers that turn on options, variables, a floating pin, a strict
# compile and a variant.
seeds="$build/seeds/master"
rm -rf "$seeds"
mkdir -p "$seeds"
shopt -s nullglob
seed_files=(fuzz/seeds/*.qel tests/data/*.qel tests/data/*/*.qel examples/*.qel examples/*/*.qel)
for dir in ${QEL_FUZZ_SEEDS:-}; do seed_files+=("$dir"/*.qel); done
n=0
for f in "${seed_files[@]}"; do
  # Large programs make slow fuzz inputs; the generator's small ones are enough.
  [ "$(stat -c %s "$f")" -le 131072 ] || continue
  n=$((n + 1))
  cp "$f" "$seeds/seed$n.qel"
  { cat "$f"; printf '\n#QELFUZZ#\n2K\nas-\n$CTN=fuzz\n$PRT=1234\n$REV=B\nP1|W1|J1|B\n'; } >"$seeds/seed$n-trailer.qel"
  { cat "$f"; printf '\n#QELFUZZ#\n1WP\nf\n'; } >"$seeds/seed$n-strict.qel"
  # The check compiles one variant in memory when the flags say V.
  { cat "$f"; printf '\n#QELFUZZ#\n2VW\nas-\n$CTN=fuzz\n$IF6=x\nP1|W1|J1|B\n'; } >"$seeds/seed$n-variant.qel"
done
# Programs of the benchmark generator, when one has been built: every cell kind,
# phase groups, stations and a floating-pin table that re-points real wire ends.
generator=""
for g in build/bench/qel_generate build-*/bench/qel_generate; do
  if [ -x "$g" ]; then generator=$g; break; fi
done
if [ -n "$generator" ]; then
  work=$(mktemp -d)
  for s in 1 2 3; do
    options=$("$generator" -o "$work/gen.qel" --phases $((3 * s)) --connections-per-phase 6 --pins-per-fixture 16 \
      --spare-pins-per-fixture 4 --grouped-fraction 0.5 --phases-per-group 2 --floating-pins 2 --seed "$s" | sed -n 's/^options: //p')
    cp "$work/gen.qel" "$seeds/generated$s.qel"
    { cat "$work/gen.qel"; printf '\n#QELFUZZ#\n2K\n%s\n$PRT=P%s\n' "$options" "$s"; tr ',' '|' <"$work/gen.csv"; } \
      >"$seeds/generated$s-trailer.qel"
  done
  rm -rf "$work"
fi
shopt -u nullglob

run_one() {
  local target=$1
  local corpus="$build/corpus/$target"
  local args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1
    -artifact_prefix="$build/artifacts/$target-" "$corpus")
  mkdir -p "$corpus"
  case $target in
    fuzz_master | fuzz_check) args+=(-dict="$root/fuzz/master.dict" -max_len=131072 "$seeds") ;;
    fuzz_structured) args+=(-max_len=131072 "$seeds") ;;
    fuzz_outputs) args+=(-max_len=4096 "$root/fuzz/seeds/outputs") ;;
    fuzz_wellformed) args+=(-dict="$root/fuzz/wellformed.dict" -max_len=4096 "$root/fuzz/wellformed-seeds") ;;
    *) args+=(-max_len=4096) ;;
  esac
  "$build/fuzz/$target" "${args[@]}" >"$build/fuzz-logs/$target.log" 2>&1
}

pids=()
names=()
failed=0
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  run_one "$t" &
  pids+=($!)
  names+=("$t")
done
status=()
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then status+=(ok); else status+=(FOUND); failed=1; fi
done

printf '%-20s %8s %12s %10s %8s  %s\n' target seconds executions "exec/s" corpus result
for i in "${!names[@]}"; do
  t=${names[$i]}
  log="$build/fuzz-logs/$t.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  size=$(find "$build/corpus/$t" -type f | wc -l)
  printf '%-20s %8s %12s %10s %8s  %s\n' "$t" "${took:-?}" "${runs:-?}" "${rate:-?}" "$size" "${status[$i]}"
  if [ "${status[$i]}" != ok ]; then
    grep -E 'ERROR|invariant broken|SUMMARY|Test unit written' "$log" | head -20 | sed 's/^/    /' >&2
  fi
done
exit $failed
