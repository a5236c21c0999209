#!/usr/bin/env bash
# Cross-builds the automation server ZRQELCompiler.dll (64-bit and 32-bit), its
# test client and qelc.exe with mingw-w64 and tests them under Wine:
#
#   scripts/wine-test.sh NATIVE_BUILD_DIR
#
# NATIVE_BUILD_DIR is the Linux build, whose qelc produces the reference results of
# the whole compiles. Everything this script makes lives in NATIVE_BUILD_DIR/wine:
# the cross builds, the pugixml and libxml2 sources, the Wine prefixes and the work
# directory.
# Steps: both cross builds; qelc compiles the cases of tests/wine/cases.txt; a new
# 64-bit prefix with both servers registered side by side (the 32-bit one with
# syswow64's regsvr32), each bitness's C++ client and the VBScript and JScript
# scripts under that bitness's cscript, qelc.exe against qelc; unregistration and
# the clients' check that the registry is clean; then the same for the 32-bit
# server alone in a new 32-bit prefix.
#
# Debian's `wine` wrapper starts the 32-bit loader once wine32 is installed, so
# every program is started with the loader of its own bitness, and WINELOADER
# names the prefix's loader for the processes Wine starts itself.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
native=$(cd "${1:?usage: wine-test.sh NATIVE_BUILD_DIR}" && pwd)
base=$native/wine
work=$base/work
qelc=$native/cli/qelc
cases=$root/tests/wine/cases.txt
wine64=/usr/lib/wine/wine64
wine32=/usr/lib/wine/wine

step() { printf '== %s\n' "$*"; }
fail() { printf 'wine-test: %s\n' "$*" >&2; exit 1; }

for tool in x86_64-w64-mingw32-g++-posix i686-w64-mingw32-g++-posix widl wineserver iconv; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh --test installs it)"
done
[ -x "$wine64" ] || fail "$wine64 is missing (scripts/setup.sh --test installs wine64)"
[ -x "$wine32" ] || fail "$wine32 is missing (scripts/setup.sh --test installs wine32:i386)"
[ -x "$qelc" ] || fail "no qelc in $native/cli: build the native tree first"

# ---- the cross builds ----
cross_build() {  # BITS TOOLCHAIN
  step "cross build $1-bit in $base/build$1"
  cmake -S "$root/src/automation/com" -B "$base/build$1" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$2.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$base/build$1" -j "$(nproc)" -- --no-print-directory >/dev/null
  for f in ZRQELCompiler.dll qel_com_client.exe qelc.exe; do
    [ -f "$base/build$1/$f" ] || fail "the $1-bit cross build made no $f"
  done
}
cross_build 64 mingw-w64-x86_64
cross_build 32 mingw-w64-i686

# Paths with characters beyond ASCII, the same bytes on both sides of Wine.
export LC_ALL=C.UTF-8

