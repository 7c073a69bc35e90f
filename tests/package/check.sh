#!/usr/bin/env bash
# What dpkg-buildpackage made, as an administrator gets it: a package that
# holds the installation's tree and nothing else, names what it was built
# from, passes lintian, keeps its hardening in every program, enables
# nothing on installing, takes its upgrade steps from 0.1.0 once and never
# again, and on purge removes what the programs wrote and nothing else.
#
#   tests/package/check.sh DIR    # DIR: where tests/package/build.sh built
#
# dpkg runs in scratch roots (dpkg --root), in a mount namespace of its own
# where /run/systemd is hidden: the maintainer scripts find no running
# systemd, and nothing outside the scratch directory is touched.
set -euo pipefail
cd "$(dirname "$0")/../.."
source=$(pwd)

dir=$(cd "${1:?usage: tests/package/check.sh DIR}" && pwd)
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
arch=$(dpkg --print-architecture)
deb=$dir/stations_${version}_$arch.deb
dbgsym=$dir/stations-dbgsym_${version}_$arch.deb
changes=$dir/stations_${version}_$arch.changes
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# shellcheck source=../installed_tree.sh
. tests/installed_tree.sh

for tool in dpkg-deb dpkg lintian readelf nm file unshare; do
  command -v "$tool" >/dev/null || die "$tool is not installed; .ci/run installs it"
done
for file in "$deb" "$dbgsym" "$changes"; do
  [ -f "$file" ] || die "no $file: build it first with tests/package/build.sh $dir"
done

# ---------------------------------------------------------------------------
# The package holds the installation, its units where debhelper looks for
# them, and what debhelper adds.
expected_tree() {
  installed_tree "$source" /lib/systemd/system
  cat <<'TREE'
-rw-r--r-- /usr/share/doc/stations/changelog.gz
-rw-r--r-- /usr/share/doc/stations/copyright
-rw-r--r-- /usr/share/lintian/overrides/stations
TREE
}

check "the package holds exactly the expected tree, owned by root"
expected_tree | LC_ALL=C sort >"$scratch/expected"
dpkg-deb -c "$deb" | awk '
  function owner(line) {
    return $2 == "root/root" ? line : line " (owner " $2 ")"
  }
  {
    path = $6; sub(/^\./, "", path); sub(/\/$/, "", path)
    parent = path; sub(/\/[^\/]*$/, "", parent); filled[parent] = 1
    if ($1 ~ /^d/) { dirs[path] = owner($1 " " path); next }
    line = $1 " " path
    if ($7 == "->") line = line " -> " $8
    print owner(line)
  }
  END { for (dir in dirs) if (!(dir in filled)) print dirs[dir] }
' | LC_ALL=C sort >"$scratch/packaged"
diff -u "$scratch/expected" "$scratch/packaged" >&2 ||
  fail "the package differs from the expected tree (- expected, + found)"

check "the units and rules name the programs where the package puts them"
member() { dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ".$1"; }
grep -qx 'ExecStart=/usr/sbin/stationinput' <(member /lib/systemd/system/stationinput.service) ||
  fail "ExecStart of the packaged boot unit is not /usr/sbin/stationinput"
grep -qx 'ExecStart=/usr/sbin/stationhotplug watch /usr/sbin/stationinput /usr/sbin/xsignal' \
  <(member /lib/systemd/system/stationhotplug.service) ||
  fail "ExecStart of the packaged watcher does not name the /usr/sbin programs"
grep -qF 'IMPORT{program}="/usr/lib/udev/station_id --udev $devpath"' \
  <(member /usr/lib/udev/rules.d/70-stations.rules) ||
  fail "the packaged udev rule does not run /usr/lib/udev/station_id"

# ---------------------------------------------------------------------------
check "the control file names the package, what it needs and what it was built from"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = stations ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ -n "$(field Homepage)" ] || fail "the package has no Homepage"
depends=$(field Depends)
for library in libc6 libudev1; do
  grep -q "$library (>=" <<<"$depends" || fail "Depends lacks $library: $depends"
done
echo "   Depends: $depends"
# The static programs hold the C library, the C++ library and GCC's
# runtime of this machine's toolchain: Built-Using names their sources at
# the versions installed here.
built_using=$(field Built-Using)
echo "   Built-Using: $built_using"
for lib in libc.a libstdc++.a libgcc.a; do
  package=$(dpkg-query -S "$(realpath "$(g++ -print-file-name=$lib)")" | cut -d: -f1)
  want=$(dpkg-query -W -f '${source:Package} (= ${source:Version})' "$package")
  grep -qF "$want" <<<"$built_using" || fail "Built-Using lacks $want (for $lib)"
done

check "the programs print the package's version"
dpkg-deb -x "$deb" "$scratch/unpacked"
for program in usr/sbin/stationinput usr/sbin/stationctl usr/lib/udev/station_id; do
  out=$("$scratch/unpacked/$program" --version) || true
  [ "$out" = "${program##*/} $version" ] || fail "$program --version: $out"
done

