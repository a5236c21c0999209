#!/usr/bin/env bash
# Compares what two builds of qelc give for the same inputs, byte for byte: the
# compiled program, the log file at the default level and at the most verbose one,
# the status line, the exit code and the result code, for the bundled example, the
# whole-compile fixtures and generated masters of 1, 10, 34 and 100 MB.
#
# Usage: scripts/compare-outputs.sh [OPTIONS] [BASE [HEAD]]
#   BASE        a commit (default 609cd2d)
#   HEAD        a commit; without it the working tree as it is
# Options:
#   --case PATTERN  only the cases whose name matches this shell pattern (repeatable)
#   --list          list the cases and exit
#   --time          also time both builds on the 34 MB and 100 MB masters (median of 5
#                   alternating runs, peak resident memory) and count the instructions of
#                   a compile of the 1 MB master under callgrind
#   --runs N        runs of each build for --time (default 5)
#   --dir DIR       builds, inputs and results (default $QEL_COMPARE_DIR or
#                   ${TMPDIR:-/tmp}/qel-compare)
#   -j N            build jobs (default 4)
#
# Each build has its own directory under DIR (a commit is exported with git archive,
# the working tree is built where it is, into DIR). Both builds run every case in the
# same working directory with the same absolute input paths, so the paths that the
# program and the log name are the same. One line per case: "same" or "DIFFERS" with
# each differing item, its first differing byte and the differing line of each side.
# The standard error of each run (the command line's own messages around the log) is
# compared too but only noted, as its texts may change on purpose.
#
# Exit status: 0 every case the same, 1 a difference, 125 a build or an input could not
# be made (so `git bisect run` passes over a commit that does not build), 2 usage.
#
# To find the commit that made a difference, run a copy of this script from outside
# the repository on that one case, the working tree being the commit under test:
#   cp scripts/compare-outputs.sh /tmp/compare.sh
#   git bisect start HEAD 609cd2d
#   git bisect run /tmp/compare.sh --case example 609cd2d
set -uo pipefail

base=609cd2d
head=
patterns=()
list=0
timing=0
runs=5
jobs=4
dir=${QEL_COMPARE_DIR:-${TMPDIR:-/tmp}/qel-compare}

