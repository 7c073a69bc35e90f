#!/usr/bin/env bash
# Builds the package twice, from copies of the source tree at two different
# paths made at two different times, with the SOURCE_DATE_EPOCH that
# dpkg-buildpackage takes from debian/changelog, and checks that every
# package of the two builds is byte for byte the same. Prints each
# package's SHA-256; ends non-zero when they differ (diffoscope, when
# installed, then says where).
#
#   tests/package/reproducible.sh [DIR]    # DIR: build/package by default
#
# The first build's packages stay in DIR/a for the checks that follow.
# DEB_BUILD_OPTIONS defaults to nocheck here: the tests have their own run.
set -euo pipefail
cd "$(dirname "$0")/../.."

dir=${1:-build/package}
export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS-nocheck}
# dpkg-buildpackage takes it from the changelog itself, unless it is set.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l debian/changelog -S Timestamp)
export SOURCE_DATE_EPOCH
first=$dir/a
second=$dir/elsewhere/b/at-another-depth
rm -rf "$second"
tests/package/build.sh "$first" >/dev/null
sleep 1  # the second copy's files are younger than the first's
tests/package/build.sh "$second" >/dev/null

echo "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"
status=0
for deb in "$first"/*.deb; do
  name=$(basename "$deb")
  other=$second/$name
  sha256sum "$deb" "$other" 2>/dev/null | sed 's/^/  /' || true
  if [ ! -f "$other" ]; then
    echo "reproducible: the second build made no $name" >&2
    status=1
  elif ! cmp -s "$deb" "$other"; then
    echo "reproducible: $name differs between the two builds" >&2
    command -v diffoscope >/dev/null && diffoscope "$deb" "$other" >&2 || true
    status=1
  fi
done
if ((status == 0)); then
  echo "reproducible: both builds gave the same packages"
fi
exit $status
