"""The guest's stations as the VM test lays them out: where each station's
devices are plugged, the display each is bound to, and the paths the guest
names them by."""

import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
# The xHCI controller sits at PCI address 00:05.0 (qemu_guest.py).
USB_PATH = "usb-0000:00:05.0-%s/input0"          # the kernel's Phys
BY_PATH = "/dev/input/by-path/pci-0000:00:05.0-usb-0:%s:1.0-%s"
STATIONS = 3
XINPUT = "/etc/X11/Xinput"
PLACEHOLDERS = ("/dev/input/null", "/dev/null")
# Where each station's keyboard and mouse are plugged (hub.port), and their
# ids on QEMU's monitor; the hot-plug checks move station 1's mouse to other
# ports of its hub.
PORTS = {"keyboard": {s: "%d.1" % (s + 1) for s in range(STATIONS)},
         "mouse": {s: "%d.2" % (s + 1) for s in range(STATIONS)}}
IDS = {"keyboard": {s: "kbd%d" % (s + 1) for s in range(STATIONS)},
       "mouse": {s: "mouse%d" % (s + 1) for s in range(STATIONS)}}
# The graphics devices that an administrator gives to the seats of stations
# 1 and 2 (qemu_guest.py places them), and the USB controller's devices.
CARDS = {1: "/sys/devices/pci0000:00/0000:00:06.0", 2: "/sys/devices/pci0000:00/0000:00:07.0"}
USB_SYSFS = "/sys/devices/pci0000:00/0000:00:05.0/usb1"
# The X server of each seat in the test (tests/vm/guest/xorg-seat.conf).
XORG_CONF = "/etc/X11/xorg-seat.conf"
# The display of each station (qemu_guest.py): video0 is the VGA card,
# station 0's screen, and video1 and video2 the graphics devices of stations
# 1 and 2. A keyboard or tablet plugged with display=videoN takes the keys and
# motion that the monitor sends to videoN.
DISPLAYS = {s: "video%d" % s for s in range(STATIONS)}


def display_of(port):
    """The display that a device plugged on PORT ("2.1") is bound to: hub N's
    devices are bound to station N-1's display, wherever their station is."""
    return DISPLAYS[int(port.split(".")[0]) - 1]


def port_of(path):
    """The hub port ("2.1") of a device on the USB controller, from a sysfs
    path through its interface (.../1-2/1-2.1/1-2.1:1.0/...) or from udev's
    ID_PATH (pci-0000:00:05.0-usb-0:2.1:1.0); None for a device off USB."""
    m = (re.search(r"/\d+-([\d.]+):\d+\.\d+(?:/|$)", path)
         or re.search(r"-usb-\d+:([\d.]+):", path))
    return m.group(1) if m else None


def station_ports(station):
    return {PORTS["keyboard"][station], PORTS["mouse"][station]}