usage() { sed -n '2,/^set -uo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2; exit 2; }

positional=()
while [ $# -gt 0 ]; do
  case $1 in
    --case) [ $# -ge 2 ] || usage; patterns+=("$2"); shift 2 ;;
    --list) list=1; shift ;;
    --time) timing=1; shift ;;
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    --dir) [ $# -ge 2 ] || usage; dir=$2; shift 2 ;;
    -j) [ $# -ge 2 ] || usage; jobs=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "compare-outputs: unknown option $1" >&2; usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -le 2 ] || usage
[ ${#positional[@]} -ge 1 ] && base=${positional[0]}
[ ${#positional[@]} -ge 2 ] && head=${positional[1]}

repo=$(git rev-parse --show-toplevel 2>/dev/null) || { echo "compare-outputs: run it inside the repository" >&2; exit 2; }
mkdir -p "$dir" && dir=$(cd "$dir" && pwd)
log=$dir/compare.log   # build output
: >"$log"

fail_setup() { echo "compare-outputs: $*" >&2; exit 125; }

# ---- Builds ----

# Builds qelc (and the generator, for the base) of REV ("" for the working tree) and
# prints the build directory.
build() {
  local rev=$1 extra=$2 src out
  if [ -z "$rev" ]; then
    src=$repo
    out=$dir/worktree-$(printf '%s' "$repo" | md5sum | cut -c1-8)
  else
    local sha
    sha=$(git -C "$repo" rev-parse --verify --quiet "$rev^{commit}") || fail_setup "no commit $rev"
    out=$dir/${sha:0:12}
    src=$out/src
    if [ ! -f "$out/exported" ]; then
      rm -rf "$src" && mkdir -p "$src"
      git -C "$repo" archive "$sha" | tar -x -C "$src" || fail_setup "cannot export $rev"
      touch "$out/exported"
    fi
    # Every commit's tree sits at the same place relative to its build, so the
    # compiler cache serves the files that did not change from one commit to the next.
    export CCACHE_BASEDIR=$dir CCACHE_NOHASHDIR=true
  fi
  local bench=OFF targets=(qelc)
  if [ -n "$extra" ]; then bench=ON; targets+=("$extra"); fi
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  {
    cmake -S "$src" -B "$out/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_BUILD_TESTS=OFF \
      -DQEL_BUILD_BENCH=$bench -DQEL_BUILD_PYTHON=OFF "${launcher[@]}" &&
      cmake --build "$out/build" -j "$jobs" --target "${targets[@]}"
  } >>"$log" 2>&1 || fail_setup "the build of ${rev:-the working tree} failed (see $log)"
  unset CCACHE_BASEDIR CCACHE_NOHASHDIR
  echo "$out/build"
}

# ---- Inputs ----

inputs=$dir/inputs
fixtures=$inputs/fixtures   # the base commit's examples and test data, for both builds

declare -a case_names=() case_kinds=() case_masters=() case_args=()

# add_case NAME KIND MASTER [ARG]...: KIND is compile or batch (ARGs then are the
# variants file and batch's options).
add_case() {
  local name=$1 kind=$2 master=$3
  shift 3
  case_names+=("$name")
  case_kinds+=("$kind")
  case_masters+=("$master")
  local serialised
  serialised=$(printf '%q ' "$@")
  case_args+=("$serialised")
}

# The arguments of variant N of a generator's variants file, one per line: its codes,
# kits and variables as compile takes them, the master's own floating-pin table and
# the options. "N:unknown-fixture" names a missing fixture in the table's first row.
variant_args() {
  python3 - "$1" "$2" "$3" "$4" <<'EOF'
import json, sys
variants, number, stem, csv = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
number, _, edit = number.partition(":")
with open(variants, encoding="utf-8") as f:
    v = json.loads(f.read().splitlines()[int(number) - 1])
if edit == "unknown-fixture":
    # The table's first row names a fixture the master lacks.
    import csv as csvmodule
    with open(csv, newline="", encoding="utf-8") as f:
        rows = list(csvmodule.reader(f))
    rows[0][2] = "NO-SUCH-FIXTURE"
    csv = stem + ".csv"
    with open(csv, "w", newline="", encoding="utf-8") as f:
        csvmodule.writer(f, lineterminator="\n").writerows(rows)
args = []
with open(stem + ".features", "w", encoding="utf-8") as f:
    f.write("".join(code + "\n" for code in v.get("features", [])))
args += ["--features-file", stem + ".features"]
for kit in v.get("kits", []):
    args += ["-k", kit]
for name, value in v.get("variables", {}).items():
    args += ["--var", name + "=" + value]
args += ["--floating-pins", csv, "--options", v.get("options", "")]
print("\n".join(args))
EOF
}

# A generator's variant is read when the case runs, so --list needs no inputs.
add_variant_case() {  # NAME MASTER-STEM VARIANT-NUMBER [EXTRA-ARG]...
  local name=$1 stem=$2
  shift 2
  add_case "$name" variant "$stem.qel" "$stem" "$@"
}

# Sets case_argv to the arguments of case I after the master.
resolve_args() {
  local i=$1
  eval "case_argv=(${case_args[$i]})"
  [ "${case_kinds[$i]}" = variant ] || return 0
  local name=${case_names[$i]} stem=${case_argv[0]} number=${case_argv[1]} variant
  if [ ! -f "$inputs/$name.args" ]; then
    variant_args "$stem.jsonl" "$number" "$inputs/$name" "$stem.csv" >"$inputs/$name.args.partial" &&
      mv "$inputs/$name.args.partial" "$inputs/$name.args" || return 1
  fi
  mapfile -t variant <"$inputs/$name.args"
  case_argv=("${variant[@]}" "${case_argv[@]:2}")
}

make_fixture_cases() {
  local e=$fixtures/examples d=$fixtures/tests/data
  # The bundled example as examples/compile-example.sh compiles it.
  add_case example compile "$e/harness.qel" --features-file "$e/variant-a.features" -k KIT-MIRROR \
    --var '$CTN=4711' --var '$PRT=DH-200-013' --var '$REV=C' --floating-pins "$e/floating-pins.csv" \
    --alt-fixture-names --wire-separator -
  # The report tests' other variants of the example: a floating-pin row naming a
  # fixture the master lacks (a warning), and such a row under warnings-as-errors (fails).
  add_case example-b compile "$e/harness.qel" -f BASE -f PWRWIN -f RHD -f KIT-NONE -k KIT-NONE \
    --var '$CTN=4712' --floating-pins "$inputs/example-b.csv" --options s-
  add_case example-failed compile "$e/harness.qel" -f BASE --floating-pins "$inputs/example-failed.csv" \
    --warnings-as-errors
  # A code the master lacks, as an error (fails), and the example's batch file.
  add_case example-unknown-code compile "$e/harness.qel" -f BASE -f NOPE --no-feature-code-as-error
  add_case example-batch batch "$e/harness.qel" "$e/variants.jsonl"
  # The whole-compile fixture and its variant as the full-compile test drives it.
  add_case full-master compile "$d/full-master.qel" -f f_base -f F_OPT --var '$CTN=host value' \
    --var '$CCD=C:\TEMP' --var '$PRT=PN-100' --var '$REV=C' --var '$IF7=seven' \
    --floating-pins "$inputs/full-master.csv" --options as-
  # The same with carriage returns written as character references in kept text.
  add_case full-master-cr compile "$inputs/full-master-cr.qel" -f f_base -f F_OPT \
    --floating-pins "$inputs/full-master.csv" --options as-
  # One fatal fault each, in the whole-compile fixture: a variable without a value, a
  # link to a cell the workflow lacks, a selected code naming a phase the master lacks,
  # and a last cell that the variant replaces.
  local fault
  for fault in var-without-value missing-link unknown-phase last-cell-replaced; do
    add_case "full-master-$fault" compile "$inputs/full-master-$fault.qel" -f f_base -f F_OPT \
      --floating-pins "$inputs/full-master.csv" --options as-
  done
  # A master with a document type declaration whose entity stands in a value and a text.
  add_case full-master-doctype compile "$inputs/full-master-doctype.qel" -f f_base -f F_OPT \
    --floating-pins "$inputs/full-master.csv" --options as-
  # A master that is not well-formed: an end tag that closes the wrong element.
  add_case full-master-mismatched-tag compile "$inputs/full-master-mismatched-tag.qel" -f f_base
  # The check's collection of faults: as it is it fails the audit; audited, its faults
  # meet the passes (failing compiles, whose logs and codes must match too).
  add_case faults compile "$d/check/faults.qel" -f BASE -f OPT --floating-pins "$d/check/faults.csv"
  add_case faults-audited compile "$inputs/faults-audited.qel" -f BASE -f OPT -f GRP
  add_case faults-audited-pins compile "$inputs/faults-audited.qel" -f BASE -f OPT \
    --floating-pins "$d/check/faults.csv"
}

prepare_fixture_inputs() {
  local d=$fixtures/tests/data
  printf '%s\n' 'Continuity,W5,J1,PX' 'Right Hand Speaker,W13,X-101,PZ' 'Window Motor,W8,J9,P1' \
    >"$inputs/example-b.csv"
  printf '%s\n' 'Continuity,W5,J9,P1' >"$inputs/example-failed.csv"
  printf '%s\n' 'PA,W5,ref1,px' 'PU,W5,J1,PX' >"$inputs/full-master.csv"
  derive "$d/check/faults.qel" faults-audited '0,/audit="0"/s//audit="1"/'
  local m=$d/full-master.qel
  derive "$m" full-master-cr 's|<Unknown keep="yes"/>|<Unknown keep="yes">one\&#13;two\&#13;\&#10;three</Unknown>|'
  derive "$m" full-master-var-without-value 's|<Var name="$XYZ" val="kept from the master"/>|<Var name="$XYZ"/>|'
  derive "$m" full-master-missing-link '0,/<OnAbort next="11"\/>/s//<OnAbort next="42"\/>/'
  derive "$m" full-master-unknown-phase 's|^\t\t\tPC$|&\n\t\t\tPZZ|'
  derive "$m" full-master-doctype '1a<!DOCTYPE Editor [<!ENTITY v "from an entity">]>
s|val="kept from the master"|val="\&v;"|
s|<Unknown keep="yes"/>|<Unknown keep="yes">\&v;</Unknown>|'
  derive "$m" full-master-mismatched-tag '0,/^\t\t<\/Phase>/s//\t\t<\/Phases>/'
  derive "$m" full-master-last-cell-replaced \
    's|^</Workflow>|\t<Test cell="12" phase="PU" opts="">\n\t\t<Short opts=""/>\n\t</Test>\n&|'
}

# derive MASTER NAME SED-SCRIPT: a copy of MASTER edited, as $inputs/NAME.qel.
derive() {
  sed "$3" "$1" >"$inputs/$2.qel" || fail_setup "cannot write $2.qel"
  ! cmp -s "$1" "$inputs/$2.qel" || fail_setup "$2: the edit of $(basename "$1") changed nothing"
}

# Generated masters: the generator's own variant (its codes, kits, floating pins and
# options), a second variant, and the first with a floating pin on a fixture the master
# lacks under warnings-as-errors (fails after the load and the first passes).
generator=
generate() {  # NAME SIZE-MB [GENERATOR-ARG]...
  local name=$1 size=$2 stem=$inputs/$1
  shift 2
  # Only the masters that a chosen case or the timing needs are generated.
  local i wanted=$timing
  for i in "${!case_names[@]}"; do
    [[ ${case_names[$i]} == "$name"-* ]] && selected "${case_names[$i]}" && wanted=1
  done
  [ "$wanted" = 1 ] || return 0
  if [ ! -f "$stem.done" ]; then
    rm -f "$inputs/$name"-*.args
    "$generator" -o "$stem.qel" --size-mb "$size" --seed 1 --variants "$stem.jsonl" --variant-count 2 \
      --variant-dir out "$@" >"$stem.txt" 2>&1 || fail_setup "cannot generate $name (see $stem.txt)"
    touch "$stem.done"
  fi
}

prepare_generated_inputs() {
  generate gen-1mb 1
  generate gen-10mb 10
  generate gen-34mb 34 --select-fraction 1.0
  generate gen-100mb 100
}

make_generated_cases() {
  local g
  for g in gen-1mb gen-10mb gen-34mb gen-100mb; do
    add_variant_case "$g-v1" "$inputs/$g" 1
    [ $g = gen-34mb ] && continue
    add_variant_case "$g-v2" "$inputs/$g" 2
    add_variant_case "$g-v1-unknown-fixture" "$inputs/$g" 1:unknown-fixture --warnings-as-errors
  done
  add_variant_case gen-1mb-unknown-code "$inputs/gen-1mb" 2 -f NO-SUCH-CODE --no-feature-code-as-error
  add_case gen-1mb-batch batch "$inputs/gen-1mb.qel" "$inputs/gen-1mb.jsonl"
}

selected() {
  local name=$1 p
  [ ${#patterns[@]} -eq 0 ] && return 0
  for p in "${patterns[@]}"; do
    # shellcheck disable=SC2053
    [[ $name == $p ]] && return 0
  done
  return 1
}

# ---- Runs ----

work=$dir/run/work
results=$dir/run

# The result code a run ended with: the code its last summary line names, or success.
result_code() {  # STDERR EXIT
  local code
  code=$(grep -oE '\(([A-Z_0-9]+ )?0x[0-9A-Fa-f]{8}\)' "$1" | tail -n 1 | grep -oE '0x[0-9A-Fa-f]{8}')
  if [ -z "$code" ] && [ "$2" = 0 ]; then code=0x00000000; fi
  echo "${code:-none}"
}

# Runs case I with the build's qelc at LEVEL (default or debug); the results go to DEST.
run_case() {  # QELC I LEVEL DEST
  local qelc=$1 i=$2 level=$3 dest=$4 args
  resolve_args "$i" || return 1
  args=("${case_argv[@]}")
  rm -rf "$work" && mkdir -p "$work/out" || return 1
  local levelArgs=()
  [ "$level" = debug ] && levelArgs=(--log-level debug)
  (
    cd "$work" || exit 1
    case ${case_kinds[$i]} in
      compile | variant)
        "$qelc" compile "${case_masters[$i]}" -o out/program.zrf "${args[@]}" "${levelArgs[@]}" \
          --log log.txt --no-sync >stdout 2>stderr
        ;;
      batch)
        # Variants name their outputs and tables relative to the working directory.
        cp -r "$fixtures/examples" "$work/examples"
        "$qelc" batch "${case_masters[$i]}" --variants "${args[0]}" -j 2 --logs "${levelArgs[@]}" \
          >stdout 2>stderr
        ;;
    esac
    echo $? >exit-code
  )
  result_code "$work/stderr" "$(cat "$work/exit-code")" >"$work/result"
  rm -rf "$work/examples"
  rm -rf "$dest" && mkdir -p "$(dirname "$dest")" && mv "$work" "$dest"
}

# Prints the differing line of each side around byte OFFSET of A and B (cut short).
show_line() {  # FILE LINE MARK
  local text
  text=$(sed -n "${2}{p;q}" "$1" | head -c 200 | cat -v)
  printf '      %s %s\n' "$3" "$text"
}

# The command line's messages without those in the compiler form that name a place.
without_places() { grep -avE '^.+:[0-9]+:[0-9]+: (error|warning|note): .* \[[a-z0-9-]+\]$' "$1"; }

# Compares every file the two runs left; prints the items that differ.
compare_dirs() {  # A B LABEL -> sets differs/notes
  local a=$1 b=$2 label=$3 rel
  local files
  files=$( (cd "$a" && find . -type f; cd "$b" && find . -type f) | sed 's|^\./||' | sort -u)
  for rel in $files; do
    local item=$label:$rel
    if [ ! -f "$a/$rel" ] || [ ! -f "$b/$rel" ]; then
      local missing=base
      [ -f "$a/$rel" ] && missing="head"
      report_item "$rel" "$item: missing from $missing" ""
      continue
    fi
    local out
    if out=$(cmp "$a/$rel" "$b/$rel" 2>&1); then continue; fi
    if [ "$rel" = stderr ] && cmp -s <(without_places "$a/$rel") <(without_places "$b/$rel"); then
      report_item stderr "$item: the same but for lines FILE:LINE:COLUMN: SEVERITY: ... [code]" ""
      continue
    fi
    local byte line
    byte=$(sed -nE 's/.*differ: (byte|char) ([0-9]+), line ([0-9]+).*/\2/p' <<<"$out")
    line=$(sed -nE 's/.*differ: (byte|char) ([0-9]+), line ([0-9]+).*/\3/p' <<<"$out")
    if [ -z "$byte" ]; then  # one is a prefix of the other
      byte=$(( $(stat -c %s "$a/$rel") < $(stat -c %s "$b/$rel") ? $(stat -c %s "$a/$rel") + 1 : $(stat -c %s "$b/$rel") + 1 ))
      line=$(( $(head -c "$byte" "$a/$rel" | wc -l) + 1 ))
    fi
    # A program's CRC differs whenever its content does: show the content's line too.
    local next=
    if [ "${rel%.zrf}" != "$rel" ] && sed -n "${line}{p;q}" "$a/$rel" | grep -q 'CRC="0x'; then
      next=$(cmp <(tail -n +$((line + 1)) "$a/$rel") <(tail -n +$((line + 1)) "$b/$rel") 2>/dev/null |
        sed -nE 's/.*, line ([0-9]+).*/\1/p')
      [ -n "$next" ] && next=$((line + next))
    fi
    report_item "$rel" "$item: byte $byte (line $line)" \
      "$(show_line "$a/$rel" "$line" -; show_line "$b/$rel" "$line" +
        if [ -n "$next" ]; then show_line "$a/$rel" "$next" "- line $next:"; show_line "$b/$rel" "$next" "+ line $next:"; fi)"
  done
}

differs=()
notes=()
details=()
report_item() {  # FILE SUMMARY DETAIL
  if [ "$1" = stderr ]; then notes+=("$2"); else differs+=("$2"); fi
  [ "$1" = stderr ] && [ -z "$3" ] && return
  details+=("    $2${3:+$'\n'$3}")
}

# ---- Timing ----

median() { sort -g | awk '{v[NR]=$1} END {if (NR % 2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }

time_once() {  # QELC I OUT-PREFIX -> appends "wall_s user_s sys_s peak_KiB" to OUT-PREFIX.times
  local qelc=$1 i=$2 prefix=$3 args
  resolve_args "$i" || return 1
  args=("${case_argv[@]}")
  rm -rf "$work" && mkdir -p "$work/out"
  (cd "$work" && /usr/bin/time -f '%e %U %S %M' -o "$work/time" \
    "$qelc" compile "${case_masters[$i]}" -o out/program.zrf "${args[@]}" --no-sync --log log.txt \
    >/dev/null 2>&1)
  cat "$work/time" >>"$prefix.times"
}

case_index() {
  local i
  for i in "${!case_names[@]}"; do [ "${case_names[$i]}" = "$1" ] && { echo "$i"; return; }; done
  return 1
}

time_builds() {
  local name i side round
  echo
  echo "Timing: qelc compile --no-sync, $runs alternating runs of each build (medians; peak RSS from /usr/bin/time)"
  printf '%-12s %-6s %9s %9s %9s %10s\n' case build wall_s user_s sys_s peak_MiB
  for name in gen-34mb-v1 gen-100mb-v1; do
    i=$(case_index "$name") || continue
    rm -f "$results/time-$name-base.times" "$results/time-$name-head.times"
    for ((round = 0; round < runs; round++)); do
      # Alternate which build goes first, so neither always meets the other's leavings.
      if ((round % 2 == 0)); then
        time_once "$qelc_base" "$i" "$results/time-$name-base"; time_once "$qelc_head" "$i" "$results/time-$name-head"
      else
        time_once "$qelc_head" "$i" "$results/time-$name-head"; time_once "$qelc_base" "$i" "$results/time-$name-base"
      fi
    done
    for side in base head; do
      local f=$results/time-$name-$side.times
      printf '%-12s %-6s %9s %9s %9s %10.1f   (wall of each run: %s)\n' "$name" "$side" \
        "$(cut -d' ' -f1 "$f" | median)" "$(cut -d' ' -f2 "$f" | median)" "$(cut -d' ' -f3 "$f" | median)" \
        "$(cut -d' ' -f4 "$f" | median | awk '{print $1 / 1024}')" "$(cut -d' ' -f1 "$f" | paste -sd ' ')"
    done
  done
  if command -v valgrind >/dev/null && i=$(case_index gen-1mb-v1); then
    echo
    echo "Instructions of one compile of gen-1mb-v1 under callgrind (load-independent):"
    local args
    resolve_args "$i" || return 1
    args=("${case_argv[@]}")
    for side in base head; do
      local q=$qelc_base
      [ $side = head ] && q=$qelc_head
      rm -rf "$work" && mkdir -p "$work/out"
      (cd "$work" && valgrind --tool=callgrind --callgrind-out-file="$results/callgrind-$side.out" \
        "$q" compile "${case_masters[$i]}" -o out/program.zrf "${args[@]}" --no-sync --log log.txt \
        >/dev/null 2>"$results/callgrind-$side.txt")
      printf '  %-5s %s\n' "$side" "$(sed -n 's/^summary: //p' "$results/callgrind-$side.out")"
    done
  fi
}

# ---- Main ----

if [ $list = 0 ]; then
  echo "base: $base ($(git -C "$repo" rev-parse --short "$base" 2>/dev/null)), head: ${head:-working tree of $repo}" >&2
  build_base=$(build "$base" qel_generate) || exit 125
  build_head=$(build "$head" "") || exit 125
  qelc_base=$build_base/cli/qelc
  qelc_head=$build_head/cli/qelc
  generator=$build_base/bench/qel_generate
fi

make_fixture_cases
make_generated_cases
if [ $list = 1 ]; then
  printf '%s\n' "${case_names[@]}"
  exit 0
fi

# The fixtures come from the base commit, so both builds read the same bytes.
mkdir -p "$inputs"
rm -rf "$fixtures" && mkdir -p "$fixtures"
git -C "$repo" archive "$base" examples tests/data | tar -x -C "$fixtures" || fail_setup "cannot export the fixtures"
prepare_fixture_inputs
prepare_generated_inputs

total=0
different=0
for i in "${!case_names[@]}"; do
  name=${case_names[$i]}
  selected "$name" || continue
  total=$((total + 1))
  differs=() details=() notes=()
  for level in default debug; do
    run_case "$qelc_base" "$i" "$level" "$results/base/$name/$level" || fail_setup "cannot run $name"
    run_case "$qelc_head" "$i" "$level" "$results/head/$name/$level" || fail_setup "cannot run $name"
    compare_dirs "$results/base/$name/$level" "$results/head/$name/$level" "$level"
  done
  if [ ${#differs[@]} -eq 0 ]; then
    line="same     $name"
  else
    different=$((different + 1))
    line="DIFFERS  $name: $(IFS=';'; echo "${differs[*]}" | sed 's/;/; /g')"
  fi
  if [ ${#notes[@]} -gt 0 ]; then
    # The same note at both levels is said once.
    line+="  (noted: $(printf '%s\n' "${notes[@]}" | sed -E 's/^(default|debug)://' | sort -u | paste -sd ';' |
      sed 's/;/; /g'))"
  fi
  echo "$line"
  for d in "${details[@]}"; do echo "$d"; done
done

[ $timing = 1 ] && time_builds

echo
echo "$total cases, $((total - different)) the same, $different differ (results in $results)"
[ $different -eq 0 ]
