#!/usr/bin/env bash
# bench/whole_run.sh [--check] [KIT]: whole-process figures of the programs
# against the least work their jobs allow, then the Google Benchmark of the
# pure steps.
#
# KIT is the floor kit (compare.sh, run.sh, floor.c; default ../shared/bench
# beside the project). It runs the optimised build of the bench preset and the
# kit's reference programs alternately, run by run, in a private root (root
# needed), and prints for each row the median wall-time ratio of the rounds,
# the syscalls of one run and the peak RSS (VmHWM) of one run, each with its
# goal where the row has one:
#
#   stationinput, 64 devices, second run   vs floor_typed   wall 1.05, child
#                                          CPU 1.05, syscalls 1.05x + 3,
#                                          VmHWM 1.2
#   stationinput, 64 devices, first run    vs floor_typed (--fresh)
#   stationinput, 512 devices listed       vs floor_typed
#   stationinput, tables on ext4           vs floor_typed (--disk)
#   station_id --udev (the udev rule)      vs hello_c       wall 1.3
#   stationctl lookup --udev               vs hello_c
#   stationctl status                      vs /bin/true     wall 2.0
#   journal commits of a run on ext4       vs floor_typed   1.15
#
# The three calls the goal of syscalls allows beyond 5 % are the lock's open
# and flock and the memory file's open, which the floor does not make.
#
# --check skips the Google Benchmark and exits 1 when a ratio is past its goal
# by more than NOISE (default 0.03): the floor kit's floor_typed against itself
# gave a median of 1.00 with rounds from 0.99 to 1.04 (5 rounds of 200, load
# about 3), so a median ratio moves by some 0.03 from one measurement to the
# next. Syscall counts are exact and judged without it.
#
# Only ratios mean anything on a shared machine. Environment: ROUNDS (default
# 5), REPEAT (default 100), NOISE, BENCH_OUT (the kit's builds and roots;
# default build/bench/floor-kit). Never run as a test: it measures, it does
# not judge a build unless asked with --check.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
check=0
if [[ ${1:-} == --check ]]; then
  check=1
  shift
fi
kit=${1:-$repo/../shared/bench}
[[ -x $kit/compare.sh ]] || { echo "whole_run.sh: no floor kit in $kit; give its folder" >&2; exit 2; }
kit=$(cd "$kit" && pwd)
export BENCH_OUT=${BENCH_OUT:-$repo/build/bench/floor-kit}
rounds=${ROUNDS:-5}
repeat=${REPEAT:-100}
noise=${NOISE:-0.03}
failed=0

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
input=$repo/build/bench/configurator/stationinput
ctl=$repo/build/bench/stationctl/stationctl
station_id=$repo/build/bench/udev/station_id
mkdir -p "$BENCH_OUT"

# A node of the generated machine, as udev names it on a plug.
devpath=/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4/1-1.4:1.0/input/input10/event5

