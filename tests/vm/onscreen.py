"""What a person at each station sees, on the running guest: the display
manager's greeter on every station's screen, keys and pointer motion that
land on their own station's screen only, libinput contexts of two seats
across a keyboard's change of seat, and stock X servers that take their
devices from the links. Every check on screen compares QEMU's pictures of
all the displays before and after the input."""

import itertools
import os
import re
import time

from layout import DISPLAYS, PORTS, STATIONS, USB_PATH, XINPUT, display_of

# The greeter as Debian ships it, less what moves by itself: its clock (a
# minute's tick would change a picture with no key pressed) and GTK's
# blinking text cursor.
GREETER_CONF = b"""[greeter]
indicators=~host;~spacer;~session;~a11y;~power
"""
GTK_SETTINGS = b"""[Settings]
gtk-cursor-blink=false
"""

# README's worked configuration of the server of station N (Setting up a new
# workstation), with the card of the station's screen: evdev on the
# station's keyboard link, the mouse driver on its mouse link, and no device
# but those.
STOCK_SERVER_CONF = """Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoAddGPU" "false"
EndSection
Section "Device"
    Identifier "card{n}"
    Driver     "modesetting"
    Option     "kmsdev" "/dev/dri/card{n}"
EndSection
Section "Screen"
    Identifier "screen{n}"
    Device     "card{n}"
EndSection
Section "InputDevice"
    Identifier "keyboard{n}"
    Driver     "evdev"
    Option     "Device" "{links}/keyboard{n}"
EndSection
Section "InputDevice"
    Identifier "mouse{n}"
    Driver     "mouse"
    Option     "Protocol" "auto"
    Option     "Device" "{links}/mouse{n}"
EndSection
Section "ServerLayout"
    Identifier  "station{n}"
    Screen      "screen{n}"
    InputDevice "keyboard{n}" "CoreKeyboard"
    InputDevice "mouse{n}"    "CorePointer"
EndSection
"""

# What the moved keyboards press in the libinput trials: keys that change
# no greeter's picture.
PROBE_KEY, PROOF_KEY = ("shift", "KEY_LEFTSHIFT"), ("ctrl", "KEY_LEFTCTRL")


def slug(text):
    return re.sub(r"[^a-z0-9]+", "-", text.lower()).strip("-")


def node_name(node):
    return os.path.basename(node)


