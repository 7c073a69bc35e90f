"""What the tests of a lab of many machines share: the proof that they run
in a private root (private_root_run starts them there), the sample machine
of two stations, the real programs, and a snapshot of everything they
write.

The programs come from STATIONCTL_BIN and STATIONINPUT_BIN; the kernel's
listing is the file STATION_TEST_LISTING names.
"""

import os
import stat
import subprocess

KEYBOARD0 = "usb-0000:00:1d.0-1.1/input0"
MOUSE0 = "usb-0000:00:1d.0-1.2/input0"
KEYBOARD1 = "usb-0000:00:1d.0-2.1/input0"
MOUSE1 = "usb-0000:00:1d.0-2.2/input0"
# Where the programs keep what they write: a snapshot covers all of it.
ROOTS = ("/etc", "/var/lib/stationinput", "/var/log")


def prove_private_root():
    """The machine's own /etc is never written: every test runs in the
    private root, whose /etc is the root's own tmpfs."""
    with open("/proc/self/mountinfo") as f:
        mounts = [line.split() for line in f]
    for fields in mounts:
        dash = fields.index("-")
        if fields[4] == "/etc" and fields[dash + 1] == "tmpfs" and fields[dash + 2] == "stationtest":
            if os.environ.get("STATION_PRIVATE_ROOT") == "1":
                return
    raise SystemExit("fleet tests: not in a private root (run it through private_root_run); refusing to run")


prove_private_root()


def device_block(phys, handlers):
    return ("I: Bus=0003 Vendor=046d Product=c077 Version=0111\n"
            'N: Name="device"\nP: Phys=%s\nH: Handlers=%s \n\n' % (phys, handlers))


KEYBOARD0_BLOCK = device_block(KEYBOARD0, "sysrq kbd leds event2")
MOUSE0_BLOCK = device_block(MOUSE0, "mouse0 event3")
TWO_STATIONS = (KEYBOARD0_BLOCK + MOUSE0_BLOCK + device_block(KEYBOARD1, "sysrq kbd leds event4")
                + device_block(MOUSE1, "mouse1 event5"))


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def read(path):
    with open(path) as f:
        return f.read()


def set_listing(text):
    """The kernel's listing: the file behind it, rewritten in place."""
    with open(os.environ["STATION_TEST_LISTING"], "w") as f:
        f.write(text)


def run(program, *args):
    return subprocess.run([program] + list(args), capture_output=True, text=True, check=False)


def stationctl(*args):
    return run(os.environ["STATIONCTL_BIN"], *args)


def stationinput(*args):
    done = run(os.environ["STATIONINPUT_BIN"], *args)
    assert done.returncode == 1, done.stderr  # a complete run
    return done


def stage_fresh(listing=TWO_STATIONS, stations="2\n"):
    """A machine of the lab after its first boot run: every device
    provisional, in the kernel's order."""
    for path in ("/etc/usbinput", "/etc/usbhub"):
        if os.path.lexists(path):
            os.unlink(path)
    if stations is not None:
        write("/etc/X11/stations", stations)
    set_listing(listing)
    stationinput()


def snapshot():
    """Every file, link and folder under the roots as lstat and the contents
    tell it: anything made, removed, written or touched shows."""
    facts = {}
    for root in ROOTS:
        for folder, dirs, files in os.walk(root):
            for name in [""] + dirs + files:
                path = os.path.join(folder, name) if name else folder
                st = os.lstat(path)
                fact = (st.st_mode, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)
                if stat.S_ISLNK(st.st_mode):
                    fact += (os.readlink(path),)
                elif stat.S_ISREG(st.st_mode):
                    fact += (read(path),)
                facts[path] = fact
    return facts
