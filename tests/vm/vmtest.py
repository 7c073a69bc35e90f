#!/usr/bin/env python3
"""The stations on a real kernel: the package installed in a Debian 12 guest
under QEMU as README's Install section says, with three USB hubs that each
carry a keyboard and a mouse, booted, confirmed, rebooted, and its devices
plugged and unplugged through QEMU's monitor while the stations run; then the
stations as seats of the guest's logind, with a stock X server per seat, and
what a person at each station sees on its own display: LightDM's greeters,
keys and pointer motion through swaps, libinput contexts of the seats, a
replug, a cold reboot, and stock X servers on the links.

    vmtest.py WORKDIR PACKAGE.deb

WORKDIR holds root.img, vmlinuz and initrd.img (build_image.sh), and receives
the pictures of the displays (WORKDIR/pictures, PNG). Prints one line per
check and, last, "N passed, N failed"; ends 0 only when every check passed.
The hot-plug latencies, the CPU time of the hot-plug watcher, the runs per
burst, loginctl's view of a seat around a plug, the greeters' start, the time
from an input to its picture and the libinput trials are printed as figures,
never checked."""

import json
import os
import re
import shlex
import sys
import time

from onscreen import OnScreen
from qemu_guest import Guest, GuestError
import fleet
from screens import Screens

from layout import (BY_PATH, CARDS, DISPLAYS, HERE, IDS, PLACEHOLDERS, PORTS, STATIONS,
                    USB_PATH, USB_SYSFS, XINPUT, XORG_CONF, display_of, port_of, station_ports)


# What stationctl seats on writes when LightDM is installed.
LIGHTDM_DROPIN = "/etc/lightdm/lightdm.conf.d/70-stations.conf"


def boot_devices():
    """Hub N (1 to 3) on root port N with the keyboard and the mouse (a
    tablet: QEMU binds only a tablet to a display) of station N-1 once
    confirmed, where PORTS and IDS have them: at first on hub ports 1 and 2,
    and at a later boot where they were plugged since. Both are bound to
    display videoN-1, station N-1's screen, through which keys and pointer
    motion are sent to them."""
    devices = []
    for hub in range(1, STATIONS + 1):
        station = hub - 1
        bound = "display=%s" % DISPLAYS[station]
        devices += ["usb-hub,bus=xhci.0,port=%d,id=hub%d" % (hub, hub),
                    "usb-kbd,bus=xhci.0,port=%s,id=%s,%s"
                    % (PORTS["keyboard"][station], IDS["keyboard"][station], bound),
                    "usb-tablet,bus=xhci.0,port=%s,id=%s,%s"
                    % (PORTS["mouse"][station], IDS["mouse"][station], bound)]
    return devices


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0
        self.figures = []

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print("ok     %s" % name, flush=True)
        else:
            self.failed += 1
            print("FAILED %s%s" % (name, (": " + detail) if detail else ""), flush=True)
        return ok

    def figure(self, name, value):
        self.figures.append((name, value))
        print("figure %s: %s" % (name, value), flush=True)


class Station:
    """What the test reads of the guest's stations."""

    def __init__(self, guest):
        self.guest = guest

    def sh(self, script, **kw):
        return self.guest.run(script, **kw)[1]

    def links(self):
        out = self.sh("for f in %s/*; do [ -L \"$f\" ] && printf '%%s %%s\\n' "
                      "\"${f##*/}\" \"$(readlink \"$f\")\"; done; true" % XINPUT)
        return dict(line.split(" ", 1) for line in out.splitlines() if " " in line)

    def node_of(self, port, suffix):
        """The node udev's by-path name of the device on PORT names, or ''."""
        return self.sh("readlink -e %s || true" % shlex.quote(BY_PATH % (port, suffix))).strip()

    def signals(self):
        return int(self.sh("wc -l < /run/xstandin.log").strip() or 0)

    def runs(self):
        """Tables written so far: every run of stationinput writes one, with
        an opening line in the device table log."""
        return int(self.sh("grep -c 'libvesk-utils' /var/log/usbinput.log || true").strip() or 0)

    def uptime(self):
        return float(self.sh("cut -d' ' -f1 /proc/uptime").strip())

    def watcher(self, *props):
        """Properties of the hot-plug watcher's unit, by name."""
        out = self.sh("systemctl show %s stationhotplug.service"
                      % " ".join("-p " + p for p in props))
        return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)

    def cpu_ms(self):
        """CPU time of the watcher's unit so far (the watcher and every run
        it made: stationinput, xsignal), in ms."""
        value = self.watcher("CPUUsageNSec").get("CPUUsageNSec", "")
        return int(value) / 1e6 if value.isdigit() else float("nan")

    def story(self):
        """The watcher's journal lines of this boot."""
        return self.sh("journalctl -b -u stationhotplug.service --no-pager -o cat || true")

    def station_unit_starts(self, since):
        """systemd's lines about starting or stopping a unit of the package,
        since uptime SINCE."""
        out = self.sh("journalctl -b _PID=1 -o short-monotonic --no-pager 2>/dev/null | "
                      "grep -Ei 'station.*(Start|Stop|Finished|Deactivated)|"
                      "(Start|Stop|Finished|Deactivated).*station' || true")
        lines = []
        for line in out.splitlines():
            m = re.match(r"\[\s*(\d+\.\d+)\]\s+\S+\s+(.*)", line)
            if m and float(m.group(1)) >= since:
                lines.append(m.group(2))
        return lines

    def timeline(self, since):
        """What the kernel said of USB devices, and the watcher's lines, since
        uptime SINCE: one line each, seconds after SINCE."""
        out = self.sh("{ journalctl -b -k -o short-monotonic --no-pager; "
                      "journalctl -b -o short-monotonic --no-pager -u stationhotplug.service; } "
                      "2>/dev/null | grep -E 'USB disconnect|new full-speed|station' || true")
        lines = []
        for line in out.splitlines():
            m = re.match(r"\[\s*(\d+\.\d+)\]\s+\S+\s+(.*)", line)
            if m and float(m.group(1)) >= since:
                lines.append((float(m.group(1)) - since, m.group(2)))
        return "; ".join("+%.2f %s" % (t, what[:70]) for t, what in sorted(lines))

    def table(self):
        return self.sh("cat /etc/usbinput 2>/dev/null || true")

    def settle(self, quiet=3.0, timeout=180):
        """Waits until udev is idle, no hot-plug run is at work (the watcher
        has no child) and nothing has changed for QUIET seconds."""
        deadline = time.monotonic() + timeout
        last = None
        since = time.monotonic()
        while time.monotonic() < deadline:
            state = self.sh(
                "udevadm settle -t 30 >/dev/null 2>&1; "
                "pgrep -x stationinput | wc -l; "
                "ls -l --time-style=+%s.%N /etc/usbinput " + XINPUT + " /run/xstandin.log 2>&1 | md5sum")
            busy = state.split()[0] != "0"
            if busy or state != last:
                last = state
                since = time.monotonic()
            elif time.monotonic() - since >= quiet:
                return True
            time.sleep(0.5)
        return False

    def wait_for(self, predicate, timeout=180):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return True
            time.sleep(0.5)
        return False


