# Sourced by the checks of an installation (install_test.sh) and of the
# package (package/check.sh): how a check is told and failed, and the tree
# an installation with prefix /usr lays.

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

# The tree of an installation with prefix /usr and its units in UNITDIR,
# as "mode path", and "mode path -> target" for links; a directory is
# listed only when it is empty. One manual page per doc/man/*.scd of
# SOURCE.
#   installed_tree SOURCE UNITDIR
installed_tree() {
  local source=$1 unitdir=$2 page name
  cat <<TREE
drwxr-xr-x /etc/X11/Xinput
-rw-r--r-- /etc/logrotate.d/stations
-rw-r--r-- $unitdir/stationhotplug.service
-rw-r--r-- $unitdir/stationinput.service
-rwxr-xr-x /usr/lib/udev/station_id
-rw-r--r-- /usr/lib/udev/rules.d/70-stations.rules
-rw-r--r-- /usr/lib/udev/rules.d/72-stations-seats.rules
-rwxr-xr-x /usr/sbin/stationctl
-rwxr-xr-x /usr/sbin/stationhotplug
-rwxr-xr-x /usr/sbin/stationinput
-rwxr-xr-x /usr/sbin/xsignal
-rw-r--r-- /usr/share/bash-completion/completions/stationctl
-rw-r--r-- /usr/share/doc/stations/examples/USBINPUTTABLE.example
-rw-r--r-- /usr/share/doc/stations/examples/input-blacklist.example
lrwxrwxrwx /usr/share/man/man5/input-blacklist.5.gz -> usbinputtable.5.gz
-rw-r--r-- /usr/share/zsh/vendor-completions/_stationctl
TREE
  for page in "$source"/doc/man/*.scd; do
    name=$(basename "$page" .scd)
    echo "-rw-r--r-- /usr/share/man/man${name##*.}/$name.gz"
  done
}
