#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright 2026 the station input maintainers; see COPYING.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: stations
short_description: Bring a multi-station workstation to a layout
description:
  - Brings the stations of a workstation to a layout, as the administrator's
    C(stationctl) would by hand, and reports a change only where one is made.
  - With I(count), C(/etc/X11/stations) gives that number of stations. When
    the number changes, or a layout is to be imported on a machine that has
    never run C(stationinput), a run of C(stationinput) follows, so that the
    device table, the links and the status file count the stations. Where
    systemd runs and C(stationinput.service) is enabled but not active (a
    fresh machine, or one whose boot run failed), the run is a start of the
    unit, which also starts the hot-plug watcher; otherwise C(stationinput)
    runs as an administrator runs it, of the kind its last run was. What the
    run changes is told as C(stationctl plan) foretells it.
  - With I(layout) or I(layout_content), the stations of a file that
    C(stationctl export) wrote on another workstation of the same build are
    imported with C(stationctl import). The module does not read the file;
    it hands it to C(stationctl), which decides what the layout changes
    (C(stationctl plan --import)) and refuses a layout that does not fit the
    machine, with its own message, before anything is changed.
  - With I(seats), the stations are, or are not, seats of the login manager
    (C(stationctl seats on) or C(off)).
  - In check mode nothing is written; the changes an import would make are
    those C(stationctl plan --import) foretells. With C(--diff) the changes
    are shown one per line, in the words of C(stationctl plan).
  - The steps are made in that order, each only where something differs. A
    count is written before a layout that then turns out not to fit is
    refused; the task then fails, and says it changed the count.
version_added: "0.1.0"
author:
  - the station input maintainers (!UNKNOWN)
requirements:
  - the C(stations) package (C(stationctl) and C(stationinput) in C(/usr/sbin))
options:
  count:
    description:
      - The number of stations, from 1 to 99; station numbers run from 0 to
        one less.
    type: int
  layout:
    description:
      - A file of C(stationctl export) on the managed machine.
      - Its station count must be that of the machine (see I(count)), and
        each device it names must be in the machine's C(/etc/usbinput) at the
        same USB path.
    type: path
  layout_content:
    description:
      - The text of a file of C(stationctl export), such as the C(file)
        lookup reads on the controller.
    type: str
  seats:
    description:
      - Whether each station is a seat of the login manager (station N the
        seat C(seatN)).
    type: bool
  signal:
    description:
      - Whether an import that moves a link tells the display server
        (C(xsignal)), as C(stationctl import) does by default.
    type: bool
    default: true
attributes:
  check_mode:
    description: Tells the change it would make and makes none.
    support: full
  diff_mode:
    description: Shows each change, one per line.
    support: full
notes:
  - Runs as root on the managed machine (C(become)).
  - A second run with the same options changes no file, not even its
    modification time.
seealso:
  - module: station.input.stations_facts
"""

EXAMPLES = r"""
- name: Three stations, as the lab's first machine has them
  station.input.stations:
    count: 3
    layout_content: "{{ lookup('file', 'lab.layout') }}"
    seats: true
  become: true

- name: Only the station count
  station.input.stations:
    count: 2
  become: true
"""

RETURN = r"""
changes:
  description:
    - One line per change made, or that would be made in check mode, in the
      order the steps are made; the import's lines are those of
      C(stationctl plan --import).
  returned: always
  type: list
  elements: str
  sample:
    - "table: keyboard usb-0000:00:1d.0-2.1/input0 station 1 -> 0, provisional -> confirmed"
    - "hubs: hub usb-0000:00:1d.0-2. (level 1) now serves station 0"
    - "seats: off -> on"
output:
  description: What C(stationctl import) and C(stationctl seats) said, one line each.
  returned: when something was changed
  type: list
  elements: str