def install(guest, checks, package):
    """README's Install section, on the running guest."""
    g = guest
    with open(package, "rb") as f:
        g.write_file("/root/stations.deb", f.read())
    status, out, err = g.run("DEBIAN_FRONTEND=noninteractive apt-get install -y "
                             "/root/stations.deb 2>&1", check=False, timeout=600)
    checks.check("apt install ./stations_*.deb in a plain Debian 12", status == 0, out[-800:])
    checks.check("the package ships /etc/X11/Xinput",
                 g.run("test -d /etc/X11/Xinput", check=False)[0] == 0)
    status, out, _ = g.run("systemctl enable stationinput.service 2>&1", check=False)
    checks.check("systemctl enable stationinput.service", status == 0, out)
    status, out, _ = g.run("systemctl is-enabled stationhotplug.service 2>&1", check=False)
    checks.check("enabling stationinput.service enables the watcher stationhotplug.service",
                 status == 0 and out.strip() == "enabled", out)
    # The CPU time of the watcher's unit is a figure: account for it.
    g.run("mkdir -p /etc/systemd/system.conf.d && printf '[Manager]\\nDefaultCPUAccounting=yes\\n'"
          " > /etc/systemd/system.conf.d/accounting.conf")
    g.run("printf '%d\\n' > /etc/X11/stations" % STATIONS)
    # The stand-in display server and the latency probe.
    for name, path, mode in (("xstandin", "/usr/local/sbin/xstandin", "0755"),
                             ("vmprobe", "/usr/local/sbin/vmprobe", "0755"),
                             ("xstandin.service", "/etc/systemd/system/xstandin.service", "0644"),
                             ("xorg-seat.conf", XORG_CONF, "0644")):
        with open(os.path.join(HERE, "guest", name), "rb") as f:
            g.write_file(path, f.read(), mode)
    g.run("systemctl enable xstandin.service 2>/dev/null")


def check_first_boot(g, st, checks):
    out = st.sh("systemctl show -p ActiveState -p Result -p ExecMainStatus stationinput.service")
    props = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    checks.check("first boot: stationinput.service ran and succeeded",
                 props.get("ActiveState") == "active" and props.get("Result") == "success"
                 and props.get("ExecMainStatus") == "1", out.replace("\n", " "))
    links = st.links()
    missing = [name for name in ["keyboard%d" % i for i in range(STATIONS)] +
               ["mouse%d" % i for i in range(STATIONS)]
               if st.sh("test -c %s/%s && echo yes || true" % (XINPUT, name)).strip() != "yes"]
    checks.check("first boot: every station has a keyboard and a mouse link to a device node",
                 not missing, "no device behind %s (links: %s)" % (missing, links))
    table = st.table()
    usb_rows = [line for line in table.splitlines() if "usb-0000:00:05.0" in line]
    checks.check("first boot: /etc/usbinput lists the six USB devices", len(usb_rows) == 6, table)
    listing = st.sh("cat /proc/bus/input/devices")
    if "isa0061" in listing:
        checks.check("first boot: the PC speaker is no keyboard (not in /etc/usbinput)",
                     "isa0061" not in table, table)
    journal = st.sh("journalctl -b -u stationinput.service --no-pager -o cat")
    checks.check("first boot: stationctl check's summary is in the unit's journal",
                  re.search(r"\d+ stations?", journal) is not None, journal[-600:])
    modes = st.sh("stat -c '%a %U %n' /var/lib/stationinput /var/lib/stationinput/lock "
                  "/etc/usbinput; su -s /bin/sh -c 'cat /var/lib/stationinput/lock' nobody "
                  "2>&1 || true")
    checks.check("first boot: the state is root's alone (directory 0700, lock 0600, "
                 "tables 0644), and nobody cannot open the lock",
                 "700 root /var/lib/stationinput\n" in modes
                 and "600 root /var/lib/stationinput/lock\n" in modes
                 and "644 root /etc/usbinput\n" in modes and "Permission denied" in modes,
                 modes)
    check_watcher_started(st, checks, "first boot")


def check_watcher_started(st, checks, when):
    """The watcher is up after the boot run, said READY=1 (Type=notify), and
    its CPU time so far (its start-up check, and the runs of events from the
    end of the boot run on, udev's coldplug among them) is a figure."""
    props = st.watcher("ActiveState", "SubState", "NRestarts", "MainPID")
    order = st.sh("systemctl show -p ExecMainExitTimestampMonotonic --value stationinput.service; "
                  "systemctl show -p ExecMainStartTimestampMonotonic --value stationhotplug.service")
    ended, started = (int(v) if v.isdigit() else 0 for v in (order.split() + ["", ""])[:2])
    checks.check("%s: stationhotplug.service runs, started after the boot run ended" % when,
                 props.get("ActiveState") == "active" and props.get("SubState") == "running"
                 and props.get("NRestarts") == "0" and 0 < ended <= started,
                 "%r; boot run ended %d, watcher started %d" % (props, ended, started))
    checks.figure("%s: CPU of the watcher and its runs up to the settled boot (ms)" % when,
                  "%.0f" % st.cpu_ms())