check "the copyright file gives the licence, GPL-2.0-or-later"
copyright=$scratch/unpacked/usr/share/doc/stations/copyright
grep -qx 'License: GPL-2.0-or-later' "$copyright" ||
  fail "debian/copyright names no GPL-2.0-or-later licence"
grep -qF '/usr/share/common-licenses/GPL-2' "$copyright" ||
  fail "debian/copyright does not point at the licence's text"

# ---------------------------------------------------------------------------
check "every program keeps its hardening; the static ones are static PIE"
# The symbols of the stripped programs are in the debug package, one file
# per build ID.
dpkg-deb -x "$dbgsym" "$scratch/debug"
for path in usr/sbin/stationinput usr/sbin/stationctl usr/lib/udev/station_id \
  usr/sbin/stationhotplug usr/sbin/xsignal; do
  program=$scratch/unpacked/$path
  name=${path##*/}
  linkage=$(file -b "$program")
  case $name:$linkage in
    xsignal:*static* | stationhotplug:*static*) fail "$name is linked statically: $linkage" ;;
    xsignal:* | stationhotplug:*) ;;
    *:*static-pie\ linked*) ;;
    *) fail "$name is not a static position-independent program: $linkage" ;;
  esac
  readelf -d "$program" | grep -q 'FLAGS.*BIND_NOW' || fail "$name is not linked with -z now"
  readelf -d "$program" | grep -q 'FLAGS_1.*PIE' || fail "$name is not position independent"
  readelf -lW "$program" | grep -q GNU_RELRO || fail "$name has no read-only relocations"
  id=$(readelf -n "$program" | sed -n 's/^ *Build ID: //p')
  symbols=$(nm "$scratch/debug/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" 2>/dev/null) ||
    { fail "no debug symbols of $name (build ID $id)"; continue; }
  grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$name has no stack protector"
  [ "$name" = xsignal ] && continue  # it calls nothing the C library checks
  grep -qE ' (U|T) __[a-z]*printf_chk' <<<"$symbols" ||
    fail "$name calls no checked printf: built without _FORTIFY_SOURCE?"
done

# ---------------------------------------------------------------------------
check "lintian --pedantic -I finds no error and no warning"
lintian_out=$(lintian --allow-root --pedantic -I --fail-on error,warning "$changes" 2>&1) ||
  fail "lintian failed"
echo "   lintian's full output (empty when nothing is found):"
[ -z "$lintian_out" ] || sed 's/^/   /' <<<"$lintian_out"
grep -q '^[EW]:' <<<"$lintian_out" && fail "lintian reports errors or warnings"

# ---------------------------------------------------------------------------
# Runs dpkg in a scratch root, in a mount namespace where /run/systemd is
# hidden.
dpkg_in() {
  local root=$1
  shift
  local mapped=()
  ((EUID == 0)) || mapped=(--map-root-user)
  unshare --mount "${mapped[@]}" sh -c \
    '{ [ ! -d /run/systemd ] || mount -t tmpfs none /run/systemd; } && exec "$@"' sh \
    dpkg --root="$root" --force-script-chrootless --force-not-root --force-depends \
    --log=/dev/null "$@" >>"$scratch/dpkg.log" 2>&1 ||
    die "dpkg $*: $(cat "$scratch/dpkg.log")"
}
new_root() {
  mkdir -p "$1"/var/lib/dpkg/{info,updates}
  touch "$1"/var/lib/dpkg/{status,available}
}
links_in() {
  (cd "$1/etc/systemd/system" 2>/dev/null && find . -type l -printf '%P -> %l\n' | LC_ALL=C sort)
}

# An earlier version, as dpkg knew it: an empty package of version 0.1.0.
old=$scratch/old
mkdir -p "$old/DEBIAN"
cat >"$old/DEBIAN/control" <<EOF
Package: stations
Version: 0.1.0
Architecture: $arch
Maintainer: $(field Maintainer)
Description: Input devices of a multi-station workstation, as built before
EOF
dpkg-deb --root-owner-group -b "$old" "$scratch/stations_0.1.0.deb" >/dev/null

check "installing enables nothing and lays /etc/X11/Xinput, 0755"
root=$scratch/fresh
new_root "$root"
dpkg_in "$root" --install "$deb"
[ -f "$root/usr/sbin/stationinput" ] || fail "dpkg --install laid no /usr/sbin/stationinput"
[ -z "$(links_in "$root")" ] || fail "installing enabled: $(links_in "$root")"
mode=$(stat -c %a "$root/etc/X11/Xinput")
[ "$mode" = 755 ] || fail "/etc/X11/Xinput has mode $mode, not 755"

check "the upgrade from 0.1.0 moves the watcher's link and closes the state directory, once"
root=$scratch/upgraded
new_root "$root"
dpkg_in "$root" --install "$scratch/stations_0.1.0.deb"
# As 0.1.0's systemctl enable stationinput.service left the machine: the
# watcher wanted by graphical.target, the state directory open to all.
wants=$root/etc/systemd/system/graphical.target.wants
mkdir -p "$wants" "$root/var/lib/stationinput"
chmod 0755 "$root/var/lib/stationinput"
for unit in stationinput.service stationhotplug.service; do
  ln -s "/lib/systemd/system/$unit" "$wants/$unit"
