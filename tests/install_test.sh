#!/usr/bin/env bash
# What an installation lays: the tree `cmake --install` lays under DESTDIR,
# manual pages that render without a warning, service units that systemd
# accepts and a logrotate snippet that logrotate accepts. The Debian package
# built from it has checks of its own (tests/package/check.sh).
#
#   install_test.sh BUILD_DIR SOURCE_DIR
#
# Everything is installed into a scratch directory; the machine's own /usr
# and /etc are never written. CMAKE may name the tool to use.
set -euo pipefail

build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
cmake=${CMAKE:-cmake}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# logrotate lives in /usr/sbin, which a user's PATH may lack.
PATH=$PATH:/usr/sbin:/sbin
# shellcheck source=installed_tree.sh
. "$source/tests/installed_tree.sh"

for tool in scdoc mandoc man systemd-analyze logrotate dpkg-parsechangelog; do
  command -v "$tool" >/dev/null || die "$tool is not installed; .ci/run installs it"
done
compgen -G "$build/man/*.gz" >/dev/null ||
  die "the build holds no manual pages: configure it again now that scdoc is installed"

same_tree() {  # label expected actual
  if ! diff -u "$2" "$3" >"$scratch/tree.diff"; then
    fail "$1 differs from the expected tree (- expected, + found):"
    cat "$scratch/tree.diff" >&2
  fi
}

# ---------------------------------------------------------------------------
check "DESTDIR install with prefix /usr lays exactly the expected tree"
dest=$scratch/destdir
DESTDIR=$dest "$cmake" --install "$build" --prefix /usr >"$scratch/install.log" ||
  die "cmake --install failed: $(cat "$scratch/install.log")"
installed_tree "$source" /usr/lib/systemd/system | LC_ALL=C sort >"$scratch/expected"
(cd "$dest" && find . \( ! -type d -o -empty \) -printf '%M /%P\n' | while read -r mode path; do
  if [ -L ".$path" ]; then
    echo "$mode $path -> $(readlink ".$path")"
  else
    echo "$mode $path"
  fi
done) | LC_ALL=C sort >"$scratch/installed"
same_tree "the DESTDIR tree" "$scratch/expected" "$scratch/installed"

check "the installed unit names the program under the prefix, not under DESTDIR"
grep -qx 'ExecStart=/usr/sbin/stationinput' "$dest/usr/lib/systemd/system/stationinput.service" ||
  fail "ExecStart of the DESTDIR unit is not /usr/sbin/stationinput"
grep -qF 'IMPORT{program}="/usr/lib/udev/station_id --udev $devpath"' \
  "$dest/usr/lib/udev/rules.d/70-stations.rules" ||
  fail "the DESTDIR udev rule does not run /usr/lib/udev/station_id"
seats_rule=$dest/usr/lib/udev/rules.d/72-stations-seats.rules
for kind in 'input' 'usb", ENV{DEVTYPE}=="usb_device'; do
  grep -qF "SUBSYSTEM==\"$kind\", IMPORT{program}=\"/usr/lib/udev/station_id --seat \$devpath\"" \
    "$seats_rule" || fail "the DESTDIR seats rule does not ask /usr/lib/udev/station_id for $kind"
done
grep -qx 'TEST!="/etc/stationinput/seats", GOTO="stations_seats_end"' "$seats_rule" ||
  fail "the seats rule does not wait for /etc/stationinput/seats"
for rule in 70-stations.rules 72-stations-seats.rules; do
  grep -qE '^[^#]*(PROGRAM|RUN)' "$dest/usr/lib/udev/rules.d/$rule" &&
    fail "the udev rule $rule starts something: $(grep -E '^[^#]*(PROGRAM|RUN)' "$dest/usr/lib/udev/rules.d/$rule")"
done
grep -qx 'ExecStart=/usr/sbin/stationhotplug watch /usr/sbin/stationinput /usr/sbin/xsignal' \
  "$dest/usr/lib/systemd/system/stationhotplug.service" ||
  fail "ExecStart of the DESTDIR hot-plug unit does not name the /usr/sbin programs"

# ---------------------------------------------------------------------------
check "every manual page lints clean with mandoc and renders without warnings with man"
for page in "$dest"/usr/share/man/man*/*; do
  name=$(basename "$page" .gz)
  if ! out=$(mandoc -T lint -W warning "$page" 2>&1) || [ -n "$out" ]; then
    fail "mandoc -T lint on $name: $out"
  fi
  if ! out=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) ||
    [ -n "$out" ]; then
    fail "man -l on $name: $out"
  fi
  [ -L "$page" ] && continue
  # The title line names the page as its file does: NAME(SECTION).
  title=$(gzip -dc "$page" | sed -n 's/^\.TH "\([^"]*\)" "\([^"]*\)".*/\1(\2)/p')
  want=$(echo "${name%.*}" | tr '[:lower:]' '[:upper:]')"(${name##*.})"
  [ "$title" = "$want" ] || fail "$name has the title '$title', not '$want'"
