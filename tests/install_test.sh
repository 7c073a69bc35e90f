#!/usr/bin/env bash
# What an administrator gets: the tree `cmake --install` lays under DESTDIR,
# manual pages that render without a warning, a service unit that systemd
# accepts, a logrotate snippet that logrotate accepts, and a Debian package
# that holds the same tree, passes lintian, enables nothing, and on purge
# removes what the programs wrote and nothing else.
#
#   install_test.sh BUILD_DIR SOURCE_DIR
#
# Everything is installed into a scratch directory; the machine's own /usr
# and /etc are never written. CMAKE and CPACK may name the tools to use.
set -euo pipefail

build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
cmake=${CMAKE:-cmake}
cpack=${CPACK:-cpack}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# logrotate lives in /usr/sbin, which a user's PATH may lack.
PATH=$PATH:/usr/sbin:/sbin
failures=0
check() { echo "-- $*"; }
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
die() {
  echo "FAILED: $*" >&2
  exit 1
}

for tool in scdoc mandoc man systemd-analyze logrotate dpkg-deb dpkg-shlibdeps dpkg lintian; do
  command -v "$tool" >/dev/null || die "$tool is not installed; .ci/run installs it"
done
compgen -G "$build/man/*.gz" >/dev/null ||
  die "the build holds no manual pages: configure it again now that scdoc is installed"

