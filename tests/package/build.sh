#!/usr/bin/env bash
# Builds the Debian package as README's Install section says, with
# `dpkg-buildpackage -us -uc -b`, in a copy of the source tree at
# DIR/stations, so that the tree itself stays clean and two builds can be
# made from two different places. The packages land in DIR; the path of
# the main one is printed last. The copy is cleaned again afterwards
# (debian/rules clean), as autopkgtest takes it.
#
#   tests/package/build.sh DIR
#
# The copy holds the files git knows of (tracked, or new and not ignored)
# as they are in the working tree, or, outside a git checkout, every file
# but the build folders; like a fresh clone, its files are as old as the
# copy. DEB_BUILD_OPTIONS is passed on as given (with
# parallel=N added when it names none).
set -euo pipefail

if (($# != 1)); then
  echo "usage: tests/package/build.sh DIR" >&2
  exit 2
fi
source=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
rm -rf "$out/stations" "$out"/stations[_-]*
mkdir "$out/stations"

list_files() {
  if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$source" ls-files -z --cached --others --exclude-standard
  else
    (cd "$source" && find . -path ./build -prune -o -path './obj-*' -prune -o \
      -path ./debian/stations -prune -o ! -type d -print0)
  fi
}
# A file deleted from the working tree but not from git's index is left out.
(cd "$source" && list_files | while IFS= read -r -d '' name; do
  [ -e "$name" ] || [ -L "$name" ] && printf '%s\0' "$name"
done | tar --null -T - -cf -) | tar -xmf - -C "$out/stations"

options=${DEB_BUILD_OPTIONS:-}
[[ $options == *parallel=* ]] || options="$options parallel=$(nproc)"
(cd "$out/stations" && DEB_BUILD_OPTIONS=$options dpkg-buildpackage -us -uc -b) \
  >"$out/build.log" 2>&1 || {
  tail -n 60 "$out/build.log" >&2
  echo "package: dpkg-buildpackage failed; the whole log is $out/build.log" >&2
  exit 1
}
(cd "$out/stations" && debian/rules clean) >>"$out/build.log" 2>&1
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
echo "$out/stations_${version}_$(dpkg --print-architecture).deb"
