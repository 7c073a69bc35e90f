"""A lab of many machines on the guest: the layout that `stationctl export`
writes of one boot is applied, through the Ansible collection of
contrib/ansible and the guest's own ansible-core (connection local), to the
guest made fresh: its stations' files gone and a cold boot, after which
the boot run numbers every device provisional and no screen has a
station, as on a machine just set up. Check mode first (it reports the change and changes nothing), then for
real, then again (no change, no file touched), then a layout that does not
fit (the play fails with stationctl's message, nothing changes).

vmtest.py calls check_lab last, on a guest whose stations are confirmed."""

import os
import shlex

HERE = os.path.dirname(os.path.abspath(__file__))
COLLECTION = os.path.join(HERE, "..", "..", "contrib", "ansible")
GUEST_COLLECTIONS = "/root/ansible/collections"
LAYOUT = "/root/lab.layout"
UNFIT = "/root/unfit.layout"
# What the stations keep, each file with its contents and times: a run that
# changes nothing leaves every line of the fingerprint as it was.
STATE = ("/etc/X11/stations /etc/usbinput /etc/usbhub /etc/X11/Xinput /var/lib/stationinput "
         "/etc/stationinput")
PLAY = """\
- hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - name: The lab's stations
      station.input.stations:
        count: %(count)d
        layout: %(layout)s
    - name: Their stations as facts
      station.input.stations_facts:
"""


def copy_collection(g):
    """The collection of the source tree, as ansible-galaxy would install it."""
    target = GUEST_COLLECTIONS + "/ansible_collections/station/input"
    for folder, dirs, files in os.walk(COLLECTION):
        dirs[:] = [d for d in dirs if d not in ("output", "__pycache__")]
        for name in files:
            source = os.path.join(folder, name)
            path = target + "/" + os.path.relpath(source, COLLECTION)
            g.run("mkdir -p %s" % shlex.quote(os.path.dirname(path)))
            with open(source, "rb") as f:
                g.write_file(path, f.read())


def fingerprint(g):
    """Every file the stations keep: kind, size, modification and change
    times to the nanosecond, link target, and the contents' digest."""
    return g.run("find %s -printf '%%p %%y %%s %%T@ %%C@ %%l\\n' 2>/dev/null | sort; "
                 "find %s -type f -exec sha256sum {} + 2>/dev/null | sort; true" % (STATE, STATE))[1]


def play(g, *options):
    status, out, err = g.run(
        "cd /root && HOME=/root ANSIBLE_COLLECTIONS_PATH=%s ANSIBLE_NOCOLOR=1 "
        "ansible-playbook -i localhost, /root/lab.yml %s 2>&1"
        % (GUEST_COLLECTIONS, " ".join(options)), check=False, timeout=600)
    return status, out + err


def facts(layout):
    """The lines of a layout that import reads, in any order: each machine
    writes them in its own table order, and a device that joins by its hub
    is a comment, on whichever port of the hub it is plugged."""
    return sorted(line for line in layout.splitlines() if line and not line.startswith("#"))


def recap(out):
    """ok=N changed=N of the play's recap line."""
    lines = [line for line in out.splitlines() if line.startswith("localhost ")]
    return " ".join(lines[-1].split()[2:4]) if lines else ""


def show(out, checks, name):
    """The play's output in the log, as a person at the terminal sees it."""
    checks.figure(name, "\n" + "\n".join("    | " + line for line in out.strip().splitlines()))


def make_fresh(guest, reboot):
    """The guest as a new machine of the lab after its first boot: the
    stations' files gone (the tables, the memory, the desks, the screens), a
    cold boot."""
    guest.run("rm -f /etc/usbinput /etc/usbhub /var/lib/stationinput/remembered "
              "/var/lib/stationinput/joined /etc/stationinput/screens")
    return reboot("console-fleet.log")


def check_lab(guest, checks, reboot):
    g = guest
    status, layout, err = g.run("stationctl export", check=False)
    checks.check("stationctl export writes the layout of this boot", status == 0 and "\nkeyboard " in layout,
                 layout + err)
    st = make_fresh(guest, reboot)
    fresh = st.sh("stationctl export")
    checks.check("the fresh guest confirms nothing after its first boot",
                 "\nkeyboard " not in fresh and "\nhub " not in fresh, fresh)

    status, out, _ = g.run("ansible-playbook --version 2>&1", check=False)
    checks.check("the guest has ansible-core", status == 0, out[-300:])
    copy_collection(g)
    g.write_file(LAYOUT, layout.encode())
    g.write_file("/root/lab.yml", (PLAY % {"count": 3, "layout": LAYOUT}).encode())

    before = fingerprint(g)
    status, out = play(g, "--check", "--diff")
    show(out, checks, "the play in check mode, with --diff")
    checks.check("check mode reports the change in plan's lines and changes nothing",
                 status == 0 and "provisional -> confirmed" in out and "changed: [localhost]" in out
                 and recap(out) == "ok=2 changed=1" and fingerprint(g) == before, out[-1500:])

    status, out = play(g, "--diff")
    summary = st.sh("stationctl check 2>&1; true")
    now = st.sh("stationctl export")
    checks.check("the play brings the fresh guest to the layout",
                 status == 0 and recap(out) == "ok=2 changed=1" and facts(now) == facts(layout)
                 and "3 stations, 3 keyboards and 3 mice confirmed" in summary,
                 "%s\n%s\nexported before:\n%s\nexported now:\n%s" % (out[-1500:], summary, layout, now))

    settled = fingerprint(g)
    status, out = play(g, "--diff")
    show(out, checks, "the play again")
    checks.check("the play again: ok, no change, no file touched",
                 status == 0 and recap(out) == "ok=2 changed=0" and "ok: [localhost]" in out
                 and fingerprint(g) == settled, out[-1500:])

    # The layout of a machine whose first keyboard sat on another port.
    first = next(line for line in layout.splitlines() if line.startswith("keyboard "))
    moved = first.replace("input0", "input9")
    g.write_file(UNFIT, layout.replace(first, moved).encode())
    g.write_file("/root/lab.yml", (PLAY % {"count": 3, "layout": UNFIT}).encode())
    status, out = play(g, "--diff")
    checks.check("a layout that does not fit fails with stationctl's message, nothing changed",
                 status != 0 and "is not on this machine" in out and "does not match this machine" in out
                 and fingerprint(g) == settled, out[-1500:])
    return st
