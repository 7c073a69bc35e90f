"""What Prometheus reads of the stations, checked by its own tools: the
metrics of `stationctl check --textfile` pass `promtool check metrics`,
and the alert rules of README.md pass `promtool check rules` and fire, in
`promtool test rules`, on the metrics of real machines and on those only.

Each test runs in a private root of its own (private_root_run), with
STATIONCTL_BIN, STATIONINPUT_BIN and STATION_README in the environment.
"""

import os
import re
import subprocess
import unittest

import yaml

from fleet_root import stage_fresh, stationctl, write

WORK = "/var/run/monitoring"
TEXTFILE = WORK + "/stationinput.prom"


def promtool(*args, stdin=None):
    return subprocess.run(["promtool"] + list(args), input=stdin, capture_output=True, text=True, check=False)


def confirm(device, station):
    done = stationctl("assign", "--no-signal", device, station)
    assert done.returncode == 0, done.stderr


def metrics_of_check():
    """The textfile of one check of the machine as it stands."""
    done = stationctl("check", "--textfile", TEXTFILE)
    assert done.returncode in (0, 1, 2), done.stderr
    with open(TEXTFILE) as f:
        return f.read()


def stage_sound_machine():
    """Two stations, each with its keyboard and mouse confirmed."""
    stage_fresh()
    for device, station in (("/dev/input/event2", "0"), ("/dev/input/mouse0", "0"), ("/dev/input/event4", "1"),
                            ("/dev/input/mouse1", "1")):
        confirm(device, station)


def readme_rules():
    with open(os.environ["STATION_README"]) as f:
        found = re.search(r"^```yaml\n(groups:\n.*?)^```$", f.read(), re.S | re.M)
    assert found, "README.md shows no rule file (a yaml block that begins with groups:)"
    return found.group(1)


def series_of(metrics, instance):
    """The metrics of a textfile as promtool's input series of one
    machine, each holding its value for the hour."""
    series = []
    for line in metrics.splitlines():
        if line.startswith("#"):
            continue
        name, value = line.rsplit(" ", 1)
        labels = 'instance="%s"' % instance
        if name.endswith("}"):
            name, labels = name[:-1].split("{", 1)[0], name[:-1].split("{", 1)[1] + "," + labels
        series.append({"series": "%s{%s}" % (name, labels), "values": "%s+0x60" % value})
    return series


class Metrics(unittest.TestCase):
    def test_textfile_passes_promtools_check(self):
        cases = (
            ("a sound machine", stage_sound_machine),
            ("a machine with problems", lambda: stage_fresh(stations="3\n")),
            ("a machine whose tables cannot be read", lambda: os.unlink("/etc/usbinput")),
        )
        os.makedirs(WORK, exist_ok=True)
        for name, stage in cases:
            with self.subTest(name):
                stage()
                metrics = metrics_of_check()
                checked = promtool("check", "metrics", stdin=metrics)
                self.assertEqual((0, "", ""), (checked.returncode, checked.stdout, checked.stderr), metrics)


class Rules(unittest.TestCase):
    maxDiff = None

    def test_readme_rules_pass_promtools_check_and_fire_on_real_machines(self):
        os.makedirs(WORK, exist_ok=True)
        rules = readme_rules()
        write(WORK + "/stations.rules.yml", rules)
        checked = promtool("check", "rules", WORK + "/stations.rules.yml")
        self.assertEqual(0, checked.returncode, checked.stdout + checked.stderr)
        self.assertIn("SUCCESS: 2 rules found", checked.stdout)

        stage_sound_machine()
        sound = metrics_of_check()
        stage_fresh()  # station 1's keyboard is left provisional
        confirm("/dev/input/event2", "0")
        confirm("/dev/input/mouse0", "0")
        one_keyboard_short = metrics_of_check()
        os.unlink("/etc/usbinput")
        unreadable = metrics_of_check()

        annotations = {rule["alert"]: rule["annotations"] for rule in yaml.safe_load(rules)["groups"][0]["rules"]}
        keyboard = annotations["StationWithoutConfirmedKeyboard"]
        unusable = annotations["StationsCannotBeUsed"]
        tests = {
            "rule_files": ["stations.rules.yml"],
            "evaluation_interval": "1m",
            "tests": [{
                "interval": "1m",
                "input_series": (series_of(sound, "lab-01") + series_of(one_keyboard_short, "lab-02")
                                 + series_of(unreadable, "lab-03")),
                "alert_rule_test": [
                    {"eval_time": "20m", "alertname": "StationWithoutConfirmedKeyboard", "exp_alerts": []},
                    {"eval_time": "40m", "alertname": "StationWithoutConfirmedKeyboard", "exp_alerts": [{
                        "exp_labels": {"severity": "warning", "instance": "lab-02"},
                        "exp_annotations": {
                            "summary": "lab-02: 1 station(s) without a confirmed keyboard",
                            "description": keyboard["description"]}}]},
                    {"eval_time": "40m", "alertname": "StationsCannotBeUsed", "exp_alerts": [{
                        "exp_labels": {"severity": "critical", "instance": "lab-03"},
                        "exp_annotations": {
                            "summary": "lab-03: the stations cannot be used",
                            "description": unusable["description"]}}]},
                ],
            }],
        }
        write(WORK + "/stations.test.yml", yaml.safe_dump(tests))
        fired = promtool("test", "rules", WORK + "/stations.test.yml")
        self.assertEqual(0, fired.returncode, fired.stdout + fired.stderr)
        self.assertIn("SUCCESS", fired.stdout)


if __name__ == "__main__":
    unittest.main()