def confirm_keyboards(g, st, checks):
    """Stations 0 and 1 by `stationctl assign`, station 2 by `stationctl
    identify` and a key pressed on hub 3's keyboard through QEMU."""
    for station in range(STATIONS - 1):
        path = USB_PATH % ("%d.1" % (station + 1))
        status, out, err = g.run("stationctl assign %s %d" % (path, station), check=False)
        checks.check("stationctl assign %s %d" % (path, station), status == 0, out + err)
    station = STATIONS - 1
    pid = g.run("stationctl identify %d --timeout 90 >/run/identify.out 2>&1; "
                "echo $? >/run/identify.status" % station, wait=False)
    # identify opens the keyboards' nodes, then waits for a key.
    st.wait_for(lambda: st.sh("ls -l /proc/$(pgrep -x stationctl | head -1)/fd 2>/dev/null "
                              "| grep -c /dev/input/event || true").strip() not in ("", "0"),
                timeout=60)
    time.sleep(1)
    done = False
    for _ in range(10):
        g.press_key(DISPLAYS[station])
        if st.wait_for(lambda: st.sh("cat /run/identify.status 2>/dev/null || true").strip() != "",
                       timeout=6):
            done = True
            break
    status = st.sh("cat /run/identify.status 2>/dev/null || true").strip()
    out = st.sh("cat /run/identify.out 2>/dev/null || true")
    checks.check("stationctl identify %d takes a key pressed on hub %d's keyboard"
                 % (station, STATIONS), done and status == "0", "status %r: %s" % (status, out))
    if status != "0":
        path = USB_PATH % ("%d.1" % STATIONS)
        g.run("stationctl assign %s %d" % (path, station), check=False)
    hubs = st.sh("cat /etc/usbhub 2>/dev/null || true")
    checks.check("each station keyboard's hub is in /etc/usbhub",
                 len([l for l in hubs.splitlines() if l.strip()]) == STATIONS, hubs)


def check_stations_hold(st, checks, when):
    links = st.links()
    wrong = []
    for station in range(STATIONS):
        for kind, suffix in (("keyboard", "event-kbd"), ("mouse", "mouse")):
            port = PORTS[kind][station]
            want = st.node_of(port, suffix)
            have = links.get("%s%d" % (kind, station), "")
            if not want or have != want:
                wrong.append("%s%d -> %r, the %s on port %s is %r" % (kind, station, have, kind,
                                                                      port, want))
    checks.check("%s: every station holds its hub's keyboard and mouse" % when, not wrong,
                 "; ".join(wrong))
    table = st.table()
    unconfirmed = []
    for station in range(STATIONS):
        path = USB_PATH % ("%d.1" % (station + 1))
        row = [line for line in table.splitlines() if path in line]
        if not row or "D1" not in row[0]:
            unconfirmed.append(path)
    checks.check("%s: every station keyboard is confirmed in /etc/usbinput" % when,
                 not unconfirmed, table)


def check_udev_names(st, checks, when):
    node = st.node_of(PORTS["mouse"][1], "event-mouse")
    info = st.sh("udevadm info %s || true" % node) if node else "no node"
    checks.check("%s: udevadm info shows hub 2's mouse with STATION=1 and a by-station name"
                 % when,
                 "E: STATION=1" in info and re.search(r"S: input/by-station/1-\S+-event", info)
                 is not None, info)


def wait_link(st, name, want, timeout=180):
    """Waits until LINK points at WANT (a node, or None for a placeholder)."""
    def ok():
        target = st.links().get(name, "")
        return target in PLACEHOLDERS if want is None else target == want
    return st.wait_for(ok, timeout)


