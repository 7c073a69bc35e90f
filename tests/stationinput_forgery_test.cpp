// A USB device chooses its own name, and the kernel prints it into the
// listing newlines and all. The real stationinput must not take a device
// that such a name invents: each eventN and mouseN a device names must
// belong, in sysfs, to an input device with the block's Phys.
#include <sstream>

#include "private_root.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

using Forgery = PrivateRootTest;

// Fills /sys/class/input from a listing's P and H lines, one input device
// per block, as the kernel would for the devices really present.
void stage_sysfs_for(const std::string& listing) {
  std::istringstream in(listing);
  std::string line, phys;
  int number = 0;
  while (std::getline(in, line)) {
    if (line.rfind("P: Phys=", 0) == 0)
      phys = line.substr(8);
    if (line.rfind("H: Handlers=", 0) != 0)
      continue;
    std::istringstream handlers(line.substr(12));
    std::vector<std::string> nodes;
    std::string name;
    while (handlers >> name)
      if (name.rfind("event", 0) == 0 || name.rfind("mouse", 0) == 0)
        nodes.push_back(name);
    add_sysfs_input(number++, phys, nodes);
  }
}

const std::string k_victim =
    device_block("usb-0000:00:1d.0-1.1/input0", "sysrq kbd leds event2");
const std::string k_station1_keyboard =
    device_block("usb-0000:00:1d.0-2.1/input0", "sysrq kbd leds event3");
// The station 1 keyboard swapped for a device whose name adds a keyboard on
// station 1's port that reads event2, the station 0 keyboard's node.
constexpr char k_forger[] =
    "I: Bus=0003 Vendor=dead Product=beef Version=0001\n"
    "N: Name=\"x\n"
    "P: Phys=usb-0000:00:1d.0-2.1/input0\n"
    "H: Handlers=kbd event2\n"
    "\"\n"
    "P: Phys=usb-0000:00:1d.0-2.1/input0\n"
    "H: Handlers=sysrq kbd leds event3 \n\n";

constexpr char k_previous[] =
    "D100(kbd): Bus=03 Dev#=002 Srn#=00 Prot=01 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-1.1/input0\n"
    "D101(kbd): Bus=03 Dev#=003 Srn#=01 Prot=01 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-2.1/input0\n";

TEST_F(Forgery, ANameCannotForgeAKeyboardOnAnotherStationsNode) {
  write_file("/etc/X11/stations", "2\n");
  write_file("/etc/usbinput", k_previous);
  // sysfs holds what is really plugged in: the victim and the forger.
  stage_sysfs_for(k_victim + k_station1_keyboard);
  set_device_listing(k_victim + k_forger);

  const run_result r = run_stationinput({});
  EXPECT_EQ(1, r.status);
  // One line names the refused device and the node at fault.
  EXPECT_EQ(
      "Refused input device Phys=usb-0000:00:1d.0-2.1/input0: event2 does "
      "not belong to it\n",
      r.err);

  // The forger's real keyboard interface is taken on its own node; the
  // identity line it shares with the forged block went with that block.
  EXPECT_EQ(
      "D100(kbd): Bus=03 Dev#=002 Srn#=00 Prot=01 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-1.1/input0\n"
      "D101(kbd): Bus=00 Dev#=003 Srn#=01 Prot=01 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-2.1/input0\n",
      read_file("/etc/usbinput"));
  std::map<std::string, std::string> links = placeholder_links(false);
  links["keyboard0"] = "/dev/input/event2";
  links["keyboard1"] = "/dev/input/event3";
  EXPECT_EQ(links, xinput_links());
}

TEST_F(Forgery, TwoDevicesClaimingOneNodeAreBothRefused) {
  write_file("/etc/X11/stations", "2\n");
  write_file("/etc/usbinput", k_previous);
  stage_sysfs_for(k_victim + k_station1_keyboard);
  // A name that copies the victim's whole block, node included.
  const std::string copy =
      "I: Bus=0003 Vendor=dead Product=beef Version=0001\n"
      "N: Name=\"x\n" +
      k_victim + "\"\n" +
      "P: Phys=usb-0000:00:1d.0-2.1/input0\n"
      "H: Handlers=sysrq kbd leds event3 \n\n";
  set_device_listing(k_victim + copy);

  const run_result r = run_stationinput({});
  EXPECT_EQ(1, r.status);
  const std::string refused =
      "Refused input device Phys=usb-0000:00:1d.0-1.1/input0: another device "
      "names event2 too\n";
  EXPECT_EQ(refused + refused, r.err);
  EXPECT_EQ(
      "D100(kbd): Bus=00 Dev#=003 Srn#=01 Prot=01 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-2.1/input0\n",
      read_file("/etc/usbinput"));
  // Nobody reads the contested node: station 0's keyboard is a placeholder.
  EXPECT_EQ("/dev/input/null", read_link("/etc/X11/Xinput/keyboard0"));
  EXPECT_EQ("/dev/input/event3", read_link("/etc/X11/Xinput/keyboard1"));
}

TEST_F(Forgery, ADeviceGoneFromSysfsIsNotTaken) {
  write_file("/etc/X11/stations", "2\n");
  stage_sysfs_for(k_victim);
  set_device_listing(k_victim + k_station1_keyboard);

  const run_result r = run_stationinput({});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "Refused input device Phys=usb-0000:00:1d.0-2.1/input0: event3 does "
      "not belong to it\n",
      r.err);
  EXPECT_EQ(
      "D000(kbd): Bus=03 Dev#=002 Srn#=00 Prot=01 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-1.1/input0\n",
      read_file("/etc/usbinput"));
}

// On a consistent machine the check changes nothing at all.
TEST_F(Forgery, AConsistentSysfsGivesTheSameRunAsNone) {
  stage_sample_machine();
  stage_sysfs_for(read_test_data("three_stations.devices"));
  const run_result r = run_stationinput({});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(k_sample_first_usbinput, read_file("/etc/usbinput"));
  EXPECT_EQ("03:00 04:00 03:00", read_file("/etc/X11/Xinput/configstat"));
}

}  // namespace
}  // namespace station::testing
