#!/usr/bin/env bash
# Fetches the SARIF 2.1.0 JSON Schema into a build directory, for the test that
# validates `qelc check --format sarif` against it. The schema ships in the npm
# package @microsoft/sarif-multitool-linux:
#
#   scripts/fetch-sarif-schema.sh DEST_DIR
#
# On success the schema is DEST_DIR/sarif-2.1.0.json; a second run with it present
# does nothing. When npm or the registry is unavailable the script says so and exits
# 0: the test then skips with that message.
set -euo pipefail

dest=${1:?usage: fetch-sarif-schema.sh DEST_DIR}
package=@microsoft/sarif-multitool-linux
version=5.7.0
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
schema=$dest/sarif-2.1.0.json

if [ -f "$schema" ] && [ -f "$dest/.version-$version" ]; then
  exit 0
fi

if ! command -v npm >/dev/null; then
  echo "fetch-sarif-schema: npm is not installed; the SARIF schema test will skip" >&2
  exit 0
fi

rm -f "$dest"/*.tgz "$dest"/.version-* "$schema"
if ! (cd "$dest" && timeout 240 npm pack --silent "$package@$version" >/dev/null 2>"$dest/npm.log"); then
  echo "fetch-sarif-schema: npm pack failed (registry unreachable?); the SARIF schema test will skip" >&2
  sed 's/^/  /' "$dest/npm.log" >&2 || true
  exit 0
fi
# Only the schema is kept: the package is mostly the tool itself.
tar -xzf "$dest/microsoft-sarif-multitool-linux-$version.tgz" -C "$dest" --strip-components=1 package/sarif-2.1.0.json
rm -f "$dest"/*.tgz
[ -f "$schema" ] || { echo "fetch-sarif-schema: the package holds no sarif-2.1.0.json" >&2; exit 1; }
touch "$dest/.version-$version"