"""

import json
import os
import re
import tempfile

from ansible.module_utils.basic import AnsibleModule

STATIONS_PATH = "/etc/X11/stations"
BOOT_UNIT = "stationinput.service"
SBIN = ["/usr/sbin", "/sbin"]
# stationctl plan ends like diff: 0 nothing would change, 1 something would.
PLAN_UNCHANGED = 0
PLAN_CHANGES = 1
# A complete run of stationinput ends with 1.
RUN_COMPLETE = 1


class Stations(object):
    def __init__(self, module):
        self.module = module
        self.stationctl = module.get_bin_path("stationctl", required=True, opt_dirs=SBIN)
        self.changes = []
        self.output = []

    def changed(self):
        return bool(self.changes) and not self.module.check_mode

    def fail(self, what, rc, out, err):
        """Fails with what the program said; the steps made before it stay
        made, and count as changed."""
        said = (err or out).strip() or "%s ended with status %d" % (what, rc)
        self.module.fail_json(msg=said, rc=rc, stdout=out, stderr=err, changed=self.changed(), changes=self.changes)

    def stationctl_run(self, args):
        return self.module.run_command([self.stationctl] + args)

    def read_count(self):
        try:
            with open(STATIONS_PATH) as f:
                text = f.read(4096)
        except (IOError, OSError):
            return None
        found = re.match(r"\s*([+-]?[0-9]+)", text)
        return int(found.group(1)) if found else None

    def write_count(self, count):
        """Replaces the count file whole, by a rename; a new one is made
        0644 whatever the umask, as every program and user reads it."""
        existed = os.path.exists(STATIONS_PATH)
        try:
            fd, temporary = tempfile.mkstemp(prefix=".stations.", dir=os.path.dirname(STATIONS_PATH))
            with os.fdopen(fd, "w") as f:
                f.write("%d\n" % count)
                f.flush()
                os.fchmod(f.fileno(), 0o644)
                os.fsync(f.fileno())
        except (IOError, OSError) as e:
            self.module.fail_json(msg="cannot write %s: %s" % (STATIONS_PATH, e), changed=False, changes=self.changes)
        self.module.atomic_move(temporary, STATIONS_PATH)
        if not existed:
            os.chmod(STATIONS_PATH, 0o644)

    def run_plan(self):
        """stationctl's plan of a run, or None when no run can be planned."""
        rc, out, _ = self.stationctl_run(["plan", "--json"])
        if rc not in (PLAN_UNCHANGED, PLAN_CHANGES):
            return None
        return json.loads(out)

    def bring_count(self, count):
        """Writes the count; True when a run of stationinput must follow."""
        if count is None:
            return False
        if not 1 <= count <= 99:
            self.module.fail_json(msg="count must be 1 to 99, not %d" % count, changed=False)
        before = self.read_count()
        if before == count:
            return False
        self.changes.append("stations: %s %s -> %d" % (STATIONS_PATH, "(none)" if before is None else before, count))
        if not self.module.check_mode:
            self.write_count(count)
        return True

    def start_boot_unit(self):
        """Starts the boot unit where it is enabled but not active; False
        where it is not systemd's to run."""
        systemctl = self.module.get_bin_path("systemctl")
        if systemctl is None or not os.path.isdir("/run/systemd/system"):
            return False
        enabled, _, _ = self.module.run_command([systemctl, "is-enabled", "--quiet", BOOT_UNIT])
        active, _, _ = self.module.run_command([systemctl, "is-active", "--quiet", BOOT_UNIT])
        if enabled != 0 or active == 0:
            return False
        rc, out, err = self.module.run_command([systemctl, "start", BOOT_UNIT])
        if rc != 0:
            self.fail("systemctl start " + BOOT_UNIT, rc, out, err)
        self.output.append("started " + BOOT_UNIT)
        return True

    def make_run(self, count_changed, layout_wanted):
        """Makes the run a new count or a first import needs, and tells
        what it changes as stationctl plan foretells it; True when there is
        one."""
        if not count_changed and not layout_wanted:
            return False
        plan = self.run_plan()
        if not count_changed and (plan is None or not plan["first_run"]):
            return False
        if self.module.check_mode and count_changed:
            self.changes.append("run: stationinput for the new station count (told once the count is written)")
            return True
        self.changes.append("run: stationinput")
        if plan is not None:
            self.changes.extend(change["line"] for change in plan["changes"])
        if self.module.check_mode or self.start_boot_unit():
            return True
        stationinput = self.module.get_bin_path("stationinput", required=True, opt_dirs=SBIN)
        args = [stationinput] + (["-r"] if plan and plan["runtime"] else [])
        rc, out, err = self.module.run_command(args)
        if rc != RUN_COMPLETE:
            self.fail("stationinput", rc, out, err)
        return True

    def bring_layout(self, path, after_run):
        if path is None:
            return
        if self.module.check_mode and after_run:
            self.changes.append("import: %s after the run (told once the run is made)" % path)
            return
        rc, out, err = self.stationctl_run(["plan", "--json", "--import", path])
        if rc == PLAN_UNCHANGED:
            return
        if rc != PLAN_CHANGES:
            self.fail("stationctl plan --import", rc, out, err)
        lines = [change["line"] for change in json.loads(out)["changes"]]
        if self.module.check_mode:
            self.changes.extend(lines)
            return
        args = ["import"] + ([] if self.module.params["signal"] else ["--no-signal"]) + [path]
        rc, out, err = self.stationctl_run(args)
        if rc != 0:
            self.fail("stationctl import", rc, out, err)
        # Another writer may have placed the same layout in the meantime.
        if not out.startswith("nothing to change:"):
            self.changes.extend(lines)
        self.output.extend(out.splitlines())

    def bring_seats(self, seats):
        if seats is None:
            return
        rc, out, err = self.stationctl_run(["seats", "status"])
        if rc != 0:
            self.fail("stationctl seats status", rc, out, err)
        now = out.startswith("seats: on")
        if now == seats:
            return
        words = ("off", "on")
        self.changes.append("seats: %s -> %s" % (words[now], words[seats]))
        if self.module.check_mode:
            return
        rc, out, err = self.stationctl_run(["seats", words[seats]])
        if rc != 0:
            self.fail("stationctl seats " + words[seats], rc, out, err)
        self.output.extend(out.splitlines())

    def layout_path(self):
        params = self.module.params
        if params["layout_content"] is None:
            return params["layout"]
        path = os.path.join(self.module.tmpdir, "layout")
        with open(path, "w") as f:
            f.write(params["layout_content"])
        return path


def main():
    module = AnsibleModule(
        argument_spec=dict(
            count=dict(type="int"),
            layout=dict(type="path"),
            layout_content=dict(type="str"),
            seats=dict(type="bool"),
            signal=dict(type="bool", default=True),
        ),
        mutually_exclusive=[("layout", "layout_content")],
        required_one_of=[("count", "layout", "layout_content", "seats")],
        supports_check_mode=True,
    )
    stations = Stations(module)
    count_changed = stations.bring_count(module.params["count"])
    layout = stations.layout_path()
    ran = stations.make_run(count_changed, layout is not None)
    stations.bring_layout(layout, ran)
    stations.bring_seats(module.params["seats"])
    result = dict(changed=bool(stations.changes), changes=stations.changes)
    if stations.output:
        result["output"] = stations.output
    if module._diff and stations.changes:
        result["diff"] = dict(prepared="\n".join(stations.changes) + "\n")
    module.exit_json(**result)


if __name__ == "__main__":
    main()