def hotplug(g, st, checks):
    st.settle()
    began = st.uptime()
    watcher_pid = st.watcher("MainPID").get("MainPID")
    # Unplug station 1's mouse: the link falls back to its placeholder.
    signals, runs = st.signals(), st.runs()
    g.unplug("mouse2")
    ok = wait_link(st, "mouse1", None)
    st.settle()
    checks.check("unplug hub 2's mouse: mouse1 becomes a placeholder and the server is told",
                 ok and st.signals() > signals, "mouse1 -> %s, signals %d -> %d"
                 % (st.links().get("mouse1"), signals, st.signals()))
    story = st.story()
    checks.check("the watcher's journal says it: mouse of station 1 absent",
                 re.search(r"^mouse of station 1 absent", story, re.M) is not None, story[-600:])

    # Plug another mouse on hub 2's port 3, timed from the monitor's command.
    nodes = st.sh("ls /dev/input/event* /dev/input/mouse* 2>/dev/null || true").split()
    by_path = BY_PATH % ("2.3", "event-mouse")
    offset = g.guest_time()
    probe = g.run("vmprobe 120 %s/mouse1 %s %d %s" % (XINPUT, by_path, st.signals(),
                                                     " ".join(nodes)), wait=False)
    time.sleep(1.0)
    plugged_at = time.time() + offset
    g.plug("usb-tablet", "2.3", "mouse2b", display=display_of("2.3"))
    out = g.wait_exec(probe, 180, "vmprobe")[1]
    at = {line.split()[0]: float(line.split()[1]) for line in out.splitlines() if " " in line}
    PORTS["mouse"][1], IDS["mouse"][1] = "2.3", "mouse2b"
    new = st.node_of("2.3", "mouse")
    checks.check("plug a mouse on hub 2: mouse1 points at it and the server is told",
                 wait_link(st, "mouse1", new) and "signal" in at, "probe: %r" % at)
    story = st.story()
    checks.check("the watcher's journal says it: mouse of station 1 is now %s" % new,
                 ("mouse of station 1 is now %s" % new) in story, story[-600:])
    for what in ("node", "by-path", "link", "signal"):
        if what in at:
            checks.figure("plug to %s (s)" % what, "%.2f" % (at[what] - plugged_at))
    if "link" in at and "by-path" in at and at["by-path"] > plugged_at:
        checks.figure("plug to link / plug to udev's by-path name",
                      "%.1f" % ((at["link"] - plugged_at) / (at["by-path"] - plugged_at)))
    st.settle()

    # Unplug and replug station 2's confirmed keyboard: the memory keeps it.
    g.unplug("kbd3")
    ok = wait_link(st, "keyboard2", None)
    st.settle()
    remembered = st.sh("cat /var/lib/stationinput/remembered 2>/dev/null || true")
    checks.check("unplug station 2's confirmed keyboard: keyboard2 becomes a placeholder, "
                 "the keyboard is remembered", ok and (USB_PATH % "3.1") in remembered,
                 "keyboard2 -> %s; remembered: %r" % (st.links().get("keyboard2"), remembered))
    g.plug("usb-kbd", "3.1", "kbd3b", display=display_of("3.1"))
    IDS["keyboard"][2] = "kbd3b"
    st.wait_for(lambda: st.node_of("3.1", "event-kbd") != "", 120)
    new = st.node_of("3.1", "event-kbd")
    ok = wait_link(st, "keyboard2", new)
    st.settle()
    row = [l for l in st.table().splitlines() if (USB_PATH % "3.1") in l]
    checks.check("replug it: keyboard2 points at it again, confirmed",
                 ok and row and "D1" in row[0], "keyboard2 -> %s; row %r"
                 % (st.links().get("keyboard2"), row))

    # A burst of four devices on hub 1.
    signals, runs, since = st.signals(), st.runs(), st.uptime()
    for port, driver in ((3, "usb-mouse"), (4, "usb-tablet"), (5, "usb-kbd"), (6, "usb-mouse")):
        g.plug(driver, "1.%d" % port, "burst%d" % port)
    st.settle(quiet=5)
    d_runs, d_signals = st.runs() - runs, st.signals() - signals
    checks.figure("runs and signals for a burst of four plugs", "%d runs, %d signals"
                  % (d_runs, d_signals))
    checks.check("a burst of four plugs costs one or two runs and at most one signal per run",
                 1 <= d_runs <= 2 and d_signals <= d_runs, "%d runs, %d signals: %s"
                 % (d_runs, d_signals, st.timeline(since)))
    check_stations_hold(st, checks, "after the burst")
    # QEMU carries out one USB unplug about every three seconds, so four
    # unplugs reach the guest as four separate changes, each well past the
    # runner's quiet period: one run each at most, never more.
    signals, runs, since = st.signals(), st.runs(), st.uptime()
    for port in (3, 4, 5, 6):
        g.unplug("burst%d" % port)
    st.settle(quiet=5)
    d_runs, d_signals = st.runs() - runs, st.signals() - signals
    timeline = st.timeline(since)
    changes = timeline.count("USB disconnect")
    checks.figure("runs and signals for four unplugs", "%d runs, %d signals, %d disconnects "
                  "seen by the kernel" % (d_runs, d_signals, changes))
    checks.check("four unplugs cost at most one run each, and a signal at most per run",
                 1 <= d_runs <= max(changes, 1) and d_signals <= d_runs,
                 "%d runs, %d signals: %s" % (d_runs, d_signals, timeline))
    dangling = [name for name, target in st.links().items()
                if target not in PLACEHOLDERS and target.startswith("/dev/")
                and st.sh("test -c %s && echo ok || true" % target).strip() != "ok"]
    checks.check("no link points at an unplugged device", not dangling, str(dangling))

    # udevadm trigger: every node keeps its station, and the links stay.
    before = st.links()
    runs, signals, cpu, story = st.runs(), st.signals(), st.cpu_ms(), st.story()
    g.run("udevadm trigger --subsystem-match=input --action=change --settle")
    st.settle(quiet=5)
    d_runs, d_signals = st.runs() - runs, st.signals() - signals
    checks.figure("CPU of the watcher and its runs per udevadm trigger --subsystem-match=input (ms)",
                  "%.0f" % (st.cpu_ms() - cpu))
    checks.figure("runs and signals per udevadm trigger", "%d runs, %d signals"
                  % (d_runs, d_signals))
    checks.check("udevadm trigger: the links stay as they were", st.links() == before,
                 "%r -> %r" % (before, st.links()))
    checks.check("udevadm trigger: one or two runs at most, no signal, no journal line",
                 d_runs <= 2 and d_signals == 0 and st.story() == story,
                 "%d runs, %d signals, journal %r" % (d_runs, d_signals, st.story()[len(story):]))
    check_udev_names(st, checks, "after udevadm trigger")

    # One process throughout, and nothing started per event.
    props = st.watcher("MainPID", "NRestarts", "ActiveState")
    checks.check("one watcher process all along: the same MainPID, no restart",
                 props.get("MainPID") == watcher_pid and props.get("NRestarts") == "0"
                 and props.get("ActiveState") == "active", "%s -> %r" % (watcher_pid, props))
    started = st.station_unit_starts(began)
    checks.check("no unit of the package started or stopped per event", not started,
                 "; ".join(started[:10]))


def journal_cursor(st):
    out = st.sh("journalctl -n 0 --show-cursor --no-pager 2>/dev/null || true")
    m = re.search(r"-- cursor: (\S+)", out)
    return m.group(1) if m else None


def check_journal(st, checks, when="every boot", cursor=None):
    """No line of warning priority about the package in the journal but the
    boot unit's check of the stations; from
    CURSOR on, also no warning that the package's programs wrote in their
    units' output (the journal keeps those at the priority of their unit's
    output, info)."""
    since = "--after-cursor=%s " % shlex.quote(cursor) if cursor else ""
    # stationctl's own lines are the boot unit's check, whose problems are
    # warnings by design (a first boot has provisional devices).
    out = st.sh("journalctl %s-p warning --no-pager -o short 2>/dev/null | "
                "grep -Ei 'stationinput|stationctl|stationhotplug|xsignal|7[02]-stations' | "
                "grep -v ' stationctl\\[[0-9]*\\]: ' || true" % since)
    if cursor:
        out += st.sh("journalctl %s-u stationinput.service -u stationhotplug.service --no-pager "
                     "-o short 2>/dev/null | grep -E ': (warning|error):' || true" % since)
    checks.check("no warning from the package in the journal (%s)" % when, not out.strip(), out)


def check_no_links_fails(g, st, checks):
    """Without the link directory the boot run makes no link: the unit fails,
    and the journal says where and why."""
    g.run("mv /etc/X11/Xinput /etc/X11/Xinput.away")
    g.run("systemctl restart stationinput.service", check=False)
    state = st.sh("systemctl is-failed stationinput.service || true").strip()
    journal = st.sh("journalctl -b -u stationinput.service --no-pager -o cat | tail -5")
    checks.check("no link directory: the unit fails and the journal names the directory",
                  state == "failed" and "/etc/X11/Xinput" in journal, "%s: %s" % (state, journal))
    g.run("mv /etc/X11/Xinput.away /etc/X11/Xinput; systemctl reset-failed stationinput.service; "
          "systemctl restart stationinput.service", check=False)
    checks.check("links back: the unit succeeds again",
                 st.sh("systemctl is-active stationinput.service || true").strip() == "active")



def unit_outcome(st):
    """systemctl is-failed of the boot unit, and what its last run left in the
    journal at warning priority or above."""
    state = st.sh("systemctl is-failed stationinput.service || true").strip()
    journal = st.sh("journalctl --no-pager -o cat -p warning "
                    "_SYSTEMD_INVOCATION_ID=$(systemctl show -p InvocationID --value "
                    "stationinput.service) || true")
    return state, journal


