"""The collection's modules against the real stationctl and stationinput,
each test in a private root of its own: CTest starts every test method as

    private_root_run /usr/bin/python3 -m unittest stations_module_test.CLASS.METHOD

with STATIONCTL_BIN, STATIONINPUT_BIN and STATION_COLLECTION in the
environment. The modules run as Ansible runs them: straight, with their
arguments in a file (their JSON answer read back), and through
ansible-playbook on localhost for the whole path a person takes.
"""

import json
import os
import stat
import subprocess
import tempfile
import unittest

from fleet_root import (KEYBOARD0, KEYBOARD0_BLOCK, KEYBOARD1, MOUSE0, MOUSE1, device_block, read, snapshot,
                        stage_fresh, stationctl, stationinput, write)

LAYOUT = "/opt/layout"
WORK = "/var/run/ansible"


def exported_layout():
    """The layout of the lab's first machine, whose keyboards are confirmed
    the other way round from the kernel's order, the mouse of hub 1 too;
    hub 2's mouse joins its station by the hub."""
    stage_fresh()
    for device, station in (("/dev/input/event2", "1"), ("/dev/input/event4", "0"), ("/dev/input/mouse0", "1")):
        done = stationctl("assign", "--no-signal", device, station)
        assert done.returncode == 0, done.stderr
    stationinput()  # its next boot: hub 2's mouse joins station 0 by its hub
    exported = stationctl("export")
    assert exported.returncode == 0, exported.stderr
    return exported.stdout


# What importing exported_layout() changes on a fresh machine, in plan's
# words: hub 2's mouse joins station 0 by its hub, as on the first machine.
IMPORT_LINES = [
    "link /etc/X11/Xinput/keyboard0: /dev/input/event2 -> /dev/input/event4",
    "link /etc/X11/Xinput/mouse0: /dev/input/mouse0 -> /dev/input/mouse1",
    "link /etc/X11/Xinput/keyboard1: /dev/input/event4 -> /dev/input/event2",
    "link /etc/X11/Xinput/mouse1: /dev/input/mouse1 -> /dev/input/mouse0",
    "table: keyboard %s station 0 -> 1, provisional -> confirmed" % KEYBOARD0,
    "table: mouse %s station 0 -> 1, provisional -> confirmed" % MOUSE0,
    "table: keyboard %s station 1 -> 0, provisional -> confirmed" % KEYBOARD1,
    "table: mouse %s station 1 -> 0, provisional -> confirmed" % MOUSE1,
    "hubs: hub usb-0000:00:1d.0-1. (level 1) now serves station 1",
    "hubs: hub usb-0000:00:1d.0-2. (level 1) now serves station 0",
    "joined: /var/lib/stationinput/joined rewritten",
    "configstat: 02:00 02:00 02:00 -> 02:02 02:02 02:02",
]


def module_path(name):
    return os.path.join(os.environ["STATION_COLLECTION"], "plugins", "modules", name + ".py")


def ansible_environment():
    """Programs from the build first; Ansible's own files in the root."""
    os.makedirs(WORK + "/home", exist_ok=True)
    env = dict(os.environ)
    env.update(
        PATH=os.pathsep.join([os.path.dirname(os.environ["STATIONCTL_BIN"]),
                              os.path.dirname(os.environ["STATIONINPUT_BIN"]), "/usr/sbin:/usr/bin:/sbin:/bin"]),
        HOME=WORK + "/home",
        ANSIBLE_LOCAL_TEMP=WORK + "/local",
        ANSIBLE_REMOTE_TMP=WORK + "/remote",
        ANSIBLE_COLLECTIONS_PATH=WORK + "/collections",
        ANSIBLE_NOCOLOR="1",
        ANSIBLE_FORCE_COLOR="0",
    )
    return env


def run_module(name, check=False, diff=False, **args):
    """The module's answer to these arguments, run as Ansible runs it."""
    os.makedirs(WORK + "/remote", exist_ok=True)
    args.update(_ansible_check_mode=check, _ansible_diff=diff, _ansible_remote_tmp=WORK + "/remote",
                _ansible_keep_remote_files=False)
    with tempfile.NamedTemporaryFile("w", dir=WORK, suffix=".json", delete=False) as f:
        json.dump({"ANSIBLE_MODULE_ARGS": args}, f)
    done = subprocess.run(["/usr/bin/python3", module_path(name), f.name], capture_output=True, text=True,
                          env=ansible_environment(), check=False)
    os.unlink(f.name)
    try:
        return json.loads(done.stdout)
    except ValueError:
        raise AssertionError("%s said no JSON: %s %s" % (name, done.stdout, done.stderr))


