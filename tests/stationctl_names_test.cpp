// The names a person has in hand for a device, as stationctl takes them:
// the links udev makes under /dev/input (by-id, by-path, by-station), the
// nodes, and the device's folders under /sys/class/input and /sys/devices,
// each followed to the device on this machine.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "private_root.h"
#include "settled_stations.h"
#include "sysfs_fixture.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

using StationctlNames = PrivateRootTest;

// Where sysfs holds the three devices, as the kernel places a USB HID
// device's input device.
constexpr char k_kbd1_input[] =
    "/devices/pci0000:00/0000:00:1d.0/usb2/2-1/2-1.1/2-1.1:1.0/"
    "0003:413C:2107.0001/input/input2";
constexpr char k_kbd2_input[] =
    "/devices/pci0000:00/0000:00:1d.0/usb2/2-2/2-2.1/2-2.1:1.0/"
    "0003:413C:2107.0002/input/input3";
constexpr char k_mouse1_input[] =
    "/devices/pci0000:00/0000:00:1d.0/usb2/2-1/2-1.2/2-1.2:1.0/"
    "0003:046D:C077.0003/input/input4";

constexpr char k_kbd2_by_id[] =
    "/dev/input/by-id/usb-Dell_Station_Keyboard-event-kbd";
constexpr char k_kbd2_by_path[] =
    "/dev/input/by-path/pci-0000:00:1d.0-usb-0:2.1:1.0-event-kbd";
constexpr char k_kbd2_by_station[] =
    "/dev/input/by-station/1-pci-0000:00:1d.0-usb-0:2.1:1.0-event";
constexpr char k_mouse1_by_path[] =
    "/dev/input/by-path/pci-0000:00:1d.0-usb-0:1.2:1.0-mouse";

// A link of udev's: `name` leading to `target` beside it.
void add_dev_link(const std::string& name, const std::string& target) {
  std::filesystem::create_directories(
      std::filesystem::path(name).parent_path());
  ASSERT_EQ(0, ::symlink(target.c_str(), name.c_str())) << name;
}

// Two stations, keyboards on hubs 1 and 2 and a mouse on hub 1, each in
// sysfs and under /dev/input with the links udev makes; after a first run.
void stage_named_devices() {
  write_file("/etc/X11/stations", "2\n");
  set_device_listing(k_kbd1_block + k_kbd2_block + k_mouse1_block);
  add_input_device(k_kbd1_input, k_kbd1, {"event2"});
  add_input_device(k_kbd2_input, k_kbd2, {"event3"});
  add_input_device(k_mouse1_input, k_mouse1, {"mouse0", "event4"});
  for (const char* node : {"event2", "event3", "event4", "mouse0"})
    write_file(std::string("/dev/input/") + node, "");
  add_dev_link(k_kbd2_by_id, "../event3");
  add_dev_link(k_kbd2_by_path, "../event3");
  add_dev_link(k_kbd2_by_station, "../event3");
  add_dev_link(k_mouse1_by_path, "../mouse0");
  ASSERT_EQ(1, run_stationinput({}).status);
}

// Every name of hub 2's keyboard assigns that keyboard, as its USB path
// does.
TEST_F(StationctlNames, AssignTakesEveryNameOfTheDevice) {
  stage_named_devices();
  const run_result by_path = run_stationctl({"assign", k_kbd2, "0"});
  ASSERT_EQ(0, by_path.status) << by_path.err;
  const std::optional<std::string> table = read_file("/etc/usbinput");
  ASSERT_NE(std::string::npos,
            table->find("D101(kbd): Bus=03 Dev#=003 Srn#=00"))
      << *table;
  const std::vector<std::string> names = {
      k_kbd2_by_id,
      k_kbd2_by_path,
      k_kbd2_by_station,
      "/dev/input/event3",
      "/sys/class/input/event3",
      "/sys/class/input/input3",
      std::string("/sys") + k_kbd2_input + "/event3",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    lay_fresh_root();
    stage_named_devices();
    const run_result r = run_stationctl({"assign", name, "0"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(by_path.out, r.out);
    EXPECT_EQ(table, read_file("/etc/usbinput"));
  }
}

// A mouse by the link to its mouse node, and by its input device's folder,
// which holds its event node.
TEST_F(StationctlNames, UnassignFollowsAMouseNameToItsEntry) {
  for (const std::string& name : {std::string(k_mouse1_by_path),
                                  std::string("/sys/class/input/input4")}) {
    SCOPED_TRACE(name);
    lay_fresh_root();
    stage_named_devices();
    ASSERT_EQ(0, run_stationctl({"assign", k_mouse1, "1"}).status);
    const run_result r = run_stationctl({"unassign", name});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(
        "mouse #2 usb-0000:00:1d.0-1.2/input0: station 1, confirmed -> "
        "provisional\n",
        r.out.substr(0, r.out.find('\n') + 1));
  }
}

// lookup places a node or a link by the device folder sysfs has for it.
TEST_F(StationctlNames, LookupTakesTheNamesToo) {
  stage_named_devices();
  ASSERT_EQ(0, run_stationctl({"assign", k_kbd2, "0"}).status);
  for (const std::string& name :
       {std::string(k_kbd2_by_id), std::string(k_kbd2_by_path),
        std::string("/dev/input/event3"),
        std::string("/sys/class/input/event3"),
        std::string("/sys/class/input/input3")}) {
    SCOPED_TRACE(name);
    const run_result r = run_stationctl({"lookup", name});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("0\n", r.out);
    EXPECT_EQ("", r.err);
  }
  const struct {
    std::string name;
    std::string err;
  } refused[] = {
      {"/dev/input/event9",
       "stationctl: DEVPATH \"/dev/input/event9\": /sys/class/input lists no "
       "event9\n"},
      {"/dev/input/by-id/usb-gone-event-kbd",
       "stationctl: DEVPATH \"/dev/input/by-id/usb-gone-event-kbd\": No such "
       "file or directory; a DEVPATH is a kernel device path "
       "(/devices/pci0000:00/...), a path under /sys/devices or "
       "/sys/class/input, or a node or link under /dev/input (event4, "
       "by-id/..., by-path/..., by-station/...)\n"},
      {"/sys/class/input/event9",
       "stationctl: DEVPATH \"/sys/class/input/event9\": No such file or "
       "directory\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const run_result r = run_stationctl({"lookup", c.name});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(c.err, r.err);
  }
}

}  // namespace
}  // namespace station::testing