done

# ---------------------------------------------------------------------------
# systemd-analyze verify checks that ExecStart names an executable file, and
# it resolves that name on this machine. Neither way round the DESTDIR tree
# works: the unit there names /usr/sbin/stationinput, absent here, and with
# --root=DESTDIR the standard units the service depends on (sysinit.target,
# graphical.target) are missing. So the project is installed once more, with
# a prefix inside the scratch directory: the unit's ExecStart then names the
# program that was really installed, which also shows that ExecStart follows
# the prefix. MANPATH lets the check of the Documentation= pages find ours.
# verify reports problems such as unknown keys as warnings and still exits 0,
# so any output counts as a failure.
check "systemd-analyze verify accepts the unit installed under another prefix"
prefix=$scratch/prefix/usr
"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install-prefix.log" ||
  die "cmake --install --prefix failed: $(cat "$scratch/install-prefix.log")"
unit=$prefix/lib/systemd/system/stationinput.service
grep -qx "ExecStart=$prefix/sbin/stationinput" "$unit" ||
  fail "ExecStart does not follow the prefix: $(grep ExecStart "$unit")"
grep -qx "ExecStartPost=$prefix/sbin/stationctl check --journal" "$unit" ||
  fail "ExecStartPost does not run check under the prefix: $(grep ExecStartPost "$unit")"
if ! out=$(MANPATH=$prefix/share/man systemd-analyze verify "$unit" 2>&1) ||
  [ -n "$out" ]; then
  fail "systemd-analyze verify: $out"
fi
hotplug_unit=$prefix/lib/systemd/system/stationhotplug.service
grep -qx "ExecStart=$prefix/sbin/stationhotplug watch $prefix/sbin/stationinput $prefix/sbin/xsignal" \
  "$hotplug_unit" || fail "the hot-plug ExecStart does not follow the prefix: $(grep ExecStart "$hotplug_unit")"
if ! out=$(MANPATH=$prefix/share/man systemd-analyze verify "$hotplug_unit" 2>&1) ||
  [ -n "$out" ]; then
  fail "systemd-analyze verify of the hot-plug unit: $out"
fi
# The rules name the lookup program that this installation laid.
for rule in 70-stations.rules 72-stations-seats.rules; do
  grep -qF "IMPORT{program}=\"$prefix/lib/udev/station_id --" "$prefix/lib/udev/rules.d/$rule" ||
    fail "$rule does not follow the prefix: $(grep IMPORT "$prefix/lib/udev/rules.d/$rule")"
done
[ -x "$prefix/lib/udev/station_id" ] || fail "no station_id under $prefix/lib/udev"

check "the unit runs once before the display manager and takes status 1 for success"
for line in Type=oneshot SuccessExitStatus=1 Before=display-manager.service \
  WantedBy=graphical.target Also=stationhotplug.service; do
  grep -qx "$line" "$unit" || fail "the unit lacks the line $line"
done
# A machine without its station count cannot be used: the unit fails there
# rather than being skipped.
grep -q '^ConditionPathExists=' "$unit" &&
  fail "the unit is skipped, not failed, on a machine without its station count"

check "the hot-plug watcher follows the boot unit, says when it listens and is enabled with it"
for line in Type=notify Restart=on-failure Requisite=stationinput.service \
  After=stationinput.service ConditionPathExists=/etc/X11/stations WantedBy=stationinput.service \
  "RestrictAddressFamilies=AF_UNIX AF_NETLINK"; do
  grep -qx "$line" "$hotplug_unit" || fail "the hot-plug unit lacks the line $line"
done
grep -q '^PrivateNetwork=yes' "$hotplug_unit" &&
  fail "the hot-plug unit has a network of its own, where udev's monitor cannot reach it"

check "logrotate accepts the snippet"
if ! out=$(logrotate -d -s "$scratch/logrotate.state" "$dest/etc/logrotate.d/stations" 2>&1) ||
  grep -qi 'error' <<<"$out"; then
  fail "logrotate -d: $out"
fi
for log in /var/log/usbinput.log /var/log/korvane-start.log; do
  grep -q "considering log $log\$" <<<"$out" || fail "logrotate does not consider $log"
done

# ---------------------------------------------------------------------------
check "the programs' version is the version of debian/changelog"
built=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
packaged=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
[ "$built" = "$packaged" ] ||
  fail "CMakeLists.txt gives version $built, debian/changelog $packaged: give both the same"

if ((failures)); then
  echo "$failures check(s) FAILED" >&2
  exit 1
fi
echo "all install checks passed"
