#!/usr/bin/env bash
# Runs the package's own tests (debian/tests) with autopkgtest, on the
# package installed in a plain Debian 12 chroot made from Debian's packages:
# the demo's story and every system test, against the installed programs.
#
#   tests/package/autopkgtest.sh DIR    # as root; DIR: where build.sh built
#
# The chroot holds the build dependencies already, so that autopkgtest
# only installs the package; its tarball is cached under
# $STATION_AUTOPKGTEST_CACHE (default /var/cache/stations-autopkgtest) by
# the hash of this script and of debian/control. The chroot is unpacked
# afresh for every run into DIR/autopkgtest-root and gets /proc, /sys and
# /dev in a mount namespace of its own, which ends with the run; the
# results go to DIR/autopkgtest. Needs the host's apt sources, which the
# chroot gets too.
set -euo pipefail
cd "$(dirname "$0")/../.."

if ((EUID != 0)); then
  echo "autopkgtest: run as root (the chroot keeps its files' owners)" >&2
  exit 1
fi
dir=$(cd "${1:?usage: tests/package/autopkgtest.sh DIR}" && pwd)
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
deb=$dir/stations_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] && [ -d "$dir/stations/debian" ] ||
  { echo "autopkgtest: no $deb: build it first with tests/package/build.sh $dir" >&2; exit 1; }

# Build-Depends as package names, every build profile's included.
build_depends() {
  perl -MDpkg::Control::Info -MDpkg::Deps -e '
    my $source = Dpkg::Control::Info->new("debian/control")->get_source();
    my $deps = deps_parse($source->{"Build-Depends"}, build_dep => 1,
                          reduce_restrictions => 1);
    print join(",", map { $_->{package} } $deps->get_deps()), "\n";'
}

cache=${STATION_AUTOPKGTEST_CACHE:-/var/cache/stations-autopkgtest}
key=$(cat "$0" debian/control | sha256sum | cut -c1-16)
tarball=$cache/bookworm-$key.tar
if [[ -s $tarball ]]; then
  echo "autopkgtest: chroot from the cache ($tarball)"
else
  echo "autopkgtest: making the chroot (Debian 12, with the build dependencies)"
  mkdir -p "$cache"
  find "$cache" -mindepth 1 -maxdepth 1 -name 'bookworm-*' ! -name "bookworm-$key.tar" -delete
  sources=()
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -s $f ]] && grep -qE '^[[:space:]]*(deb|Types:)' "$f" && sources+=("$f")
  done
  ((${#sources[@]})) || { echo "autopkgtest: the host has no apt sources" >&2; exit 1; }
  mmdebstrap --quiet --format=tar --variant=apt --include="apt-utils,build-essential,$(build_depends)" \
    bookworm "$tarball.part" "${sources[@]}"
  mv "$tarball.part" "$tarball"
fi

root=$dir/autopkgtest-root
results=$dir/autopkgtest
rm -rf "$root" "$results"
mkdir "$root"
tar -xf "$tarball" -C "$root"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

# autopkgtest exits 0 when every test passed, 2 when one was skipped, 4 or
# more when one failed or the run could not be made.
status=0
unshare --mount --propagation private bash -c '
  set -e
  root=$1; shift
  mount --bind "$root" "$root"  # the tests make / private: it must be a mount
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  exec "$@"' sh "$root" \
  autopkgtest --output-dir "$results" "$deb" "$dir/stations" -- chroot "$root" ||
  status=$?
echo "autopkgtest: $(cat "$results/summary" 2>/dev/null || echo "no summary"), status $status"
rm -rf "$root"
exit $status