# row LABEL WALL_GOAL SYSCALL_GOAL HWM_GOAL BIN BASE [compare options] [-- ARGS]
# A goal of - is none. The wall goal holds for the child CPU time too.
row() {
  local label=$1 wall_goal=$2 sys_goal=$3 hwm_goal=$4 bin=$5 base=$6 out line
  shift 6
  # What the programs print (a note per device past the table) is kept
  # apart; it is shown only when the comparison fails.
  out=$("$kit/compare.sh" "$bin" --base "$base" --rounds "$rounds" --repeat "$repeat" "$@" \
    2>"$BENCH_OUT/compare.err") || { cat "$BENCH_OUT/compare.err" >&2; return 1; }
  line=$(awk -v label="$label" -v wg="$wall_goal" -v sg="$sys_goal" -v hg="$hwm_goal" \
    -v noise="$noise" '
    /^RATIO BIN\/base per run/ {ratio = $8}
    /^RATIO of child cpu time/ {cpu = $(NF-2)}
    /^syscalls of one run/ {base_sys = $9; bin_sys = $(NF-2)}
    /^peak RSS of one run/ {
      for (i = 1; i <= NF; i++) if ($i == "kB" && $(i+1) == "VmHWM") { if (!b) b = $(i-1); else x = $(i-1) } }
    END {
      sysr = base_sys ? bin_sys / base_sys : 0; hwm = b ? x / b : 0; bad = ""
      if (wg != "-" && ratio > wg + noise) bad = bad " wall"
      if (wg != "-" && cpu > wg + noise) bad = bad " cpu"
      if (sg != "-" && bin_sys > base_sys * sg + 3) bad = bad " syscalls"
      if (hg != "-" && hwm > hg + noise) bad = bad " VmHWM"
      printf "%-30s %6s %6s (%4s) %5s/%-5s %5.2f (%4s) %6s/%-6s %5.2f (%4s)%s\n", label, ratio, cpu, wg,
             bin_sys, base_sys, sysr, sg, x, b, hwm, hg, (bad == "" ? "" : "  PAST GOAL:" bad)}' <<<"$out")
  echo "$line"
  [[ $line != *"PAST GOAL"* ]] || failed=1
}

printf '%-30s %6s %6s %6s %11s %5s %6s %13s %5s %6s\n' figure wall cpu goal syscalls ratio goal \
  "VmHWM kB" ratio goal
row "64 devices, second run" 1.05 1.05 1.2 "$input" floor_typed
row "64 devices, first run" - - - "$input" floor_typed --fresh
row "512 devices listed" - - - "$input" floor_typed --devices 512
row "64 devices, ext4 (--disk)" - - - "$input" floor_typed --disk
row "station_id --udev" 1.3 - - "$station_id" hello_c -- --udev "$devpath"
row "stationctl lookup --udev" - - - "$ctl" hello_c -- lookup --udev "$devpath"
row "stationctl status" 2.0 - - "$ctl" /bin/true -- status

# The journal commits one run forces on ext4 (run.sh --disk): the commits
# the file system's journal was asked for while the program ran, read from
# /proc/fs/jbd2 inside the kit's namespace. The periodic commit that later
# carries the renames is not the run's to wait for. Exact, so judged
# without noise.
commits_of() {
  "$kit/run.sh" "$BENCH_OUT/journal_commits.sh" --disk -- "$1" 2>/dev/null |
    awk '/^journal commits requested:/ {print $4}'
}
cat >"$BENCH_OUT/journal_commits.sh" <<'SCRIPT'
#!/bin/sh
requested() { sed -n '1s/.*(\([0-9]*\) requested).*/\1/p' "$journal"; }
# /etc is a folder of the image: its device names the journal. (No awk:
# the namespace's /etc has no alternatives.)
device=$(sed -n 's|^[^ ]* [^ ]* [^ ]* [^ ]* /etc .* - [^ ]* /dev/\([^ ]*\) .*|\1|p' /proc/self/mountinfo)
journal=/proc/fs/jbd2/$device-8/info
before=$(requested)
"$@" >/dev/null 2>&1
echo "journal commits requested: $(($(requested) - before))"
SCRIPT
chmod +x "$BENCH_OUT/journal_commits.sh"
bin_commits=$(commits_of "$input")
base_commits=$(commits_of "$BENCH_OUT/floor_typed")
commit_line=$(awk -v b="$base_commits" -v x="$bin_commits" 'BEGIN {
  r = b ? x / b : 0
  printf "%-30s %5s/%-5s %5.2f (1.15)%s\n", "journal commits, ext4 run", x, b, r,
         (b < 1 || x == "" || r > 1.15 ? "  PAST GOAL: commits" : "") }')
echo "$commit_line"
[[ $commit_line != *"PAST GOAL"* ]] || failed=1

if ((check)); then
  ((failed == 0)) || { echo "whole_run.sh: a ratio is past its goal (noise allowed: $noise)" >&2; exit 1; }
  exit 0
fi
echo
"$repo/build/bench/bench/station_bench"
