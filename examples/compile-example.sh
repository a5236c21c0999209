#!/usr/bin/env bash
# Compiles variant A of the example door harness: the base tests, the left-hand
# speaker (matched by the catalogue's LH* code), the mirror kit, two variables, a
# part number and two floating pins. Usage: compile-example.sh PATH-TO-QELC
set -euo pipefail
qelc=${1:?usage: $0 PATH-TO-QELC}
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$here/out"

# --alt-fixture-names: the second floating pin names J1 by its reference X-101;
# --wire-separator -: wire names are cut at the last '-' (W5-1 is W5). The feature
# codes come from a file, one per line; a kit code missing from the master program
# would only warn (warnings are logged by default).
"$qelc" compile "$here/harness.qel" -o "$here/out/variant-a.zrf" \
  --features-file "$here/variant-a.features" -k KIT-MIRROR \
  --var '$CTN=4711' --var '$PRT=DH-200-013' --var '$REV=C' \
  --floating-pins "$here/floating-pins.csv" \
  --alt-fixture-names --wire-separator - \
  --log "$here/out/variant-a.log"
"$qelc" verify "$here/out/variant-a.zrf"
