#!/usr/bin/env bash
# Times 100 variants of a generated 1 MB master program compiled by one `qelc batch`
# run against 100 separate `qelc compile` runs, and checks that both give the same
# bytes.
#
#   batch_speedup.sh QELC QEL_GENERATE [WORKDIR] [VARIANTS] [JOBS] [SIZE_MB]
set -euo pipefail
qelc=$(realpath "${1:?usage: $0 QELC QEL_GENERATE [WORKDIR] [VARIANTS] [JOBS] [SIZE_MB]}")
generate=$(realpath "${2:?usage: $0 QELC QEL_GENERATE [WORKDIR] [VARIANTS] [JOBS] [SIZE_MB]}")
work=${3:-$(mktemp -d)}
count=${4:-100}
jobs=${5:-8}
size=${6:-1}
mkdir -p "$work"
work=$(realpath "$work")
rm -rf "$work/batch" "$work/single" "$work/commands.sh"
mkdir -p "$work/batch" "$work/single"

"$generate" -o "$work/master.qel" --size-mb "$size" --variants "$work/variants.jsonl" \
  --variant-count "$count" --variant-dir "$work/batch" >/dev/null

# The same variants as qelc compile command lines (floating pins through CSV files).
python3 - "$qelc" "$work" <<'PY'
import csv, json, shlex, sys
qelc, work = sys.argv[1], sys.argv[2]
with open(f"{work}/variants.jsonl") as lines, open(f"{work}/commands.sh", "w") as out:
    for n, line in enumerate(lines, 1):
        v = json.loads(line)
        name = v["output"].rsplit("/", 1)[1]
        args = [qelc, "compile", f"{work}/master.qel", "-o", f"{work}/single/{name}"]
        for code in v.get("features", []): args += ["-f", code]
        for code in v.get("kits", []): args += ["-k", code]
        for key, value in v.get("variables", {}).items(): args += ["--var", f"{key}={value}"]
        if v.get("floating_pins"):
            path = f"{work}/single/pins-{n}.csv"
            with open(path, "w", newline="") as table:
                csv.writer(table, lineterminator="\r\n").writerows(v["floating_pins"])
            args += ["--floating-pins", path]
        if v.get("options"): args += ["--options", v["options"]]
        out.write(" ".join(shlex.quote(a) for a in args) + " >/dev/null 2>&1\n")
PY

now() { date +%s.%N; }
start=$(now)
bash "$work/commands.sh"
single=$(echo "$(now) - $start" | bc)

start=$(now)
"$qelc" batch "$work/master.qel" --variants "$work/variants.jsonl" -j "$jobs" >"$work/batch/results.txt" 2>"$work/batch/progress.txt"
batch=$(echo "$(now) - $start" | bc)

different=0
for file in "$work"/batch/*.zrf; do
  cmp -s "$file" "$work/single/$(basename "$file")" || { echo "differs: $(basename "$file")"; different=1; }
done
printf 'master %s MB, %d variants: %d x qelc compile %.2f s, qelc batch -j %d %.2f s, speedup %.1fx\n' \
  "$size" "$count" "$count" "$single" "$jobs" "$batch" "$(echo "$single / $batch" | bc -l)"
[ "$different" = 0 ] && echo "outputs byte-identical" || exit 1
