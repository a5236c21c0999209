#!/usr/bin/env bash
# Fetches a Debian source package into a build directory, for the Windows cross
# build (Debian ships no mingw builds of the libraries the engine uses).
#
#   scripts/fetch-debian-source.sh PACKAGE DEST_DIR FILE...
#
# The source is fetched through a throw-away apt configuration under DEST_DIR that
# only knows the deb-src entries of the Debian archive this machine already uses;
# the system's own apt configuration, lists and cache are not touched. On success
# the unpacked tree is DEST_DIR/source, holding every FILE (paths relative to the
# tree's top), and a second run with those files present does nothing.
set -euo pipefail

usage="usage: fetch-debian-source.sh PACKAGE DEST_DIR FILE..."
package=${1:?$usage}
dest=${2:?$usage}
shift 2
[ "$#" -gt 0 ] || { echo "$usage" >&2; exit 2; }
files=("$@")
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)

# Every file the caller needs is in the tree.
complete() {  # TREE
  local f
  for f in "${files[@]}"; do [ -f "$1/$f" ] || return 1; done
}
if complete "$dest/source"; then
  exit 0
fi

apt_root="$dest/apt"
rm -rf "$apt_root" "$dest/download"
mkdir -p "$apt_root/sources.list.d" "$apt_root/lists/partial" "$apt_root/cache/archives/partial" \
  "$dest/download"
: > "$apt_root/sources.list"
: > "$apt_root/preferences"

# deb-src twins of the machine's deb entries, in the format each was written in.
parts=(/etc/apt/sources.list.d/*.sources)
found=0
for file in "${parts[@]}"; do
  [ -f "$file" ] || continue
  # Keep the stanzas whose Types name "deb", with Types rewritten to deb-src.
  awk '
    BEGIN { RS = ""; ORS = "\n\n" }
    {
      n = split($0, lines, "\n"); out = ""; binary = 0
      for (i = 1; i <= n; i++) {
        line = lines[i]
        if (line ~ /^[Tt]ypes:/) {
          if (line ~ /[ \t]deb([ \t]|$)/) binary = 1
          line = "Types: deb-src"
        }
        if (line ~ /^[Ee]nabled:/) continue
        out = out line "\n"
      }
      if (binary) print out
    }' "$file" > "$apt_root/sources.list.d/$(basename "$file")"
  if grep -q '^Types: deb-src' "$apt_root/sources.list.d/$(basename "$file")"; then found=1; fi
done
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] || continue
  if grep -Eq '^[[:space:]]*deb[[:space:]]' "$file"; then
    sed -n -E 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$file" >> "$apt_root/sources.list"
    found=1
  fi
done
if [ "$found" -eq 0 ]; then
  echo "fetch-debian-source: no Debian archive found in /etc/apt" >&2
  exit 1
fi

apt_options=(
  -o "Dir::Etc::SourceList=$apt_root/sources.list"
  -o "Dir::Etc::SourceParts=$apt_root/sources.list.d"
  -o "Dir::Etc::Preferences=$apt_root/preferences"
  -o "Dir::Etc::PreferencesParts=/dev/null"
  -o "Dir::State::Lists=$apt_root/lists"
  -o "Dir::Cache=$apt_root/cache"
  -o "Dir::Cache::pkgcache="
  -o "Dir::Cache::srcpkgcache="
  -o "APT::Get::List-Cleanup=false"
)
# As root apt downloads as its sandbox user, who may not be able to write here.
if [ "$(id -u)" -eq 0 ]; then apt_options+=(-o "APT::Sandbox::User=root"); fi

apt-get "${apt_options[@]}" -qq update
(cd "$dest/download" && apt-get "${apt_options[@]}" -qq source --download-only "$package")

# Unpack with Debian's patches applied where dpkg-source is at hand (the tree the
# system's own library was built from), else the upstream tarball as it is.
rm -rf "$dest/unpack" "$dest/source"
mkdir -p "$dest/unpack"
dsc=$(ls "$dest"/download/"$package"_*.dsc 2>/dev/null | head -n 1)
orig=$(ls "$dest"/download/"$package"_*.orig.tar.* 2>/dev/null | head -n 1)
if [ -n "$dsc" ] && command -v dpkg-source >/dev/null 2>&1; then
  (cd "$dest/unpack" && dpkg-source --no-check -q -x "$dsc" "$package" >/dev/null)
elif [ -n "$orig" ]; then
  tar -xf "$orig" -C "$dest/unpack"
else
  echo "fetch-debian-source: apt fetched no $package source package" >&2
  exit 1
fi
top=$(find "$dest/unpack" -mindepth 1 -maxdepth 1 -type d | head -n 1)
if [ -z "$top" ] || ! complete "$top"; then
  echo "fetch-debian-source: the $package source package lacks one of: ${files[*]}" >&2
  exit 1
fi
mv "$top" "$dest/source"
rm -rf "$dest/unpack" "$apt_root"
echo "$package source: $(basename "${dsc:-$orig}") unpacked in $dest/source"
