#!/usr/bin/env bash
# Cross-builds the automation server ZRQELCompiler.dll and its test client with
# mingw-w64 and tests them under Wine, in a fresh Wine prefix:
#
#   scripts/wine-test.sh NATIVE_BUILD_DIR
#
# NATIVE_BUILD_DIR is the Linux build, whose qelc produces the reference results of
# the whole compiles. Everything this script makes lives in NATIVE_BUILD_DIR/wine:
# the cross build, the pugixml source, the Wine prefix and the work directory.
# Steps: build; qelc compiles the cases of tests/wine/cases.txt; a new prefix;
# regsvr32; the C++ client; the VBScript and JScript scripts under cscript;
# regsvr32 /u; the client's check that the registry is clean again.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
native=$(cd "${1:?usage: wine-test.sh NATIVE_BUILD_DIR}" && pwd)
base=$native/wine
build=$base/build
work=$base/work
qelc=$native/cli/qelc
cases=$root/tests/wine/cases.txt

step() { printf '== %s\n' "$*"; }
fail() { printf 'wine-test: %s\n' "$*" >&2; exit 1; }

for tool in x86_64-w64-mingw32-g++-posix widl wine wineserver; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
[ -x "$qelc" ] || fail "no qelc in $native/cli: build the native tree first"

# ---- the cross build ----
step "cross build in $build"
cmake -S "$root/src/automation/com" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" -- --no-print-directory >/dev/null
dll=$build/ZRQELCompiler.dll
client=$build/qel_com_client.exe
[ -f "$dll" ] && [ -f "$client" ] || fail "the cross build made no DLL or client"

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
    # The output path is a directory, so the save must fail (qelc exits with 1).
    mkdir -p "$work/$dir/$name.zrf"
    if "${args[@]}" >"$work/expected/$name.status" 2>"$work/expected/$name.stderr"; then fail "qelc saved over a directory in case $name"; fi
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

# ---- a fresh Wine prefix ----
export WINEPREFIX=$base/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() { wineserver -k >/dev/null 2>&1 || true; }
trap cleanup EXIT
step "new Wine prefix $WINEPREFIX"
wineserver -k >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX"
wine wineboot -i >/dev/null 2>&1 || fail "wineboot could not create the prefix"
wineserver -w

status=0
cd "$work"

step "regsvr32 ZRQELCompiler.dll"
wine regsvr32 /s "$dll" || fail "regsvr32 failed"

step "C++ client"
wine "$client" registered "$root/tests/data" "$cases" "$work" | tee "$work/client.txt" || status=1
grep -q ' passed, 0 failed' "$work/client.txt" || status=1

# cscript reports a script error on the console but exits with 0, so a script only
# passes when it printed its closing line with no failure.
for script in compiler.vbs compiler.js; do
  step "cscript $script"
  # cscript takes a leading '/' for one of its own switches: the script goes by its
  # Windows path.
  wine cscript //nologo "$(winepath -w "$root/tests/wine/scripts/$script")" "$work/full/full-master.qel" \
    "$work/scripts/${script%.*}.zrf" | tee "$work/$script.txt" || status=1
  tr -d '\r' <"$work/$script.txt" | grep -Eq '^[0-9]+ passed, 0 failed$' || status=1
done

step "regsvr32 /u ZRQELCompiler.dll"
wine regsvr32 /u /s "$dll" || fail "regsvr32 /u failed"
wine "$client" unregistered | tee "$work/unregistered.txt" || status=1
grep -q ' passed, 0 failed' "$work/unregistered.txt" || status=1

wineserver -k >/dev/null 2>&1 || true
if [ "$status" -ne 0 ]; then
  echo "wine-test: FAILED"
  exit 1
fi
echo "wine-test: all passed"
