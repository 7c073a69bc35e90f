#!/usr/bin/env bash
# bench/whole_run.sh [KIT]: whole-process figures of the programs against the
# least work their jobs allow, then the Google Benchmark of the pure steps.
#
# KIT is the floor kit (compare.sh, run.sh, floor.c; default ../shared/bench
# beside the project). It runs the optimised build of the bench preset and the
# kit's reference programs alternately, run by run, in a private root (root
# needed), and prints for each row the median wall-time ratio of the rounds,
# the syscalls of one run and the peak RSS (VmHWM) of one run:
#
#   stationinput, 64 devices, second run   vs floor_typed
#   stationinput, 64 devices, first run    vs floor_typed (--fresh)
#   stationinput, 512 devices listed       vs floor_typed
#   stationinput, tables on ext4           vs floor_typed (--disk)
#   stationctl lookup --udev               vs hello_c
#   stationctl status                      vs /bin/true
#
# Only ratios mean anything on a shared machine. Environment: ROUNDS (default
# 5), REPEAT (default 100), BENCH_OUT (the kit's builds and roots; default
# build/bench/floor-kit). Never run as a test: it measures, it does not judge.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
kit=${1:-$repo/../shared/bench}
[[ -x $kit/compare.sh ]] || { echo "whole_run.sh: no floor kit in $kit; give its folder" >&2; exit 2; }
kit=$(cd "$kit" && pwd)
export BENCH_OUT=${BENCH_OUT:-$repo/build/bench/floor-kit}
rounds=${ROUNDS:-5}
repeat=${REPEAT:-100}

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
input=$repo/build/bench/configurator/stationinput
ctl=$repo/build/bench/stationctl/stationctl
mkdir -p "$BENCH_OUT"

# A node of the generated machine, as udev names it on a plug.
devpath=/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4/1-1.4:1.0/input/input10/event5

# row LABEL BIN BASE [compare options] [-- ARGS]
row() {
  local label=$1 bin=$2 base=$3 out
  shift 3
  # What the programs print (a note per device past the table) is kept
  # apart; it is shown only when the comparison fails.
  out=$("$kit/compare.sh" "$bin" --base "$base" --rounds "$rounds" --repeat "$repeat" "$@" \
    2>"$BENCH_OUT/compare.err") || { cat "$BENCH_OUT/compare.err" >&2; return 1; }
  awk -v label="$label" '
    /^RATIO BIN\/base per run/ {ratio = $8}
    /^syscalls of one run/ {base_sys = $9; bin_sys = $(NF-2)}
    /^peak RSS of one run/ {
      for (i = 1; i <= NF; i++) if ($i == "kB" && $(i+1) == "VmHWM") { if (!b) b = $(i-1); else x = $(i-1) } }
    END {printf "%-34s %8s %7s/%-7s %6.2f %9s/%-9s %6.2f\n", label, ratio, bin_sys, base_sys,
                (base_sys ? bin_sys / base_sys : 0), x, b, (b ? x / b : 0)}' <<<"$out"
}

printf '%-34s %8s %15s %6s %19s %6s\n' figure "wall" "syscalls" "" "VmHWM kB" ""
row "64 devices, second run" "$input" floor_typed
row "64 devices, first run" "$input" floor_typed --fresh
row "512 devices listed" "$input" floor_typed --devices 512
row "64 devices, ext4 (--disk)" "$input" floor_typed --disk
row "stationctl lookup --udev" "$ctl" hello_c -- lookup --udev "$devpath"
row "stationctl status" "$ctl" /bin/true -- status

echo
"$repo/build/bench/bench/station_bench"