class Stations(unittest.TestCase):
    maxDiff = None

    def assertUnchanged(self, before, what):
        self.assertEqual(before, snapshot(), what + " changed a file")

    def test_check_mode_foretells_and_a_second_run_changes_nothing(self):
        write(LAYOUT, exported_layout())
        stage_fresh()
        before = snapshot()
        foretold = run_module("stations", check=True, diff=True, count=2, layout=LAYOUT)
        self.assertTrue(foretold["changed"])
        self.assertEqual(IMPORT_LINES, foretold["changes"])
        self.assertEqual("\n".join(IMPORT_LINES) + "\n", foretold["diff"]["prepared"])
        self.assertUnchanged(before, "check mode")

        done = run_module("stations", diff=True, count=2, layout=LAYOUT)
        self.assertTrue(done["changed"], done)
        self.assertEqual(IMPORT_LINES, done["changes"])
        self.assertIn("hub usb-0000:00:1d.0-2. (level 1) now serves station 0", done["output"])
        self.assertEqual(read(LAYOUT), stationctl("export").stdout)

        settled = snapshot()
        for check in (False, True):
            again = run_module("stations", check=check, diff=True, count=2, layout=LAYOUT)
            self.assertFalse(again["changed"], again)
            self.assertEqual([], again["changes"])
            self.assertNotIn("diff", again)
            self.assertUnchanged(settled, "a second run")

    def test_a_new_machine_gets_its_count_its_first_run_and_the_layout(self):
        layout = exported_layout()
        for path in ("/etc/X11/stations", "/etc/usbinput", "/etc/usbhub"):
            os.unlink(path)
        before = snapshot()
        foretold = run_module("stations", check=True, count=2, layout_content=layout)
        self.assertTrue(foretold["changed"])
        self.assertEqual(["stations: /etc/X11/stations (none) -> 2",
                          "run: stationinput for the new station count (told once the count is written)"],
                         foretold["changes"][:2])
        self.assertRegex(foretold["changes"][2], r"^import: /.*/layout after the run \(told once the run is made\)$")
        self.assertEqual(3, len(foretold["changes"]))
        self.assertUnchanged(before, "check mode")

        umask = os.umask(0o077)  # a new count file is 0644 all the same
        done = run_module("stations", count=2, layout_content=layout)
        os.umask(umask)
        self.assertTrue(done["changed"], done)
        self.assertEqual(["stations: /etc/X11/stations (none) -> 2", "run: stationinput"], done["changes"][:2])
        self.assertEqual("2\n", read("/etc/X11/stations"))
        self.assertEqual(0o644, stat.S_IMODE(os.stat("/etc/X11/stations").st_mode))
        self.assertEqual(layout, stationctl("export").stdout)

        settled = snapshot()
        again = run_module("stations", count=2, layout_content=layout)
        self.assertFalse(again["changed"], again)
        self.assertUnchanged(settled, "a second run")

    def test_a_new_count_is_followed_by_a_run(self):
        stage_fresh()
        foretold = run_module("stations", check=True, count=3)
        self.assertEqual(["stations: /etc/X11/stations 2 -> 3",
                          "run: stationinput for the new station count (told once the count is written)"],
                         foretold["changes"])
        done = run_module("stations", count=3)
        self.assertEqual(["stations: /etc/X11/stations 2 -> 3", "run: stationinput",
                          "configstat: 02:00 02:00 02:00 -> 03:00 02:00 02:00"], done["changes"])
        self.assertEqual("03:00 02:00 02:00", read("/etc/X11/Xinput/configstat").splitlines()[0])
        settled = snapshot()
        self.assertFalse(run_module("stations", count=3)["changed"])
        self.assertUnchanged(settled, "a second run")

    def test_a_layout_that_does_not_fit_fails_with_stationctls_message(self):
        layout = exported_layout()
        write(LAYOUT, layout)
        refusal = "stationctl: %s does not match this machine; import would refuse it" % LAYOUT
        cases = (
            ("another station count", lambda: stage_fresh(stations="3\n"),
             "stationctl: the file is for 2 stations; /etc/X11/stations gives 3\n" + refusal),
            ("a device the machine lacks",
             lambda: stage_fresh(KEYBOARD0_BLOCK + device_block(KEYBOARD1, "sysrq kbd leds event4")
                                 + device_block(MOUSE1, "mouse1 event5")),
             "stationctl: mouse %s of station 1 is not on this machine (/etc/usbinput has no mouse there)\n" % MOUSE0
             + refusal),
        )
        for name, stage, message in cases:
            with self.subTest(name):
                stage()
                before = snapshot()
                for check in (True, False):
                    failed = run_module("stations", check=check, layout=LAYOUT)
                    self.assertTrue(failed.get("failed"), failed)
                    self.assertEqual(message, failed["msg"])
                    self.assertFalse(failed["changed"])
                    self.assertUnchanged(before, "a refused layout")

    def test_seats_on_and_off(self):
        stage_fresh()
        for seats, line, said in ((True, "seats: off -> on", "seats: on;"), (False, "seats: on -> off", "seats: off;")):
            with self.subTest(seats=seats):
                before = snapshot()
                self.assertEqual([line], run_module("stations", check=True, seats=seats)["changes"])
                self.assertUnchanged(before, "check mode")
                done = run_module("stations", seats=seats)
                self.assertEqual([line], done["changes"])
                self.assertTrue(done["output"][0].startswith(said), done["output"])
                self.assertEqual(seats, os.path.exists("/etc/stationinput/seats"))
                settled = snapshot()
                self.assertFalse(run_module("stations", seats=seats)["changed"])
                self.assertUnchanged(settled, "a second run")


