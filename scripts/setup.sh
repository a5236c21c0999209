#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those that are missing. Safe to run
# any number of times.
#
#   scripts/setup.sh            the build: library, qelc, its man page (run-example.sh)
#   scripts/setup.sh --test     the build and everything the test suite needs too
#   scripts/setup.sh [--test] PACKAGE...   and these packages besides
#
# To give the tests another package, add it to test_packages below.
set -euo pipefail

# libxml2 loads the documents that carry a document type declaration; libdeflate
# computes the CRC-32 of the stamp (zlib where it is missing, as in the Windows builds).
build_packages=(cmake g++ make pkgconf libpugixml-dev libxml2-dev zlib1g-dev libdeflate-dev libcli11-dev nlohmann-json3-dev help2man)
# The Python module qelc, built whenever pybind11 is found, for Debian's python3.
build_packages+=(pybind11-dev python3-pybind11 python3-dev)
# qelc serve: its HTTP library, and libcrypto for base64 and the token digests.
build_packages+=(libcpp-httplib-dev libssl-dev)
# The test suite: GoogleTest and the benchmarks.
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev)
# expat: the strict XML reader the tests check every compiled program with.
test_packages+=(libexpat1-dev)
# strace: a test watches what qelc opens while it reads a master program.
test_packages+=(strace)
# pytest runs the Python module's tests.
test_packages+=(python3-pytest)
# wrk: the load test of qelc serve (scripts/serve-bench.py).
test_packages+=(wrk)
# The Windows automation server and qelc.exe: mingw-w64 cross builds of both
# bitnesses, widl, Wine with its 32-bit half (wine32:i386, which needs the i386
# architecture, added below), and dpkg-source for the pugixml and libxml2 source
# packages.
test_packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools libz-mingw-w64-dev wine wine64
                wine32:i386 libwine-dev dpkg-dev)
# Headless Chromium renders the HTML report in the report tests.
test_packages+=(chromium)
# The JSON Schemas of qelc's outputs (docs/schemas/) and SARIF are checked with it.
test_packages+=(python3-jsonschema)
# npm fetches the XML conformance suite at test time. A machine whose Node.js comes
# with its own npm (not Debian's packages) must not get Debian's npm on top: the two
# conflict, and apt refuses.
if ! command -v npm >/dev/null 2>&1; then test_packages+=(npm); fi

packages=("${build_packages[@]}")
if [ "${1:-}" = "--test" ]; then
  shift
  packages+=("${test_packages[@]}")
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
# Packages of another architecture (name:arch) need that architecture added first.
for p in "${missing[@]}"; do
  case "$p" in
    *:*)
      arch=${p##*:}
      if [ "$arch" != "$(dpkg --print-architecture)" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        $SUDO dpkg --add-architecture "$arch"
      fi ;;
  esac
done
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
