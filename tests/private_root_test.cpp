// The private root itself: what every other file test relies on.
#include "private_root.h"

#include <sys/stat.h>
#include <unistd.h>

namespace station::testing {
namespace {

using PrivateRoot = PrivateRootTest;

// A missing /etc/passwd shows that /etc is the private tmpfs; an empty /dev/null shows that the
// kept devices were bound back.
TEST_F(PrivateRoot, HidesTheMachineAndLaysTheExpectedDirectories) {
  EXPECT_FALSE(exists("/etc/passwd"));
  for (const char* dir : {"/etc/X11/Xinput", "/etc/korvane", "/opt/korvane/bin",
                          "/var/log", "/var/run"}) {
    struct stat st {};
    EXPECT_EQ(0, ::stat(dir, &st)) << dir;
  }
  EXPECT_EQ("", read_file("/proc/bus/input/devices"));
  EXPECT_TRUE(exists("/dev/input"));
  EXPECT_EQ("", read_file("/dev/null"));
}

// Calls lay_fresh_root again inside the test to show that a reset drops both the written file and
// the bound listing.
TEST_F(PrivateRoot, EachTestStartsFresh) {
  write_file("/etc/usbinput", "left over");
  set_device_listing("I: Bus=0003\n");
  EXPECT_EQ("I: Bus=0003\n", read_file("/proc/bus/input/devices"));
  lay_fresh_root();
  EXPECT_FALSE(exists("/etc/usbinput"));
  EXPECT_EQ("", read_file("/proc/bus/input/devices"));
}

// cat runs as a separate process, so when it reads the written file, children are shown to inherit
// the namespace.
TEST_F(PrivateRoot, ChildProcessesSeeTheSameRoot) {
  write_file("/etc/X11/stations", "3\n");
  const run_result r = run_program("/bin/cat", {"/etc/X11/stations"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("3\n", r.out);
}

// Reading through event2/device proves that the relative link resolves to input5.
TEST_F(PrivateRoot, SysfsInputDevicesCanBeAdded) {
  add_sysfs_input(5, "usb-0000:00:1d.0-1.1/input0", {"event2"});
  EXPECT_EQ("usb-0000:00:1d.0-1.1/input0\n",
            read_file("/sys/class/input/event2/device/phys"));
}

}  // namespace
}  // namespace station::testing