class StationsFacts(unittest.TestCase):
    maxDiff = None

    def test_facts_are_stationctls_documents(self):
        stage_fresh()
        facts = run_module("stations_facts")
        self.assertFalse(facts["changed"])
        self.assertEqual(json.loads(stationctl("status", "--json").stdout), facts["ansible_facts"]["stations_status"])
        self.assertEqual(json.loads(stationctl("check", "--json").stdout), facts["ansible_facts"]["stations_check"])
        self.assertEqual(2, facts["ansible_facts"]["stations_check"]["stations"])

        os.unlink("/etc/usbinput")
        failed = run_module("stations_facts")
        self.assertTrue(failed["failed"])
        self.assertEqual("stationctl: cannot read /etc/usbinput: No such file or directory "
                         "(stationinput writes it on its first run)", failed["msg"])


class Playbook(unittest.TestCase):
    """The path a person takes: ansible-playbook on localhost, check mode
    with --diff first, then for real, then again."""

    maxDiff = None

    def play(self, *options):
        done = subprocess.run(["ansible-playbook", "-i", "localhost,", WORK + "/play.yml"] + list(options),
                              capture_output=True, text=True, env=ansible_environment(), check=False)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        return done.stdout

    def recap(self, output):
        return [line.split(":", 1)[1].split() for line in output.splitlines() if line.startswith("localhost ")][-1]

    def test_check_mode_diff_then_apply_then_ok(self):
        write(LAYOUT, exported_layout())
        stage_fresh()
        os.makedirs(WORK + "/collections/ansible_collections/station", exist_ok=True)
        os.symlink(os.environ["STATION_COLLECTION"], WORK + "/collections/ansible_collections/station/input")
        write(WORK + "/play.yml", """\
- hosts: localhost
  connection: local
  gather_facts: false
  vars:
    ansible_python_interpreter: /usr/bin/python3
  tasks:
    - name: The lab's layout
      station.input.stations:
        count: 2
        layout: %s
    - name: The stations as facts
      station.input.stations_facts:
    - name: Every keyboard confirmed
      ansible.builtin.assert:
        that: stations_check.confirmed_keyboards == stations_check.stations
      when: not ansible_check_mode
""" % LAYOUT)
        before = snapshot()
        checked = self.play("--check", "--diff")
        self.assertIn("\n".join(IMPORT_LINES) + "\nchanged: [localhost]", checked)
        self.assertEqual(["ok=2", "changed=1"], self.recap(checked)[:2])
        self.assertUnchanged(before)

        applied = self.play("--diff")
        self.assertIn("changed: [localhost]", applied)
        self.assertEqual(["ok=3", "changed=1"], self.recap(applied)[:2])
        settled = snapshot()
        again = self.play("--diff")
        self.assertIn("TASK [The lab's layout] ", again)
        self.assertEqual(["ok=3", "changed=0"], self.recap(again)[:2])
        self.assertNotIn("changed: [localhost]", again)
        self.assertEqual(settled, snapshot())

    def assertUnchanged(self, before):
        self.assertEqual(before, snapshot(), "check mode changed a file")


if __name__ == "__main__":
    unittest.main()
