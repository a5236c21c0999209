#!/usr/bin/env bash
# Fetches Debian's pugixml source package into a build directory, for the Windows
# cross build (Debian ships no mingw build of pugixml).
#
#   scripts/fetch-pugixml-source.sh DEST_DIR
#
# On success the unpacked tree is DEST_DIR/source (scripts/fetch-debian-source.sh).
set -euo pipefail
exec "$(dirname "$0")/fetch-debian-source.sh" pugixml "${1:?usage: fetch-pugixml-source.sh DEST_DIR}" \
  src/pugixml.cpp src/pugixml.hpp