def check_unit_outcomes(g, st, checks):
    """What a monitor reads: the unit of a machine whose stations can be used
    is active, whatever check warns of; a machine whose station count is no
    number fails it, and the journal says why at warning priority."""
    g.run("systemctl restart stationinput.service", check=False)
    state, journal = unit_outcome(st)
    checks.figure("a sound machine: systemctl is-failed stationinput", state)
    checks.figure("a sound machine: journalctl -p warning -u stationinput (last run)",
                  journal.strip() or "(nothing)")
    checks.check("a sound machine: the boot unit is active", state == "active", state)
    g.run("cp /etc/X11/stations /etc/X11/stations.good; echo two > /etc/X11/stations; "
          "systemctl restart stationinput.service", check=False)
    state, journal = unit_outcome(st)
    checks.figure("a broken machine: systemctl is-failed stationinput", state)
    checks.figure("a broken machine: journalctl -p warning -u stationinput (last run)",
                  journal.strip())
    checks.check("a station count that is no number: the unit fails and the journal says "
                 "why at warning priority",
                 state == "failed" and "the stations cannot be used" in journal
                 and "/etc/X11/stations does not begin with the number of stations" in journal,
                 "%s: %s" % (state, journal))
    g.run("mv /etc/X11/stations.good /etc/X11/stations; "
          "systemctl reset-failed stationinput.service; "
          "systemctl restart stationinput.service", check=False)
    checks.check("the count back: the unit succeeds again",
                 st.sh("systemctl is-active stationinput.service || true").strip() == "active")

def check_watcher_follows_boot_unit(g, st, checks):
    """The failed boot unit of the checks before stopped the watcher; the
    boot unit started again by hand, once mended, started the watcher again.
    A watcher the administrator disabled on its own stays stopped when the
    boot unit is started again, and starts with it once enabled again."""
    def watcher_state():
        return st.sh("systemctl is-active stationhotplug.service || true").strip()
    ok = st.wait_for(lambda: watcher_state() == "active", 30)
    checks.check("the boot unit started again after a failure: the watcher runs again",
                 ok, watcher_state())
    g.run("systemctl disable --now stationhotplug.service; "
          "systemctl restart stationinput.service", check=False)
    time.sleep(2)
    checks.check("a watcher disabled on its own stays stopped when the boot unit starts again",
                 watcher_state() == "inactive", watcher_state())
    g.run("systemctl enable stationhotplug.service; systemctl restart stationinput.service",
          check=False)
    ok = st.wait_for(lambda: watcher_state() == "active", 30)
    checks.check("enabled again, the watcher starts with the boot unit", ok, watcher_state())
    st.settle()


class Seats:
    """What the test reads of logind's seats, of udev's ID_SEAT and of the
    X servers that run one per seat."""

    def __init__(self, st):
        self.st = st

    def status(self, seat):
        return self.st.sh("loginctl seat-status --full --no-pager %s 2>&1 || true" % seat)

    def listing(self, seat):
        """The devices loginctl seat-status lists for SEAT: (sysfs path,
        what) pairs, what being "input:input5 ...", "sound:card0 ...",
        "[MASTER] drm:card1" and the like; none for a seat logind lacks."""
        pairs, path = [], None
        for line in self.status(seat).splitlines():
            text = line.lstrip(" \t\u2502\u251c\u2514\u2500")
            if text.startswith("/sys/"):
                path = text
            elif path is not None:
                pairs.append((path, text))
                path = None
        return pairs

    def inputs(self, seat):
        """The input devices of SEAT: the hub port of each on USB, the name
        of any other."""
        return {port_of(path) or what for path, what in self.listing(seat)
                if what.startswith("input:")}

    def on_hubs(self, seat, hubs):
        """What SEAT lists below the given hubs (numbers of root ports)."""
        return ["%s %s" % (path, what) for path, what in self.listing(seat)
                if any(path.startswith("%s/1-%d/" % (USB_SYSFS, hub)) or
                       path == "%s/1-%d" % (USB_SYSFS, hub) for hub in hubs)]

    def logind_seats(self):
        return self.st.sh("loginctl list-seats --no-legend --no-pager 2>/dev/null || true").split()

    def id_seats(self):
        """Every device on the USB controller that has an ID_SEAT in udev's
        database: "path seatN" each."""
        out = self.st.sh("udevadm info --export-db | awk '/^P: /{p=$2} "
                         "/^E: ID_SEAT=/{print p, substr($2, 9)}'")
        below = USB_SYSFS[len("/sys"):] + "/"
        return [line for line in out.splitlines() if line.startswith(below)]

    def start_x(self, station):
        """A stock X server for the station's seat, as a display manager
        would start it for that seat (without VT for a seat other than
        seat0)."""
        self.st.sh("setsid Xorg :%d -seat seat%d -config %s -noreset -nolisten tcp "
                   "</dev/null >/dev/null 2>&1 & echo $! > /run/xorg-seat%d.pid"
                   % (station, station, XORG_CONF, station))

    def x_ready(self, station):
        return self.st.guest.run("DISPLAY=:%d xinput list --id-only >/dev/null 2>&1"
                                 % station, check=False)[0] == 0

    def x_inputs(self, station):
        """The input devices the X server of the station's seat has, asked
        through xinput: the hub port of each on USB, the node of any other."""
        out = self.st.sh(
            "export DISPLAY=:%d; for id in $(xinput list --id-only); do "
            "node=$(xinput list-props $id 2>/dev/null | "
            "sed -n 's/.*Device Node ([0-9]*):[[:space:]]*\"\\(.*\\)\"/\\1/p'); "
            "[ -n \"$node\" ] && echo \"$node $(udevadm info -q property -n $node | "
            "sed -n 's/^ID_PATH=//p')\"; done; true" % station)
        found = set()
        for line in out.splitlines():
            node, _, id_path = line.partition(" ")
            found.add(port_of(id_path) or node)
        return found

    def x_log(self, station):
        return self.st.sh("grep -h 'config/udev' /var/log/Xorg.%d.log || true" % station)

    def stop_x(self):
        for station in range(STATIONS):
            self.st.sh("[ -s /run/xorg-seat%d.pid ] && kill $(cat /run/xorg-seat%d.pid); "
                       "rm -f /run/xorg-seat%d.pid; true" % (station, station, station))


