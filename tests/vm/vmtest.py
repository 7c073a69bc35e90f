#!/usr/bin/env python3
"""The stations on a real kernel: the package installed in a Debian 12 guest
under QEMU as README's Install section says, with three USB hubs that each
carry a keyboard and a mouse, booted, confirmed, rebooted, and its devices
plugged and unplugged through QEMU's monitor while the stations run.

    vmtest.py WORKDIR PACKAGE.deb

WORKDIR holds root.img, vmlinuz and initrd.img (build_image.sh). Prints one
line per check and, last, "N passed, N failed"; ends 0 only when every check
passed. The hot-plug latencies, the CPU time of the hot-plug watcher and the
runs per burst are printed as figures, never checked."""

import os
import re
import shlex
import sys
import time

from qemu_guest import Guest, GuestError

HERE = os.path.dirname(os.path.abspath(__file__))
# The xHCI controller sits at PCI address 00:05.0 (qemu_guest.py).
USB_PATH = "usb-0000:00:05.0-%s/input0"          # the kernel's Phys
BY_PATH = "/dev/input/by-path/pci-0000:00:05.0-usb-0:%s:1.0-%s"
STATIONS = 3
XINPUT = "/etc/X11/Xinput"
PLACEHOLDERS = ("/dev/input/null", "/dev/null")
# Where each station's keyboard and mouse are plugged (hub.port); the hot-plug
# checks move station 1's mouse to another port of its hub.
PORTS = {"keyboard": {s: "%d.1" % (s + 1) for s in range(STATIONS)},
         "mouse": {s: "%d.2" % (s + 1) for s in range(STATIONS)}}


def boot_devices():
    """Hub N (1 to 3) on root port N, its keyboard on hub port 1 and its mouse
    on hub port 2: station N-1 once confirmed. The last hub's keyboard is the
    one bound to the display, which keys are sent to."""
    devices = []
    for hub in range(1, STATIONS + 1):
        bound = ",display=video0" if hub == STATIONS else ""
        devices += ["usb-hub,bus=xhci.0,port=%d,id=hub%d" % (hub, hub),
                    "usb-kbd,bus=xhci.0,port=%d.1,id=kbd%d%s" % (hub, hub, bound),
                    "usb-mouse,bus=xhci.0,port=%d.2,id=mouse%d" % (hub, hub)]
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
                             ("xstandin.service", "/etc/systemd/system/xstandin.service", "0644")):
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
        g.press_key()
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
    g.plug("usb-mouse", "2.3", "mouse2b")
    out = g.wait_exec(probe, 180, "vmprobe")[1]
    at = {line.split()[0]: float(line.split()[1]) for line in out.splitlines() if " " in line}
    PORTS["mouse"][1] = "2.3"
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
    g.plug("usb-kbd", "3.1", "kbd3b", display="video0")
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


def check_journal(st, checks):
    out = st.sh("journalctl -p warning --no-pager -o short 2>/dev/null | "
                "grep -Ei 'stationinput|stationctl|stationhotplug|xsignal|70-stations' || true")
    checks.check("no warning from the package in the journal (every boot)", not out.strip(), out)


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
        guest.stop()
    except (GuestError, OSError, ValueError, KeyError) as error:
        checks.check("the VM test ran to its end", False, str(error))
        guest.kill()
    checks.figure("VM test time (s)", "%.0f" % (time.monotonic() - started))
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 and checks.passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