# ---- reference results from qelc ----
step "reference compiles with qelc"
rm -rf "$work"
mkdir -p "$work/expected" "$work/scripts"
run_qelc() {
  local args=("$qelc" compile "$work/$dir/$(basename "$master")" -o "$work/$dir/$name.zrf")
  local f
  for f in "${features[@]}"; do args+=(-f "$f"); done
  for f in "${kits[@]}"; do args+=(-k "$f"); done
  for f in "${vars[@]}"; do args+=(--var "$f"); done
  [ -n "$pins" ] && args+=(--floating-pins "$work/$dir/$(basename "$pins")")
  [ -n "$options" ] && args+=(--options "$options")
  [ -n "$program" ] && args+=(--program-name "$program")
  [ "$wae" = 1 ] && args+=(--warnings-as-errors)
  [ "$nfcae" = 1 ] && args+=(--no-feature-code-as-error)
  args+=(--log-level "$level" --log "$work/expected/$name.log")
  if [ "$blocked" = 1 ]; then
    # The output path is a directory, so the save must fail. qelc compile refuses
    # such an output before compiling; a batch line compiles call for call as compile
    # does and tries the save, so its log (beside the output) is the reference.
    mkdir -p "$work/$dir/$name.zrf"
    [ ${#kits[@]} -eq 0 ] && [ ${#vars[@]} -eq 0 ] && [ -z "$pins$options$program" ] && [ "$wae$nfcae" = 00 ] ||
      fail "case $name: blocked-output takes features and a level only"
    local line="{\"output\":\"$work/$dir/$name.zrf\",\"log_level\":$level,\"features\":["
    local sep=""
    for f in "${features[@]}"; do
      case "$f" in *[\"\\]*) fail "case $name: a feature code with a quote or backslash" ;; esac
      line+="$sep\"$f\""; sep=","
    done
    printf '%s]}\n' "$line" >"$work/$dir/$name.jsonl"
    if "$qelc" batch "$work/$dir/$(basename "$master")" --variants "$work/$dir/$name.jsonl" --logs \
        >"$work/expected/$name.batch" 2>"$work/expected/$name.stderr"; then
      fail "qelc saved over a directory in case $name"
    fi
    mv "$work/$dir/$name.zrf.log" "$work/expected/$name.log" || fail "case $name: the batch wrote no log"
    : >"$work/expected/$name.status"
  else
    "${args[@]}" >"$work/expected/$name.status" || fail "qelc failed on case $name"
    mv "$work/$dir/$name.zrf" "$work/expected/$name.zrf"
  fi
}
count=0
while IFS= read -r line || [ -n "$line" ]; do
  line=${line%$'\r'}
  case "$line" in ''|'#'*) continue ;; esac
  key=${line%% *}
  value=""
  [ "$key" != "$line" ] && value=${line#* }
  case "$key" in
    case)
      name=${value%% *}; dir=""; master=""; pins=""; options=""; program=""; level=0; wae=0; nfcae=0; blocked=0
      features=(); kits=(); vars=() ;;
    dir) dir=$value ;;
    master) master=$value ;;
    pins) pins=$value ;;
    level) level=$value ;;
    feature) features+=("$value") ;;
    kit) kits+=("$value") ;;
    var) vars+=("$value") ;;
    options) options=$value ;;
    program-name) program=$value ;;
    warnings-as-errors) wae=1 ;;
    no-feature-code-as-error) nfcae=1 ;;
    blocked-output) blocked=1 ;;
    end)
      mkdir -p "$work/$dir"
      cp "$root/$master" "$work/$dir/"
      [ -n "$pins" ] && cp "$root/$pins" "$work/$dir/"
      run_qelc
      count=$((count + 1)) ;;
    *) fail "cases.txt: unknown key '$key'" ;;
  esac
done <"$cases"
echo "$count cases"

