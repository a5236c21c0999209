#!/usr/bin/env bash
# Compiles variant A of the example door harness: the base tests, the left-hand
# speaker (matched by the catalogue's LH* code), the mirror kit, two variables, a
# part number and two floating pins. Usage: compile-example.sh PATH-TO-QELC
set -euo pipefail
qelc=${1:?usage: $0 PATH-TO-QELC}
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$here/out"

# --options 'as-': favour the fixtures' reference names (the second floating pin
# names J1 by its reference X-101) and cut wire names at the last '-' (W5-1 is W5).
# A kit code missing from the master program would only warn.
"$qelc" compile "$here/harness.qel" -o "$here/out/variant-a.zrf" \
  -f BASE -f LHD -f KIT-MIRROR -k KIT-MIRROR \
  --var '$CTN=4711' --var '$PRT=DH-200-013' --var '$REV=C' \
  --floating-pins "$here/floating-pins.csv" \
  --options 'as-' \
  --log-level warning --log "$here/out/variant-a.log"
"$qelc" verify "$here/out/variant-a.zrf"