# The tree an installation with prefix /usr lays, as "mode path", and
# "mode path -> target" for links; a directory is listed only when it is
# empty. One manual page per doc/man/*.scd.
expected_tree() {
  cat <<'EOF'
drwxr-xr-x /etc/X11/Xinput
-rw-r--r-- /etc/logrotate.d/stations
-rw-r--r-- /usr/lib/systemd/system/stationhotplug.service
-rw-r--r-- /usr/lib/systemd/system/stationinput.service
-rwxr-xr-x /usr/lib/udev/station_id
-rw-r--r-- /usr/lib/udev/rules.d/70-stations.rules
-rw-r--r-- /usr/lib/udev/rules.d/72-stations-seats.rules
-rwxr-xr-x /usr/sbin/stationctl
-rwxr-xr-x /usr/sbin/stationhotplug
-rwxr-xr-x /usr/sbin/stationinput
-rwxr-xr-x /usr/sbin/xsignal
-rw-r--r-- /usr/share/bash-completion/completions/stationctl
-rw-r--r-- /usr/share/doc/stations/changelog.gz
-rw-r--r-- /usr/share/doc/stations/copyright
-rw-r--r-- /usr/share/doc/stations/examples/USBINPUTTABLE.example
-rw-r--r-- /usr/share/doc/stations/examples/input-blacklist.example
-rw-r--r-- /usr/share/lintian/overrides/stations
lrwxrwxrwx /usr/share/man/man5/input-blacklist.5.gz -> usbinputtable.5.gz
EOF
  local page name
  for page in "$source"/doc/man/*.scd; do
    name=$(basename "$page" .scd)
    echo "-rw-r--r-- /usr/share/man/man${name##*.}/$name.gz"
  done
}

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
expected_tree | LC_ALL=C sort >"$scratch/expected"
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
check "cpack -G DEB builds one package"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" \
  >"$scratch/cpack.log" 2>&1 || die "cpack failed: $(cat "$scratch/cpack.log")"
debs=("$scratch"/package/stations_*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  die "expected one stations_*.deb, found: ${debs[*]}"
fi
deb=${debs[0]}
echo "   $(basename "$deb")"

check "dpkg-deb -c lists the expected tree, owned by root"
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
same_tree "the package" "$scratch/expected" "$scratch/packaged"

check "the package's unit names /usr/sbin/stationinput"
# grep reads to the end (no -q): quitting at the match would cut the pipe
# under tar and dpkg-deb, and pipefail would count that as a failure.
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/lib/systemd/system/stationinput.service |
  grep -x 'ExecStart=/usr/sbin/stationinput' >/dev/null ||
  fail "ExecStart of the packaged unit is not /usr/sbin/stationinput"

check "the package marks the logrotate snippet as a conffile and ships three maintainer scripts"
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -tf - | sed 's|^\./||' | grep -v '^$' | LC_ALL=C sort | tr '\n' ' ')
[ "$control" = "conffiles control md5sums postinst postrm prerm " ] ||
  fail "control archive holds: $control"
conffiles=$(dpkg-deb -I "$deb" conffiles)
[ "$conffiles" = "/etc/logrotate.d/stations" ] || fail "conffiles: $conffiles"
for script in postinst postrm; do
  grep -q 'udevadm control --reload-rules' <(dpkg-deb -I "$deb" "$script") ||
    fail "$script does not reload udev's rules"
done
grep -q 'deb-systemd-invoke try-restart stationhotplug.service' <(dpkg-deb -I "$deb" postinst) ||
  fail "postinst does not restart a running hot-plug watcher"
grep -q 'deb-systemd-invoke stop stationhotplug.service' <(dpkg-deb -I "$deb" prerm) ||
  fail "prerm does not stop the hot-plug watcher"

check "lintian finds no error and no warning"
if ! out=$(lintian --fail-on error,warning "$deb" 2>&1) || grep -q '^[EW]:' <<<"$out"; then
  fail "lintian: $out"
fi

# A root of its own for dpkg: the scripts run outside a chroot, below
# DPKG_ROOT, so nothing outside the scratch directory is touched (and udev is
# left alone). Installing enables nothing; purging removes what the programs
# wrote and leaves the administrator's own files.
check "a purge in a scratch root removes what the programs wrote, and only that"
root=$scratch/root
mkdir -p "$root"/var/lib/dpkg/{info,updates} "$root"/etc/X11/Xinput "$root"/etc/korvane \
  "$root"/var/log "$root"/var/lib/stationinput
touch "$root"/var/lib/dpkg/{status,available}
dpkg_root() {
  dpkg --root="$root" --force-script-chrootless --force-not-root --force-depends \
    --log=/dev/null "$@" >>"$scratch/dpkg.log" 2>&1 || die "dpkg $*: $(cat "$scratch/dpkg.log")"
}
# As an earlier version's systemctl enable stationinput.service left them:
# the watcher wanted by graphical.target. The upgrade moves its link under
# the boot unit, which then starts it whenever it is started itself.
mkdir -p "$root/etc/systemd/system/graphical.target.wants"
for unit in stationinput.service stationhotplug.service; do
  ln -s "/lib/systemd/system/$unit" "$root/etc/systemd/system/graphical.target.wants/$unit"
done
dpkg_root --install "$deb"
[ -f "$root/usr/sbin/stationinput" ] || fail "dpkg --install laid no /usr/sbin/stationinput"
check "the upgrade moves an enabled watcher's link from graphical.target to the boot unit"
[ "$(readlink "$root/etc/systemd/system/stationinput.service.wants/stationhotplug.service")" = \
  /lib/systemd/system/stationhotplug.service ] &&
  [ ! -e "$root/etc/systemd/system/graphical.target.wants/stationhotplug.service" ] &&
  [ -L "$root/etc/systemd/system/graphical.target.wants/stationinput.service" ] ||
  fail "after the upgrade: $(cd "$root/etc/systemd/system" && find . -type l | sort | tr '\n' ' ')"
mkdir -p "$root"/etc/stationinput "$root"/etc/lightdm/lightdm.conf.d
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
# The units enabled as the upgrade above left them, with an administrator's
# own unit beside them.
echo x >"$root/etc/systemd/system/kiosk.service"
dpkg_root --purge stations
left=$(cd "$root" && find etc var/log var/lib -path var/lib/dpkg -prune -o ! -type d -print |
  LC_ALL=C sort | tr '\n' ' ')
[ ! -e "$root/var/lib/stationinput" ] || fail "the purge left /var/lib/stationinput"
want="etc/X11/Xinput/keyboard-extra etc/X11/Xinput/keyboard.conf etc/X11/stations etc/korvane/input-blacklist etc/lightdm/lightdm.conf etc/lightdm/lightdm.conf.d/50-site.conf etc/stationinput/notes etc/systemd/system/kiosk.service var/log/syslog "
[ "$left" = "$want" ] || fail "after the purge: $left (want $want)"
[ ! -e "$root/usr/sbin/stationinput" ] || fail "the purge left /usr/sbin/stationinput"

# The same on a machine that had no /etc/X11/Xinput: the package lays it,
# and the purge takes it away again with what the programs wrote in it.
check "the package lays /etc/X11/Xinput where there was none, and the purge removes it and /etc/stationinput"
root=$scratch/fresh-root
mkdir -p "$root"/var/lib/dpkg/{info,updates}
touch "$root"/var/lib/dpkg/{status,available}
dpkg_root --install "$deb"
[ -d "$root/etc/X11/Xinput" ] || die "dpkg --install laid no /etc/X11/Xinput"
mode=$(stat -c %a "$root/etc/X11/Xinput")
[ "$mode" = 755 ] || fail "/etc/X11/Xinput has mode $mode, not 755"
echo -n "03:00 04:00 03:00" >"$root/etc/X11/Xinput/configstat"
for link in keyboard0 mouse0 touch3; do
  ln -s /dev/input/null "$root/etc/X11/Xinput/$link"
done
mkdir -p "$root/etc/stationinput"
echo "# stationctl seats on" >"$root/etc/stationinput/seats"
dpkg_root --purge stations
[ ! -e "$root/etc/X11/Xinput" ] || fail "the purge left /etc/X11/Xinput: $(ls -A "$root/etc/X11/Xinput")"
[ ! -e "$root/etc/stationinput" ] || fail "the purge left /etc/stationinput: $(ls -A "$root/etc/stationinput")"
left=$(cd "$root" && find . -path ./var/lib/dpkg -prune -o ! -type d -print |
  LC_ALL=C sort | tr '\n' ' ')
[ -z "$left" ] || fail "after the purge of a fresh root: $left"

check "the control file names the package and its shared-library dependencies"
[ "$(dpkg-deb -f "$deb" Package)" = stations ] || fail "Package: $(dpkg-deb -f "$deb" Package)"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libc6 (>=' <<<"$depends" || fail "Depends lacks libc6 (shlibdeps did not run?): $depends"
grep -q 'libudev1 (>=' <<<"$depends" || fail "Depends lacks libudev1, which stationhotplug needs: $depends"
echo "   Depends: $depends"

if grep -q '^STATION_STATIC_PROGRAMS:BOOL=ON$' "$build/CMakeCache.txt"; then
  check "stationinput, stationctl and station_id need no shared library, xsignal and stationhotplug do"
  for path in sbin/stationinput sbin/stationctl lib/udev/station_id sbin/stationhotplug sbin/xsignal; do
    prog=${path##*/}
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/$path" >"$scratch/$prog"
    linkage=$(file -b "$scratch/$prog")
    case $prog:$linkage in
      xsignal:*static* | stationhotplug:*static*) fail "$prog is linked statically: $linkage" ;;
      xsignal:* | stationhotplug:*) ;;
      *:*static-pie\ linked*) ;;
      *) fail "$prog is not a static position-independent program: $linkage" ;;
    esac
  done
fi

if ((failures)); then
  echo "$failures check(s) FAILED" >&2
  exit 1
fi
echo "all install checks passed"