# ---- helpers for the runs under Wine ----
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() { [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true; }
trap cleanup EXIT
status=0

new_prefix() {  # ARCH LOADER
  export WINEPREFIX=$base/prefix-$1 WINEARCH=$1 WINELOADER=$2
  step "new Wine prefix $WINEPREFIX"
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  # A loaded machine sometimes loses the first boot of a prefix (the server gives up
  # waiting for a service); a second boot from scratch settles it.
  local try
  for try in 1 2 3; do
    if "$WINELOADER" wineboot -i >"$base/wineboot-$1.log" 2>&1 && wineserver -w; then return 0; fi
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
  done
  tail -20 "$base/wineboot-$1.log" >&2
  fail "wineboot could not create the $1 prefix"
}

# Checks a "N passed, N failed" line with no failure in a program's output.
passed() { tr -d '\r' <"$1" | grep -Eq '^[0-9]+ passed, 0 failed$'; }

register() {  # LOADER SYSTEM_DIR DLL [/u]
  step "${2##*\\} regsvr32 ${4:-} $(basename "$(dirname "$3")")/ZRQELCompiler.dll"
  "$1" "C:\\windows\\$2\\regsvr32.exe" ${4:+"$4"} /s "$3" || fail "regsvr32 ${4:-} failed for $3"
}

client() {  # LOADER BUILD LABEL
  step "C++ client $3"
  "$1" "$2/qel_com_client.exe" registered "$root/tests/data" "$cases" "$work" | tee "$work/client-$3.txt" || status=1
  passed "$work/client-$3.txt" || status=1
}

unregistered() {  # LOADER BUILD LABEL
  "$1" "$2/qel_com_client.exe" unregistered | tee "$work/unregistered-$3.txt" || status=1
  passed "$work/unregistered-$3.txt" || status=1
}

# The scripts compile the case script-variant of cases.txt with the same path
# texts as qelc, then write their log and status as UTF-16 files, compared here
# with qelc's. cscript reports a script error on the console but exits with 0, so a
# script only passes when it printed its closing line with no failure.
same_text() {  # EXPECTED_UTF8 ACTUAL_UTF16 WHAT
  local actual
  actual=$(iconv -f UTF-16 -t UTF-8 "$2" 2>/dev/null | tr -d '\r'; printf x)
  local expected
  expected=$(tr -d '\r' <"$1"; printf x)
  # Trailing line ends aside: qelc ends its status line, a script's text has none.
  actual=${actual%x}; expected=${expected%x}
  while [ "${actual%$'\n'}" != "$actual" ]; do actual=${actual%$'\n'}; done
  while [ "${expected%$'\n'}" != "$expected" ]; do expected=${expected%$'\n'}; done
  [ "$actual" = "$expected" ] || { echo "FAILED $3 differs from qelc's"; return 1; }
}
same_log() {  # EXPECTED_UTF8 ACTUAL_UTF16 WHAT: byte for byte, line ends included
  cmp -s "$1" <(iconv -f UTF-16 -t UTF-8 "$2" 2>/dev/null) || { echo "FAILED $3 differs from qelc's"; return 1; }
}
scripts() {  # LOADER SYSTEM_DIR LABEL
  local script out=$work/script
  for script in compiler.vbs compiler.js; do
    step "$2 cscript $script"
    rm -f "$out/script-variant.zrf" "$work/scripts/$script".*
    # cscript takes a leading '/' for one of its own switches: the script goes by its
    # Windows path.
    "$1" "C:\\windows\\$2\\cscript.exe" //nologo "$(winepath -w "$root/tests/wine/scripts/$script")" \
      "$out/full-master.qel" "$out/script-variant.zrf" "$out/full-pins.csv" \
      "$work/scripts/$script.log" "$work/scripts/$script.status" | tee "$work/$script-$3.txt" || status=1
    passed "$work/$script-$3.txt" || status=1
    cmp -s "$work/expected/script-variant.zrf" "$out/script-variant.zrf" ||
      { echo "FAILED $script ($3): the output file is not qelc's"; status=1; }
    same_log "$work/expected/script-variant.log" "$work/scripts/$script.log" "$script ($3) log" || status=1
    same_text "$work/expected/script-variant.status" "$work/scripts/$script.status" "$script ($3) status" || status=1
  done
}

# ---- qelc.exe against qelc ----
# The same command on both sides: identical output, log, status and batch lines,
# apart from the paths written into them, which qelc.exe writes as Windows paths.
# The Windows texts are turned back into the Unix ones of the Linux run for the
# comparison: WDIR\windows\ and WDIR\winpath\ become DIR/linux/, WDIR\ DIR/.
qelc_exe() {  # LOADER BUILD
  local exe=$2/qelc.exe dir=$work/cli/Prüfung-測試 wdir side f
  step "qelc.exe"
  mkdir -p "$dir/linux" "$dir/windows" "$dir/winpath"
  cp "$root/examples/harness.qel" "$root/examples/floating-pins.csv" "$dir/"
  wdir=$(winepath -w "$dir")
  as_linux() {
    WDIR=$wdir DIR=$dir perl -pe 's/\Q$ENV{WDIR}\E\\win(dows|path)\\/$ENV{DIR}\/linux\//g;
      s/\Q$ENV{WDIR}\E\\/$ENV{DIR}\//g; s/\Q$ENV{DIR}\E\/windows\//$ENV{DIR}\/linux\//g' "$1"
  }
  same_as_linux() {  # FILE_ON_THE_WINDOWS_SIDE FILE_OF_THE_LINUX_RUN WHAT
    if [ ! -f "$1" ]; then echo "FAILED qelc.exe $3: no $(basename "$1")"; return 1; fi
    as_linux "$1" | cmp -s "$2" - || { echo "FAILED qelc.exe $3: $(basename "$1") is not qelc's"; return 1; }
  }
  local example=(-f BASE -f LHD -f KIT-MIRROR -k KIT-MIRROR --var '$CTN=4711' --var '$PRT=DH-200-013'
                 --var '$REV=C' --options as- --log-level all)
  "$qelc" compile "$dir/harness.qel" -o "$dir/linux/variant-a.zrf" "${example[@]}" \
    --floating-pins "$dir/floating-pins.csv" --log "$dir/linux/variant-a.log" >"$dir/linux/variant-a.status" ||
    fail "qelc could not compile the example"
  # Unix path texts, which Wine maps onto its drive Z:, and then drive letters and
  # backslashes; the directory's name is beyond ASCII.
  "$1" "$exe" compile "$dir/harness.qel" -o "$dir/windows/variant-a.zrf" "${example[@]}" \
    --floating-pins "$dir/floating-pins.csv" --log "$dir/windows/variant-a.log" >"$dir/windows/variant-a.status" ||
    { echo "FAILED qelc.exe compile"; status=1; }
  "$1" "$exe" compile "$wdir\\harness.qel" -o "$wdir\\winpath\\variant-a.zrf" "${example[@]}" \
    --floating-pins "$wdir\\floating-pins.csv" --log "$wdir\\winpath\\variant-a.log" >"$dir/winpath/variant-a.status" ||
    { echo "FAILED qelc.exe compile with Windows paths"; status=1; }
  for side in windows winpath; do
    for f in variant-a.zrf variant-a.log variant-a.status; do
      same_as_linux "$dir/$side/$f" "$dir/linux/$f" "compile ($side)" || status=1
    done
  done

  # Documents with a document type declaration: one whose internal entities and
  # attribute default are applied, one refused for its external entity and one for
  # entities that expand a billionfold, with the same messages and exit codes on
  # both sides.
  cp "$root/tests/wine/data/doctype-master.qel" "$dir/"
  printf '%s\n' '<?xml version="1.0"?>' '<!DOCTYPE Editor [ <!ENTITY outside SYSTEM "outside.xml"> ]>' \
    '<Editor audit="1" version="4">&outside;</Editor>' >"$dir/doctype-external.qel"
  {
    printf '<?xml version="1.0"?>\n<!DOCTYPE Editor [\n<!ENTITY e0 "0123456789">\n'
    local level
    for level in 1 2 3 4 5 6 7 8 9; do
      printf '<!ENTITY e%s "%s">\n' "$level" "$(printf "&e$((level - 1));%.0s" 1 2 3 4 5 6 7 8 9 10)"
    done
    printf ']>\n<Editor audit="1" version="4"><Variables><Var name="$CTN" val="&e9;"/></Variables></Editor>\n'
  } >"$dir/doctype-expansion.qel"
  local doctype rc_linux rc_windows
  for doctype in doctype-master doctype-external doctype-expansion; do
    set +e
    "$qelc" compile "$dir/$doctype.qel" -o "$dir/linux/$doctype.zrf" -f BASE --log-level all \
      --log "$dir/linux/$doctype.log" >"$dir/linux/$doctype.status" 2>&1
    rc_linux=$?
    "$1" "$exe" compile "$wdir\\$doctype.qel" -o "$wdir\\winpath\\$doctype.zrf" -f BASE --log-level all \
      --log "$wdir\\winpath\\$doctype.log" >"$dir/winpath/$doctype.status" 2>&1
    rc_windows=$?
    set -e
    [ "$rc_linux" = "$rc_windows" ] ||
      { echo "FAILED qelc.exe $doctype exits with $rc_windows, qelc with $rc_linux"; status=1; }
    for f in "$doctype.zrf" "$doctype.log" "$doctype.status"; do
      [ -e "$dir/linux/$f" ] || [ -e "$dir/winpath/$f" ] || continue
      same_as_linux "$dir/winpath/$f" "$dir/linux/$f" "$doctype" || status=1
    done
  done
  [ -f "$dir/linux/doctype-master.zrf" ] || { echo "FAILED qelc could not compile doctype-master"; status=1; }
  grep -q "external entity .outside." "$dir/linux/doctype-external.log" ||
    { echo "FAILED qelc did not refuse doctype-external for its external entity"; status=1; }
  grep -q "Entity expansion refused" "$dir/linux/doctype-expansion.log" ||
    { echo "FAILED qelc did not refuse doctype-expansion for its expansion"; status=1; }

  # A batch: the same variants file, one result line per variant, the logs beside.
  printf '%s\n' \
    '{"output":"OUT/a.zrf","features":["BASE","LHD","KIT-MIRROR"],"kits":["KIT-MIRROR"],"variables":{"$CTN":"4711"},"floating_pins":[["Continuity","W5","J1","PX"]],"options":"as-","log_level":2}' \
    '{"output":"OUT/b.zrf","features":["BASE"],"warnings_as_errors":true}' \
    '{"output":"OUT/c.zrf","features":[]}' >"$dir/variants.in"
  sed "s|OUT|$dir/linux|g" "$dir/variants.in" >"$dir/variants.linux"
  # JSON strings double their backslashes.
  WDIR=$wdir perl -pe 'BEGIN { ($w = "$ENV{WDIR}\\winpath\\") =~ s/\\/\\\\/g } s{OUT/}{$w}g' \
    "$dir/variants.in" >"$dir/variants.winpath"
  set +e
  "$qelc" batch "$dir/harness.qel" --variants "$dir/variants.linux" -j 2 --logs >"$dir/linux/batch.txt" 2>&1
  local linux_rc=$?
  "$1" "$exe" batch "$wdir\\harness.qel" --variants "$wdir\\variants.winpath" -j 2 --logs >"$dir/winpath/batch.txt" 2>&1
  local windows_rc=$?
  set -e
  [ "$linux_rc" = "$windows_rc" ] || { echo "FAILED qelc.exe batch exits with $windows_rc, qelc with $linux_rc"; status=1; }
  for f in batch.txt a.zrf b.zrf c.zrf a.zrf.log b.zrf.log c.zrf.log; do
    [ -e "$dir/linux/$f" ] || [ -e "$dir/winpath/$f" ] || continue
    same_as_linux "$dir/winpath/$f" "$dir/linux/$f" batch || status=1
  done

  # A batch of a master that cannot be loaded: it is refused once for its external
  # entity, and every variant's log says so.
  sed "s|OUT/|$dir/linux/refused-|g" "$dir/variants.in" >"$dir/variants-refused.linux"
  WDIR=$wdir perl -pe 'BEGIN { ($w = "$ENV{WDIR}\\winpath\\refused-") =~ s/\\/\\\\/g } s{OUT/}{$w}g' \
    "$dir/variants.in" >"$dir/variants-refused.winpath"
  set +e
  "$qelc" batch "$dir/doctype-external.qel" --variants "$dir/variants-refused.linux" -j 3 --logs \
    >"$dir/linux/refused-batch.txt" 2>&1
  linux_rc=$?
  "$1" "$exe" batch "$wdir\\doctype-external.qel" --variants "$wdir\\variants-refused.winpath" -j 3 --logs \
    >"$dir/winpath/refused-batch.txt" 2>&1
  windows_rc=$?
  set -e
  [ "$linux_rc" = "$windows_rc" ] ||
    { echo "FAILED qelc.exe batch of a refused master exits with $windows_rc, qelc with $linux_rc"; status=1; }
  for f in batch.txt a.zrf.log b.zrf.log c.zrf.log; do
    same_as_linux "$dir/winpath/refused-$f" "$dir/linux/refused-$f" "batch of a refused master" || status=1
  done
  grep -q "external entity .outside." "$dir/linux/refused-c.zrf.log" ||
    { echo "FAILED qelc's batch did not refuse doctype-external"; status=1; }
}

# ---- the 64-bit prefix: both servers side by side ----
new_prefix win64 "$wine64"
cd "$work"
register "$wine64" system32 "$base/build64/ZRQELCompiler.dll"
register "$wine32" syswow64 "$base/build32/ZRQELCompiler.dll"
client "$wine64" "$base/build64" 64
client "$wine32" "$base/build32" 32-beside-64
scripts "$wine64" system32 64
scripts "$wine32" syswow64 32-beside-64
qelc_exe "$wine64" "$base/build64"
register "$wine32" syswow64 "$base/build32/ZRQELCompiler.dll" /u
register "$wine64" system32 "$base/build64/ZRQELCompiler.dll" /u
unregistered "$wine64" "$base/build64" 64
unregistered "$wine32" "$base/build32" 32-beside-64
wineserver -k >/dev/null 2>&1 || true

# ---- the 32-bit prefix ----
new_prefix win32 "$wine32"
register "$wine32" system32 "$base/build32/ZRQELCompiler.dll"
client "$wine32" "$base/build32" 32
scripts "$wine32" system32 32
register "$wine32" system32 "$base/build32/ZRQELCompiler.dll" /u
unregistered "$wine32" "$base/build32" 32
wineserver -k >/dev/null 2>&1 || true

if [ "$status" -ne 0 ]; then
  echo "wine-test: FAILED"
  exit 1
fi
echo "wine-test: all passed"