def give_screens(g, st, checks):
    """Stations 1 and 2 get the graphics cards of their slots, by the names
    README's fresh install gives them (/dev/dri/by-path), with stationctl
    assign: no loginctl attach."""
    outs = []
    for station, pci in CARDS.items():
        name = "/dev/dri/by-path/pci-%s-card" % os.path.basename(pci)
        status, out, err = g.run("stationctl assign %s %d" % (name, station), check=False)
        checks.check("stationctl assign %s %d" % (name, station), status == 0, out + err)
        outs.append(out + err)
    out = st.sh("stationctl status --json 2>&1 || true")
    try:
        screens = {(e.get("station"), e.get("card")) for e in json.loads(out).get("screens", [])}
    except ValueError:
        screens = set()
    checks.check("stationctl status lists the screens of stations 1 and 2",
                 screens == {(s, "card%d" % s) for s in CARDS}, "%r\n%s" % (screens, out[-600:]))


def seats(g, st, checks):
    """The stations as seats of the guest's own logind (stationctl seats),
    each with a stock X server: stations 1 and 2 get a graphics card each, a
    usb-audio on hub 3 makes station 2's seat a whole one; then a mouse
    replaced, a desk moved whole by stationctl assign, and a fourth station
    without a card."""
    se = Seats(st)
    give_screens(g, st, checks)

    # The export is off until asked for.
    status = st.sh("stationctl seats status 2>&1 || true")
    stray = se.id_seats()
    listed = se.on_hubs("seat1", [1, 2, 3]) + se.on_hubs("seat2", [1, 2, 3])
    checks.check("seats off (the default): no device on the USB controller has an ID_SEAT, "
                 "seat1 and seat2 have none of them",
                 not stray and not listed and status.startswith("seats: off"),
                 "seats status %r; ID_SEAT: %s; listed: %s" % (status, stray, listed))

    # A sound card on station 2's hub, plugged while the export is off.
    g.plug("usb-audio", "3.3", "audio3", audiodev="audio0")
    sound = "%s/1-3/1-3.3/1-3.3:1.0/sound" % USB_SYSFS
    st.wait_for(lambda: st.sh("ls %s 2>/dev/null || true" % sound).strip() != "", 60)

    status, out, err = g.run("stationctl seats on", check=False)
    st.settle()
    ok = st.wait_for(lambda: all(("drm:card%d" % s) in se.status("seat%d" % s) for s in CARDS),
                     60)
    checks.check("seats on: seat1 and seat2 each have their station's graphics card",
                 ok, "\n".join(se.status("seat%d" % s) for s in CARDS))
    dropin = st.sh("cat %s 2>/dev/null || true" % LIGHTDM_DROPIN)
    checks.check("seats on: LightDM is told to wait for each seat's card (%s), and stationctl "
                 "says so" % LIGHTDM_DROPIN,
                 re.search(r"^\[LightDM\]\s*$", dropin, re.M) is not None
                 and re.search(r"^logind-check-graphical\s*=\s*true\s*$", dropin, re.M)
                 is not None and LIGHTDM_DROPIN in out + err,
                 "stationctl said %r; the drop-in holds %r" % (out + err, dropin))
    want = {station: station_ports(station) for station in range(STATIONS)}
    st.wait_for(lambda: all(se.inputs("seat%d" % s) == want[s] for s in (1, 2)), 30)
    found = {s: se.inputs("seat%d" % s) for s in (1, 2)}
    checks.check("stationctl seats on: loginctl seat-status of seat1 and seat2 lists exactly "
                 "station 1's and station 2's keyboard and mouse",
                 status == 0 and all(found[s] == want[s] for s in (1, 2)),
                 "status %d %s%s; want %r, found %r" % (status, out, err, want, found))
    seat0 = se.inputs("seat0")
    foreign = se.on_hubs("seat0", [2, 3])
    checks.check("seats on: seat0 lists station 0's keyboard and mouse, and no device of "
                 "hub 2 or hub 3", want[0] <= seat0 and not foreign,
                 "seat0 inputs %r; of hubs 2 and 3: %s" % (seat0, foreign))
    audio = [what for path, what in se.listing("seat2")
             if path.startswith(sound) and what.startswith("sound:")]
    elsewhere = [what for seat in ("seat0", "seat1") for path, what in se.listing(seat)
                 if path.startswith(sound)]
    checks.check("seats on: the usb-audio on hub 3 is in seat2 (the hub's whole seat), "
                 "in no other", audio and not elsewhere,
                 "seat2: %r; elsewhere: %r\n%s" % (audio, elsewhere, se.status("seat2")))
    out = st.sh("stationctl status 2>&1 || true")
    section = out[out.find("SEATS"):] if "SEATS" in out else ""
    checks.check("stationctl status shows each station's seat",
                 all(re.search(r"^%d\s+seat%d$" % (s, s), section, re.M) for s in range(STATIONS)),
                 out[-800:])
    out = st.sh("stationctl check 2>&1 || true")
    checks.check("stationctl check says nothing of graphics while every station's seat has a "
                 "card", "graphics" not in out, out)

    # A stock X server per seat.
    for station in range(STATIONS):
        se.start_x(station)
    st.wait_for(lambda: all(se.x_ready(s) for s in range(STATIONS)), 120)
    st.wait_for(lambda: all(se.x_inputs(s) >= want[s] for s in range(STATIONS)), 30)
    have = {s: se.x_inputs(s) for s in range(STATIONS)}
    usb0 = {p for p in have[0] if not p.startswith("/")}
    checks.check("an X server per seat (Xorg -seat seatN, dummy video, libinput) has exactly "
                 "its station's keyboard and mouse (seat0's: no other USB device)",
                 have[1] == want[1] and have[2] == want[2] and usb0 == want[0],
                 "want %r, X servers have %r\n%s" % (want, have,
                                                     "\n".join(se.x_log(s) for s in range(3))))

    # Station 1's mouse replaced by another on a free port of its hub: the
    # new one joins station 1 by the hub, and its seat with it.
    checks.figure("loginctl seat-status seat1 before the mouse is replaced",
                  "\n" + se.status("seat1").rstrip())
    g.unplug(IDS["mouse"][1])
    st.wait_for(lambda: st.node_of(PORTS["mouse"][1], "event-mouse") == "", 60)
    st.settle()
    g.plug("usb-tablet", "2.4", "mouse2c", display=display_of("2.4"))
    st.wait_for(lambda: st.node_of("2.4", "event-mouse") != "", 120)
    PORTS["mouse"][1], IDS["mouse"][1] = "2.4", "mouse2c"
    want[1] = station_ports(1)
    st.settle()
    st.wait_for(lambda: se.inputs("seat1") == want[1], 30)
    checks.figure("loginctl seat-status seat1 after the new mouse is plugged",
                  "\n" + se.status("seat1").rstrip())
    found = {s: se.inputs("seat%d" % s) for s in range(STATIONS)}
    checks.check("replace station 1's mouse by one on hub 2's port 4: loginctl lists the new "
                 "one in seat1 in place of the old, in no other seat",
                 found[1] == want[1] and "2.4" not in found[0] | found[2], "%r" % found)
    st.wait_for(lambda: se.x_inputs(1) == want[1], 30)
    have = {s: se.x_inputs(s) for s in range(STATIONS)}
    checks.check("…and seat1's X server has the new mouse in place of the old, no other server "
                 "has it", have[1] == want[1] and "2.4" not in have[0] | have[2],
                 "%r\n%s" % (have, se.x_log(1)))

    # A desk moves whole: hub 3's keyboard to station 1 (station 1's keyboard
    # goes to station 2), then hub 2's keyboard confirmed on station 2. Each
    # hub's mouse joined its station by the hub, and follows it.
    kbd = {s: PORTS["keyboard"][s] for s in (1, 2)}
    mice = {s: PORTS["mouse"][s] for s in (1, 2)}
    outs = []
    for port, station in ((kbd[2], 1), (kbd[1], 2)):
        status, out, err = g.run("stationctl assign %s %d" % (USB_PATH % port, station),
                                 check=False)
        outs.append("assign %s %d: status %d %s%s" % (port, station, status, out, err))
    st.settle()
    swapped = {1: {kbd[2], mice[2]}, 2: {kbd[1], mice[1]}}
    st.wait_for(lambda: all(se.inputs("seat%d" % s) == swapped[s] for s in (1, 2)), 30)
    found = {s: se.inputs("seat%d" % s) for s in (1, 2)}
    links = st.links()
    nodes = {s: {st.node_of(kbd[3 - s], "event-kbd"), st.node_of(mice[3 - s], "mouse")}
             for s in (1, 2)}
    linked = {s: {links.get("keyboard%d" % s), links.get("mouse%d" % s)} for s in (1, 2)}
    table = st.table()
    rows = {s: [line for line in table.splitlines()
                if (USB_PATH % mice[3 - s]) in line] for s in (1, 2)}
    moved = all(len(rows[s]) == 1 and re.search(r"Srn#=0*%d\b" % s, rows[s][0])
                for s in (1, 2))
    checks.check("stationctl assign hub 3's keyboard to station 1, then hub 2's to station 2: "
                 "each desk moves whole, its keyboard and mouse, in /etc/usbinput, the links "
                 "and loginctl, without a reboot",
                 found == swapped and linked == nodes and moved,
                 "%s; loginctl want %r, found %r; links %r, want %r; mouse rows %r"
                 % ("; ".join(outs), swapped, found, linked, nodes, rows))
    st.wait_for(lambda: all(se.x_inputs(s) == swapped[s] for s in (1, 2)), 30)
    have = {s: se.x_inputs(s) for s in (1, 2)}
    checks.check("…and the X servers of seat1 and seat2 follow", have == swapped,
                 "want %r, X servers have %r\n%s\n%s" % (swapped, have, se.x_log(1),
                                                         se.x_log(2)))
    # Back as it was: hub 2's keyboard to station 1, then hub 3's to station 2.
    for station in (1, 2):
        g.run("stationctl assign %s %d" % (USB_PATH % kbd[station], station), check=False)
    st.settle()
    check_stations_hold(st, checks, "after the keyboards went back")
    st.wait_for(lambda: all(se.inputs("seat%d" % s) == want[s] for s in (1, 2)), 30)
    found = {s: se.inputs("seat%d" % s) for s in (1, 2)}
    have = {s: se.x_inputs(s) for s in (1, 2)}
    checks.check("…and seat1, seat2 and their X servers have their own keyboard again",
                 all(found[s] == want[s] == have[s] for s in (1, 2)),
                 "want %r; loginctl %r; X servers %r" % (want, found, have))
    se.stop_x()

    # A fourth station, whose seat has no graphics card.
    g.run("printf '%d\\n' > /etc/X11/stations" % (STATIONS + 1))
    out = st.sh("stationctl check 2>&1 || true")
    g.run("printf '%d\\n' > /etc/X11/stations" % STATIONS)
    checks.check("with a fourth station, stationctl check names its seat seat3 as without a "
                 "graphics device", re.search(r"station 3\b.*seat3.*graphics", out) is not None
                 and not re.search(r"seat[012]\b.*graphics", out), out)


