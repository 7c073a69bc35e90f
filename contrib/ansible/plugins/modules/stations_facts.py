#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright 2026 the station input maintainers; see COPYING.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: stations_facts
short_description: The stations of a multi-station workstation, as facts
description:
  - Gathers what C(stationctl status --json) and C(stationctl check --json)
    say of the workstation's stations, as the facts C(stations_status) and
    C(stations_check).
  - Reads only; it changes nothing, in check mode or not.
version_added: "0.1.0"
author:
  - the station input maintainers (!UNKNOWN)
requirements:
  - the C(stations) package (C(stationctl) in C(/usr/sbin))
options: {}
attributes:
  check_mode:
    description: Reads only, in check mode as otherwise.
    support: full
  diff_mode:
    description: Makes no change, so shows none.
    support: none
  facts:
    description: Returns the facts C(stations_status) and C(stations_check).
    support: full
notes:
  - Fails with C(stationctl)'s message where the station count or the device
    table cannot be read (a machine that never ran C(stationinput)).
seealso:
  - module: station.input.stations
"""

EXAMPLES = r"""
- name: Read the stations
  station.input.stations_facts:

- name: Every station has its keyboard confirmed
  ansible.builtin.assert:
    that: stations_check.confirmed_keyboards == stations_check.stations
"""

RETURN = r"""
ansible_facts:
  description: The two documents of C(stationctl).
  returned: always
  type: complex
  contains:
    stations_status:
      description: The document of C(stationctl status --json), see C(man stationctl).
      returned: always
      type: dict
    stations_check:
      description:
        - The document of C(stationctl check --json) (C(ok), C(usable), the
          counts, the C(problems) with their C(kind), C(station) and
          C(device), the C(summary)).
      returned: always
      type: dict
      sample:
        ok: false
        stations: 3
        confirmed_keyboards: 2
        confirmed_mice: 2
        problems:
          - kind: keyboard
            message: "station 2: no keyboard"
            station: 2
            device: null
        summary: "1 problem; 3 stations, 2 keyboards and 2 mice confirmed"
        usable: true
"""

import json

from ansible.module_utils.basic import AnsibleModule

# check ends with 0 when it finds no problem and 1 when it finds some; both
# carry the whole document.
CHECK_DOCUMENTED = (0, 1)


def read_document(module, stationctl, args, statuses):
    rc, out, err = module.run_command([stationctl] + args)
    if rc not in statuses:
        module.fail_json(msg=(err or out).strip() or "stationctl %s ended with status %d" % (" ".join(args), rc), rc=rc, stdout=out, stderr=err)
    return json.loads(out)


def main():
    module = AnsibleModule(argument_spec=dict(), supports_check_mode=True)
    stationctl = module.get_bin_path("stationctl", required=True, opt_dirs=["/usr/sbin", "/sbin"])
    facts = dict(
        stations_status=read_document(module, stationctl, ["status", "--json"], (0,)),
        stations_check=read_document(module, stationctl, ["check", "--json"], CHECK_DOCUMENTED),
    )
    module.exit_json(changed=False, ansible_facts=facts)


if __name__ == "__main__":
    main()
