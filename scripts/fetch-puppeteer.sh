#!/usr/bin/env bash
# Fetches puppeteer-core (the browser driver of the page tests; the browser itself is
# Debian's chromium) with npm into a build directory:
#
#   scripts/fetch-puppeteer.sh DEST_DIR
#
# On success DEST_DIR/node_modules/puppeteer-core is there; a second run with it present
# does nothing. When the registry cannot be reached the script says so and exits 0:
# the page tests then skip with that message.
set -euo pipefail

dest=${1:?usage: fetch-puppeteer.sh DEST_DIR}
# The last line that runs on the Node.js of Debian stable (20).
version=24.10.0
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)

if [ -f "$dest/node_modules/puppeteer-core/package.json" ] && [ -f "$dest/.version-$version" ]; then
  exit 0
fi
if ! command -v npm >/dev/null; then
  echo "fetch-puppeteer: npm is not installed; the page tests will skip" >&2
  exit 0
fi

rm -rf "$dest/node_modules" "$dest"/.version-* "$dest/package.json" "$dest/package-lock.json"
echo '{"name": "qel-page-tests", "private": true}' >"$dest/package.json"
if ! (cd "$dest" && timeout 240 npm install --silent --no-audit --no-fund --ignore-scripts \
        "puppeteer-core@$version" >"$dest/npm.log" 2>&1); then
  echo "fetch-puppeteer: npm install failed (registry unreachable?); the page tests will skip" >&2
  sed 's/^/  /' "$dest/npm.log" >&2 || true
  rm -rf "$dest/node_modules"
  exit 0
fi
touch "$dest/.version-$version"