def seats_off(g, st, checks):
    """Off again: every device loses the seat the export gave it, and LightDM
    its drop-in."""
    se = Seats(st)
    status, out, err = g.run("stationctl seats off", check=False)
    st.settle()
    st.wait_for(lambda: not se.on_hubs("seat1", [1, 2, 3]) and not se.on_hubs("seat2", [1, 2, 3]),
                30)
    stray = se.id_seats()
    listed = se.on_hubs("seat1", [1, 2, 3]) + se.on_hubs("seat2", [1, 2, 3])
    checks.check("stationctl seats off: no device on the USB controller keeps an ID_SEAT, and "
                 "seat1 and seat2 list none of them", status == 0 and not stray and not listed,
                 "status %d %s%s; ID_SEAT: %s; listed: %s" % (status, out, err, stray, listed))
    left = st.sh("ls %s 2>&1 || true" % LIGHTDM_DROPIN).strip()
    checks.check("seats off: LightDM's drop-in is gone", "No such file" in left, left)


def kernel_node(st, port):
    """The event node the kernel made for the keyboard on PORT, from sysfs
    alone (not udev's names), or ''."""
    out = st.sh("ls -d %s/1-%s/1-%s/1-%s:1.0/*/input/input*/event* 2>/dev/null || true"
                % (USB_SYSFS, port.split(".")[0], port, port)).split()
    return "/dev/input/" + os.path.basename(out[0]) if out else ""