done
dpkg_in "$root" --install "$deb"
want="graphical.target.wants/stationinput.service -> /lib/systemd/system/stationinput.service
stationinput.service.wants/stationhotplug.service -> /lib/systemd/system/stationhotplug.service"
[ "$(links_in "$root")" = "$want" ] || fail "after the upgrade: $(links_in "$root")"
mode=$(stat -c %a "$root/var/lib/stationinput")
[ "$mode" = 700 ] || fail "after the upgrade /var/lib/stationinput has mode $mode, not 700"
# A configure of this version again (a reinstall) takes no step of 0.1.0:
# what the administrator set since stays.
chmod 0750 "$root/var/lib/stationinput"
ln -s /lib/systemd/system/stationhotplug.service "$wants/stationhotplug.service"
dpkg_in "$root" --install "$deb"
[ -L "$wants/stationhotplug.service" ] || fail "a reinstall moved the watcher's link again"
mode=$(stat -c %a "$root/var/lib/stationinput")
[ "$mode" = 750 ] || fail "a reinstall changed /var/lib/stationinput to $mode"
rm "$wants/stationhotplug.service"

check "the upgrade from 0.1.0 enables the watcher where the boot unit was enabled without it"
other=$scratch/without-watcher
new_root "$other"
dpkg_in "$other" --install "$scratch/stations_0.1.0.deb"
mkdir -p "$other/etc/systemd/system/graphical.target.wants"
ln -s /lib/systemd/system/stationinput.service \
  "$other/etc/systemd/system/graphical.target.wants/stationinput.service"
dpkg_in "$other" --install "$deb"
[ "$(links_in "$other")" = "$want" ] || fail "after the upgrade: $(links_in "$other")"

check "a purge removes what the programs wrote and the enable links, and only that"
mkdir -p "$root"/etc/X11/Xinput "$root"/etc/korvane "$root"/var/log "$root"/etc/stationinput \
  "$root"/etc/lightdm/lightdm.conf.d
written=(etc/usbinput etc/usbhub etc/X11/Xinput/configstat var/log/usbinput.log
  var/log/usbinput.log.1 var/log/korvane-start.log var/log/korvane-start.log.2.gz
  var/lib/stationinput/remembered var/lib/stationinput/joined etc/stationinput/seats
  etc/stationinput/screens etc/lightdm/lightdm.conf.d/70-stations.conf)
kept=(etc/X11/stations etc/korvane/input-blacklist etc/X11/Xinput/keyboard.conf
  var/log/syslog etc/stationinput/notes etc/lightdm/lightdm.conf
  etc/lightdm/lightdm.conf.d/50-site.conf)
for file in "${written[@]}" "${kept[@]}"; do
  echo x >"$root/$file"
done
for link in keyboard0 mouse0 touch12 barcode1 magreader9; do
  ln -s /dev/input/null "$root/etc/X11/Xinput/$link"
done
ln -s /dev/input/event3 "$root/etc/X11/Xinput/keyboard-extra"
echo x >"$root/etc/systemd/system/kiosk.service"
dpkg_in "$root" --purge stations
left=$(cd "$root" && find etc var/log var/lib -path var/lib/dpkg -prune -o ! -type d -print |
  LC_ALL=C sort | tr '\n' ' ')
want="etc/X11/Xinput/keyboard-extra etc/X11/Xinput/keyboard.conf etc/X11/stations etc/korvane/input-blacklist etc/lightdm/lightdm.conf etc/lightdm/lightdm.conf.d/50-site.conf etc/stationinput/notes etc/systemd/system/kiosk.service var/log/syslog "
[ "$left" = "$want" ] || fail "after the purge: $left (want $want)"
[ ! -e "$root/var/lib/stationinput" ] || fail "the purge left /var/lib/stationinput"
[ ! -e "$root/usr/sbin/stationinput" ] || fail "the purge left /usr/sbin/stationinput"

check "on a machine that had no /etc/X11/Xinput, the purge removes it and /etc/stationinput"
root=$scratch/fresh
echo -n "03:00 04:00 03:00" >"$root/etc/X11/Xinput/configstat"
for link in keyboard0 mouse0 touch3; do
  ln -s /dev/input/null "$root/etc/X11/Xinput/$link"
done
mkdir -p "$root/etc/stationinput"
echo "# stationctl seats on" >"$root/etc/stationinput/seats"
dpkg_in "$root" --purge stations
[ ! -e "$root/etc/X11/Xinput" ] || fail "the purge left /etc/X11/Xinput: $(ls -A "$root/etc/X11/Xinput")"
[ ! -e "$root/etc/stationinput" ] || fail "the purge left /etc/stationinput"
left=$(cd "$root" && find . -path ./var/lib/dpkg -prune -o ! -type d -print |
  LC_ALL=C sort | tr '\n' ' ')
[ -z "$left" ] || fail "after the purge of a fresh root: $left"

if ((failures)); then
  echo "$failures package check(s) FAILED" >&2
  exit 1
fi
echo "all package checks passed"
