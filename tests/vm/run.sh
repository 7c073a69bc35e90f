#!/usr/bin/env bash
# The package on a real kernel: builds the Debian package as README's Install
# section says, makes (or takes from the cache) a plain Debian 12 guest, and
# runs vmtest.py, which installs the package in the guest, boots it under
# QEMU with three USB hubs of a keyboard and a mouse each and a display per
# station, and checks the stations through boots, assignments and hot-plug,
# then as seats of the guest's logind with an X server per seat, and on each
# station's screen under LightDM's greeters and stock X servers. Prints one
# line per check and "N passed, N failed"; ends non-zero when a check failed.
#
#   tests/vm/run.sh            # as root; some minutes under software emulation
#
# STATION_VM_CACHE (default /var/cache/stations-vm) keeps the guest image of
# each Debian release between runs, STATION_VM_RELEASE (default bookworm)
# picks the release; STATION_VM_DIR (default build/vm) receives the guest's
# disk, its console logs, the monitor sockets and the pictures of the
# displays. STATION_VM_PACKAGE names a package already built, which is then
# tested instead of a new build.
set -euo pipefail
cd "$(dirname "$0")/../.."

if ((EUID != 0)); then
  echo "vm: run as root (mmdebstrap and mke2fs keep the guest's file owners)" >&2
  exit 1
fi

needed=(qemu-system-x86 mmdebstrap e2fsprogs python3 dpkg-dev)
missing=()
for pkg in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "vm: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if [[ -z ${STATION_VM_PACKAGE:-} ]] && ! dpkg-checkbuilddeps 2>/dev/null; then
  echo "vm: installing the build dependencies of debian/control"
  apt-get update -qq
  apt-get build-dep -y -qq --no-install-recommends ./ >/dev/null
fi

# The package, exactly as README's Install section builds it (dpkg-buildpackage),
# unless STATION_VM_PACKAGE names one already built.
package=${STATION_VM_PACKAGE:-$(DEB_BUILD_OPTIONS=nocheck tests/package/build.sh build/vm-package)}

workdir=${STATION_VM_DIR:-build/vm}
rm -rf "$workdir"
tests/vm/build_image.sh "$workdir" "${STATION_VM_RELEASE:-bookworm}"
exec python3 tests/vm/vmtest.py "$workdir" "$package"