def replug_keyboard(g, st, station, new_id):
    """Unplugs the station's keyboard and plugs one again on its port, bound
    to the same display; waits for its link each time, and for udev's by-path
    name of the new one. Returns what went wrong, or ''."""
    port = PORTS["keyboard"][station]
    link = "keyboard%d" % station
    g.unplug(IDS["keyboard"][station])
    wrong = []
    if not wait_link(st, link, None, 60):
        wrong.append("unplugged, %s -> %r; table:\n%s" % (link, st.links().get(link), st.table()))
    st.settle()
    g.plug("usb-kbd", port, new_id, display=display_of(port))
    IDS["keyboard"][station] = new_id
    st.wait_for(lambda: kernel_node(st, port) != "", 60)
    node = kernel_node(st, port)
    if not wait_link(st, link, node, 60):
        wrong.append("plugged again as %r, %s -> %r" % (node, link, st.links().get(link)))
    st.settle()
    if node and st.node_of(port, "event-kbd") != node:
        wrong.append("udev has no by-path name for %s: %s\nudevadm info:\n%s\n%s" % (
            node, st.sh("ls /dev/input/by-path/ 2>&1 | tr '\\n' ' '"),
            st.sh("udevadm info %s 2>&1 || true" % node),
            st.sh("journalctl -b -o short-monotonic --no-pager -n 15 -u stationhotplug.service "
                  "2>&1 || true")))
    return "; ".join(wrong)


def swap_desks(g, st):
    """Station 2's keyboard to station 1, then station 1's old one confirmed on
    station 2; PORTS keeps the ports of the start. Returns, per station, the
    port of the keyboard it then has."""
    table = st.table()
    holders = {}
    for port in (PORTS["keyboard"][1], PORTS["keyboard"][2]):
        row = [line for line in table.splitlines() if (USB_PATH % port) in line]
        m = re.search(r"Srn#=(\d+)", row[0]) if row else None
        if m:
            holders[int(m.group(1))] = port
    new = {1: holders[2], 2: holders[1]}
    for station in (1, 2):
        g.run("stationctl assign %s %d" % (USB_PATH % new[station], station), check=False)
    st.settle()
    return new


def on_screen(g, st, checks, screens):
    """What a person at each station sees while the stations are seats:
    LightDM's greeter on every screen, each station's keys and pointer on its
    own screen only, through 20 swaps of two keyboards watched by a libinput
    context per seat, and after a keyboard is replugged."""
    view = OnScreen(g, st, checks, screens)
    if not view.start_display_manager():
        return
    checks.figure("pixels each station's screen changes by itself (two pictures, no input)",
                  screens.measure_noise())
    view.keys_land("the greeters")
    view.pointers_land("the greeters")

    def after_first_swap(holders):
        # A station's pointer is the mouse of its keyboard's hub, bound to
        # the same display as that keyboard.
        moved = {0: view.own_keyboards()[0], 1: display_of(holders[1]),
                 2: display_of(holders[2])}
        view.keys_land("after assign swapped the desks of stations 1 and 2", moved)
        view.pointers_land("after assign swapped the desks of stations 1 and 2", moved)
    view.libinput_trials(20, after_first_swap)
    view.keys_land("after 20 swaps, the desks back as they were")
    wrong = replug_keyboard(g, st, 2, "kbd3c")
    checks.check("station 2's keyboard unplugged and plugged again: keyboard2 becomes a "
                 "placeholder, then points at the new one, which udev names", not wrong, wrong)
    view.keys_land("after station 2's keyboard was unplugged and plugged again")


def after_cold_reboot(g, st, checks, screens):
    """The greeters again after a cold reboot, timed from the kernel's start,
    then README's worked X configuration on a stock server per station; the
    seats off last."""
    view = OnScreen(g, st, checks, screens)
    view.greeters("after a cold reboot", lambda at: st.uptime() - (time.monotonic() - at),
                  "after the kernel started")
    st.settle()
    check_stations_hold(st, checks, "after a cold reboot with the seats")
    screens.measure_noise()
    view.keys_land("after a cold reboot")
    view.stop_display_manager()
    if view.start_stock_servers():
        screens.measure_noise()
        view.keys_land("stock X servers on the links")
        view.pointers_land("stock X servers on the links")
        view.stock_servers_at_assign(lambda: swap_desks(g, st), lambda: swap_desks(g, st))
        view.stock_server_at_replug(1, lambda: replug_keyboard(g, st, 1, "kbd2b"))
    view.stop_stock_servers()
    seats_off(g, st, checks)


def main():
    workdir, package = sys.argv[1], sys.argv[2]
    checks = Checks()
    started = time.monotonic()
    guest = Guest(workdir, os.path.join(workdir, "root.img"), os.path.join(workdir, "vmlinuz"),
                  os.path.join(workdir, "initrd.img"), boot_devices(), "console-install.log")
    try:
        guest.start()
        checks.figure("boot of the plain guest (s)", "%.0f" % guest.boot_seconds)
        install(guest, checks, package)
        guest.stop()

        guest.console = os.path.join(workdir, "console-boot1.log")
        guest.start()
        checks.figure("first boot with the package (s)", "%.0f" % guest.boot_seconds)
        st = Station(guest)
        st.settle()
        check_first_boot(guest, st, checks)
        confirm_keyboards(guest, st, checks)
        guest.stop()

        guest.console = os.path.join(workdir, "console-boot2.log")
        guest.start()
        st = Station(guest)
        st.settle()
        check_stations_hold(st, checks, "after a cold reboot")
        check_udev_names(st, checks, "after a cold reboot")
        check_watcher_started(st, checks, "after a cold reboot")
        hotplug(guest, st, checks)
        check_journal(st, checks)
        check_no_links_fails(guest, st, checks)
        check_unit_outcomes(guest, st, checks)
        check_watcher_follows_boot_unit(guest, st, checks)
        cursor = journal_cursor(st)
        seats(guest, st, checks)
        screens = Screens(guest, os.path.join(workdir, "pictures"), STATIONS)
        on_screen(guest, st, checks, screens)
        check_journal(st, checks, "while the stations were seats", cursor)
        guest.stop()

        # Cold: QEMU starts again with the devices plugged at power-off.
        guest.console = os.path.join(workdir, "console-boot3.log")
        guest.usb_devices = boot_devices()
        guest.start()
        st = Station(guest)
        cursor = journal_cursor(st)
        after_cold_reboot(guest, st, checks, screens)
        check_journal(st, checks, "after a cold reboot with the seats", cursor)

        # A lab of many machines: the layout of this one applied by Ansible
        # to the same guest made fresh.
        def reboot(console):
            guest.stop()
            guest.console = os.path.join(workdir, console)
            guest.start()
            fresh = Station(guest)
            fresh.settle()
            return fresh
        fleet.check_lab(guest, checks, reboot)
        guest.stop()
    except (GuestError, OSError, ValueError, KeyError) as error:
        checks.check("the VM test ran to its end", False, str(error))
        guest.kill()
    checks.figure("VM test time (s)", "%.0f" % (time.monotonic() - started))
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 and checks.passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