class OnScreen:
    def __init__(self, guest, st, checks, screens):
        self.g = guest
        self.st = st
        self.checks = checks
        self.screens = screens
        self.letters = itertools.cycle("abcdefghijklmnopqrstuvwxyz")
        # Each display's pointer goes to the other corner at every move, so
        # that a tablet (absolute) and a mouse link (relative) both move.
        self.corner = {}

    # ---- Keys and pointers, seen on every screen ----

    def own_keyboards(self):
        """Each station's keyboard, as the display QEMU has it bound to."""
        return {s: display_of(PORTS["keyboard"][s]) for s in range(STATIONS)}

    def own_pointers(self):
        return {s: display_of(PORTS["mouse"][s]) for s in range(STATIONS)}

    def lands(self, station, send):
        """Sends one input through SEND(), then reads every screen: how long
        the station's picture took to change (None: it did not), the pixels
        each display changed in, and the station's picture."""
        before = self.screens.dump_all()
        send()
        took, picture = self.screens.wait_change(station, before[station])
        time.sleep(0.5)  # time for a stray input to show on another screen
        counts = {s: (picture if s == station else self.screens.dump(s)).differs_from(before[s])
                  for s in before}
        return took, counts, picture

    def inputs_land(self, what, when, sources, send):
        """For each station in SOURCES (station: the display its device is
        bound to), an input on that device changes that station's screen and
        no other one's. Keeps each station's picture after it."""
        wrong, took_all = [], []
        for station, display in sorted(sources.items()):
            took, counts, picture = self.lands(station, lambda: send(display))
            others = {s: n for s, n in counts.items() if s != station}
            stray = [s for s, n in others.items() if n > self.screens.noise[s]]
            if took is None or stray:
                wrong.append("station %d (through %s): %d pixels changed on its screen, "
                             "%s on the others" % (station, display, counts[station], others))
            else:
                took_all.append(took)
            self.screens.keep(picture, "%s-%s-station%d" % (slug(when), what, station))
        self.checks.check("%s: %s on each station's %s changes that station's screen and no "
                          "other" % (when, "a key" if what == "key" else "pointer motion",
                                     "keyboard" if what == "key" else "mouse"),
                          not wrong, "; ".join(wrong))
        if took_all:
            self.checks.figure("%s to picture, %s (s)" % (what, when), "%.2f to %.2f"
                               % (min(took_all), max(took_all)))
        return not wrong

    def keys_land(self, when, keyboards=None):
        key = lambda display: self.g.press_key(display, next(self.letters))
        return self.inputs_land("key", when, keyboards or self.own_keyboards(), key)

    def pointers_land(self, when, pointers=None):
        def move(display):
            self.corner[display] = not self.corner.get(display, False)
            x, y = (0.85, 0.8) if self.corner[display] else (0.15, 0.2)
            self.g.move_pointer(display, x, y)
        return self.inputs_land("pointer", when, pointers or self.own_pointers(), move)

    # ---- The display manager ----

    def start_display_manager(self):
        """LightDM from Debian with its GTK greeter, enabled and started as an
        administrator would once the seats are set up."""
        self.g.write_file("/etc/lightdm/lightdm-gtk-greeter.conf", GREETER_CONF)
        self.g.run("mkdir -p /etc/gtk-3.0")
        self.g.write_file("/etc/gtk-3.0/settings.ini", GTK_SETTINGS)
        started = time.monotonic()
        status, out, err = self.g.run("systemctl enable --now lightdm.service 2>&1", check=False)
        self.checks.check("systemctl enable --now lightdm.service", status == 0, out + err)
        return self.greeters("LightDM started", lambda at: at - started, "after its start")

    def greeters(self, when, seconds_of, since):
        """A greeter on every station's screen, and a greeter session of
        logind on every station's seat; the seconds each took are figures."""
        shown, pictures = {}, {}
        for station in range(STATIONS):
            at, pictures[station] = self.screens.wait_light(station, 240)
            shown[station] = at
            self.screens.keep(pictures[station], "%s-greeter-station%d" % (slug(when), station))
        for station, at in shown.items():
            if at is not None:
                self.checks.figure("%s: greeter on station %d's screen %s (s)"
                                   % (when, station, since), "%.0f" % seconds_of(at))
        sessions = self.st.sh("loginctl list-sessions --no-legend --no-pager 2>&1 || true")
        seats = {fields[3] for fields in (line.split() for line in sessions.splitlines())
                 if len(fields) >= 4 and fields[2] == "lightdm"}
        want = {"seat%d" % s for s in range(STATIONS)}
        missing = [s for s, at in shown.items() if at is None]
        self.checks.check("%s: a greeter on every station's screen, a greeter session on every "
                          "station's seat" % when, not missing and seats == want,
                          "no greeter on the screens of stations %s; greeter sessions on %s\n%s"
                          % (missing, sorted(seats), sessions))
        return not missing

    def stop_display_manager(self):
        self.g.run("systemctl stop lightdm.service", check=False)
        self.st.wait_for(lambda: self.st.sh("pgrep -x Xorg || true").strip() == "", 60)

    # ---- libinput contexts of the seats ----

    def start_contexts(self, seats):
        for seat in seats:
            self.g.run("setsid stdbuf -oL libinput debug-events --show-keycodes --udev seat%d "
                       "</dev/null >/run/libinput-seat%d.log 2>&1 & "
                       "echo $! >/run/libinput-seat%d.pid" % (seat, seat, seat))

    def stop_contexts(self, seats):
        for seat in seats:
            self.g.run("kill $(cat /run/libinput-seat%d.pid) 2>/dev/null; true" % seat)

    def context_sizes(self, seats):
        out = self.st.sh(" ".join("stat -c %%s /run/libinput-seat%d.log;" % s for s in seats))
        return dict(zip(seats, (int(v) for v in out.split())))

    def context_lines(self, offsets):
        """What each seat's context logged past its offset: seat: lines."""
        script = "".join("tail -c +%d /run/libinput-seat%d.log; echo; echo '@@ %d'; "
                         % (offset + 1, seat, seat) for seat, offset in offsets.items())
        logs, lines = {}, []
        for line in self.st.sh(script).splitlines():
            m = re.match(r"@@ (\d+)$", line)
            if m:
                logs[int(m.group(1))], lines = lines, []
            else:
                lines.append(line)
        return logs

    @staticmethod
    def has_key(lines, node, key):
        pattern = re.compile(r"^[- ]%s\s+KEYBOARD_KEY\s.*\b%s\b" % (node, key))
        return any(pattern.search(line) for line in lines)

    @staticmethod
    def has_event(lines, node, event):
        pattern = re.compile(r"^[- ]%s\s+%s\b" % (node, event))
        return any(pattern.search(line) for line in lines)

    def probe_new_seats(self, new, nodes, offsets, moved_at, key, patience=15.0):
        """Presses KEY on each moved keyboard until its new seat's context
        logs one, for PATIENCE seconds after the move at most: seat: seconds
        from the move to the press that reached it."""
        arrived, pressed = {}, {}
        while len(arrived) < len(new):
            now = time.monotonic() - moved_at
            if now > patience:
                break
            for seat, port in new.items():
                if seat not in arrived:
                    self.g.press_key(display_of(port), key[0])
                    pressed[seat] = now
            logs = self.context_lines(offsets)
            for seat, port in new.items():
                if seat not in arrived and self.has_key(logs[seat], nodes[port], key[1]):
                    arrived[seat] = pressed[seat]
        return arrived

    def libinput_trials(self, trials, after_first_swap):
        """A libinput context per seat of stations 1 and 2, as a compositor
        runs one for its seat, across TRIALS swaps of the two stations'
        keyboards: `stationctl assign` gives station 2's keyboard to station 1
        (station 1's goes to station 2), then confirms station 1's old one on
        station 2. A trial passes when each moved keyboard left its old
        seat's context and joined its new seat's (removed, added), its keys
        reached the new seat's context, and after the second assign they
        reached that one again and never the old one. How soon after the
        assign the first key reached it is a figure, against the 2 s a person
        may wait, never a check; so is how often the second assign announced
        a keyboard removed and added again although its seat stayed.
        AFTER_FIRST_SWAP(holders) runs once, after the first trial."""
        seats = (1, 2)
        self.start_contexts(seats)
        holders = {s: PORTS["keyboard"][s] for s in seats}  # station: keyboard's port
        nodes = {port: node_name(self.st.node_of(port, "event-kbd")) for port in holders.values()}
        listed = self.st.wait_for(lambda: all(
            self.has_event(lines, nodes[holders[s]], "DEVICE_ADDED")
            for s, lines in self.context_lines({s: 0 for s in seats}).items()), 60)
        self.checks.check("libinput debug-events --udev seat1 and seat2 each list their "
                          "station's keyboard", listed, repr(self.context_lines({1: 0, 2: 0})))
        passed, arrivals, failures, again = 0, [], [], 0
        for trial in range(trials):
            new = {1: holders[2], 2: holders[1]}  # station: the keyboard it gets
            offsets = self.context_sizes(seats)
            self.g.run("stationctl assign %s 1" % (USB_PATH % new[1]), check=False)
            arrived = self.probe_new_seats(new, nodes, offsets, time.monotonic(), PROBE_KEY)
            self.g.run("stationctl assign %s 2" % (USB_PATH % new[2]), check=False)
            moves = self.context_lines(offsets)
            proof = self.context_sizes(seats)
            confirmed = self.probe_new_seats(new, nodes, proof, time.monotonic(), PROOF_KEY)
            logs = self.context_lines(proof)
            again += sum(1 for seat, port in new.items()
                         if self.has_event(logs[seat], nodes[port], "DEVICE_REMOVED"))
            wrong = []
            for seat, port in new.items():
                old = 3 - seat
                if not self.has_event(moves[old], nodes[port], "DEVICE_REMOVED"):
                    wrong.append("%s not removed from seat%d" % (port, old))
                if not self.has_event(moves[seat], nodes[port], "DEVICE_ADDED"):
                    wrong.append("%s not added to seat%d" % (port, seat))
                if seat not in arrived:
                    wrong.append("no key of %s in seat%d" % (port, seat))
                if seat not in confirmed:
                    wrong.append("%s's keys after the second assign not in seat%d"
                                 % (port, seat))
                if self.has_key(logs[old], nodes[port], PROOF_KEY[1]):
                    wrong.append("%s's keys after the second assign in seat%d" % (port, old))
            if wrong:
                failures.append("trial %d: %s" % (trial + 1, ", ".join(wrong)))
            else:
                passed += 1
            arrivals += arrived.values()
            holders = new
            if trial == 0:
                after_first_swap(dict(holders))
        self.stop_contexts(seats)
        arrivals.sort()
        self.checks.figure("libinput trials: each moved keyboard left its old seat's context and "
                           "its keys reached only the new one's", "%d of %d trials" % (passed, trials))
        if arrivals:
            self.checks.figure(
                "libinput trials: from the assign to the press of the first key that reached "
                "the new seat (s)", "median %.2f, at most %.2f; %d of %d moves within 2 s"
                % (arrivals[len(arrivals) // 2], arrivals[-1],
                   sum(1 for t in arrivals if t <= 2.0), 2 * trials))
        self.checks.figure("libinput trials: keyboards the second assign announced removed and "
                           "added again, their seat unchanged", "%d of %d" % (again, 2 * trials))
        self.checks.check("libinput: across %d swaps of two keyboards by stationctl assign, each "
                          "moved keyboard leaves its old seat's context, and its keys reach only "
                          "its new seat's" % trials, passed == trials, "; ".join(failures[:4]))

    # ---- Stock X servers on the links ----

    def start_stock_servers(self):
        """A stock X server per station, each with README's configuration on
        its own card, and a terminal (cat, so that no key runs anything) that
        fills its screen."""
        for n in range(STATIONS):
            path = "/etc/X11/xorg-station%d.conf" % n
            self.g.write_file(path, STOCK_SERVER_CONF.format(n=n, links=XINPUT).encode())
            # Station 0's server is the console's (a VT of its own); the
            # others take none, as a display manager starts them.
            vt = "vt7" if n == 0 else ""
            self.g.run("setsid Xorg :%d -seat seat%d -config %s -nolisten tcp -noreset %s "
                       "</dev/null >/dev/null 2>&1 & echo $! >/run/xorg-station%d.pid"
                       % (n, n, path, vt, n))
        ready = self.st.wait_for(lambda: all(
            self.g.run("DISPLAY=:%d xinput list >/dev/null 2>&1" % n, check=False)[0] == 0
            for n in range(STATIONS)), 120)
        for n in range(STATIONS):
            self.g.run("DISPLAY=:%d setsid xterm -fa Mono -fs 14 -geometry 140x50+0+0 -e cat "
                       "</dev/null >/dev/null 2>&1 &" % n)
        shown = all(self.screens.wait_light(n, 120, share=0.5)[0] is not None
                    for n in range(STATIONS))
        devices = {n: self.st.sh("DISPLAY=:%d xinput list --name-only 2>&1 || true" % n).split()
                   for n in range(STATIONS)}
        own = all({"keyboard%d" % n, "mouse%d" % n} <= set(devices[n]) for n in range(STATIONS))
        self.checks.check("README's X configuration: a stock server per station on its own "
                          "card, with only its station's keyboard and mouse links, shows a "
                          "terminal", ready and shown and own, "ready %s, shown %s, devices %r"
                          % (ready, shown, devices))
        return ready and shown

    def stock_server_pid(self, n):
        return self.st.sh("cat /run/xorg-station%d.pid 2>/dev/null || true" % n).strip()

    def stop_stock_servers(self):
        for n in range(STATIONS):
            pid = self.stock_server_pid(n)
            if pid.isdigit():
                self.g.run("kill %s 2>/dev/null; true" % pid)
        self.st.wait_for(lambda: self.st.sh("pgrep -x Xorg || true").strip() == "", 60)

    def reopen_links(self, station):
        """What README tells an administrator to do once a station's links
        moved: the station's server opens its keyboard and mouse links again."""
        self.g.run("export DISPLAY=:%d; for d in keyboard%d mouse%d; do xinput disable $d && "
                   "xinput enable $d; done" % (station, station, station))

    def stock_servers_at_assign(self, swap, back):
        """An assign that moves the desks of stations 1 and 2 (SWAP does it
        and returns, per station, the port of the keyboard it then has; BACK
        undoes it): each stock server keeps the keyboard it opened, now the
        other station's, until it opens its links again."""
        old = {s: display_of(PORTS["keyboard"][s]) for s in (1, 2)}
        holders = swap()
        stale = {}
        for station in (1, 2):
            took, counts, _ = self.lands(station, lambda: self.g.press_key(old[station],
                                                                            next(self.letters)))
            stale[station] = took is not None
        self.checks.check("a stock server keeps the keyboard it opened: after assign swapped the "
                          "desks of stations 1 and 2, each one's old keyboard still types on its "
                          "screen", all(stale.values()), repr(stale))
        for station in (1, 2):
            self.reopen_links(station)
        self.keys_land("stock X servers after the swap and xinput disable and enable of "
                       "their links", {s: display_of(holders[s]) for s in (1, 2)})
        back()
        for station in (1, 2):
            self.reopen_links(station)

    def stock_server_at_replug(self, station, replug):
        """What a stock server does when its station's keyboard is unplugged
        and plugged again (REPLUG does that, waits for the link and returns
        what went wrong, or ''): it keeps
        the node it opened, so no key of the new one reaches it until
        `xinput disable` and `xinput enable` of the device make it open the
        link again. And what SIGUSR2, xsignal's signal, does to it."""
        wrong = replug()
        self.checks.check("under stock servers, station %d's keyboard unplugged and plugged "
                          "again: keyboard%d follows, and udev names the new one"
                          % (station, station), not wrong, wrong)
        display = display_of(PORTS["keyboard"][station])
        took, counts, _ = self.lands(station, lambda: self.g.press_key(display,
                                                                        next(self.letters)))
        self.checks.check("a stock server keeps the node it opened: after station %d's keyboard "
                          "is replugged, its keys reach no screen" % station,
                          took is None and all(n <= self.screens.noise[s] for s, n in counts.items()),
                          "pixels changed: %r" % counts)
        self.reopen_links(station)
        self.keys_land("a stock server after a replug and xinput disable and enable of its "
                       "links", {station: display})
        pid = self.stock_server_pid(station)
        caught = self.st.sh("awk '/^Sig(Cgt|Ign):/ {print $2}' /proc/%s/status" % pid).split()
        handled = any(int(mask, 16) & (1 << 11) for mask in caught)  # SIGUSR2 is signal 12
        self.g.run("kill -USR2 %s" % pid)
        time.sleep(2)
        alive = self.g.run("kill -0 %s" % pid, check=False)[0] == 0
        self.checks.check("SIGUSR2, xsignal's signal, ends a stock X server (it has no handler "
                          "for it)", not handled and not alive,
                          "handled %s, alive %s" % (handled, alive))
