// The private root every test that touches files runs in: a mount namespace
// of the test process's own, with fresh tmpfs over /etc, /var/log, /var/run,
// /var/lib, /opt, /sys/class, /sys/devices, /sys/bus and /dev (the
// machine's null, zero, full, random, urandom and tty bound back in;
// /dev/input empty) and a prepared file over /proc/bus/input/devices.
// Programs the tests start inherit it. The machine's own files are never
// seen or touched; when the root cannot be made, the test program aborts.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace station::testing {

// Enters the private namespace (once per process) and lays a fresh root:
// every covered directory empty but for the directories the system expects
// (/etc/X11/Xinput, /etc/korvane, /opt/korvane/bin, /var/log,
// /var/lib/stationinput, /var/run, /sys/bus/usb/devices) and an empty
// device listing. Aborts the program when privacy cannot be proven.
void lay_fresh_root();

// Replaces the kernel's device listing seen at /proc/bus/input/devices.
void set_device_listing(std::string_view text);
// Shows the node at `source` (a FIFO, a device) as the device listing.
void set_device_listing_node(const std::string& source);
// Reads a test data file from tests/data.
std::string read_test_data(std::string_view name);

// Adds an input device to the private /sys/class/input: a folder
// input<number> holding `phys`, and one folder per node (event3, mouse0)
// whose `device` link leads to it.
void add_sysfs_input(int number, std::string_view phys,
                     const std::vector<std::string>& nodes);

// Covers dir with a fresh tmpfs of `bytes` bytes (a full file system for
// fault tests); the root's next reset removes it.
void mount_small_tmpfs(const std::string& dir, std::size_t bytes);
// Makes dir read-only (a read-only bind of itself).
void remount_read_only(const std::string& dir);

void write_file(const std::string& path, std::string_view bytes);
std::optional<std::string> read_file(const std::string& path);
std::optional<std::string> read_link(const std::string& path);
bool exists(const std::string& path);

struct run_result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  bool timed_out = false;  // killed at its deadline
};
// The null-ended argument vector of execv over `words`, which must outlive it.
std::vector<char*> exec_argv(std::vector<std::string>& words);

// Runs a program with arguments (argv[0] is `argv0`), no standard input.
// A program still running after 60 seconds is killed, so a hang fails its
// test instead of stopping the suite.
run_result run_program(const std::string& program,
                       const std::vector<std::string>& args,
                       const std::string& argv0 = "");
// The same with a deadline of one's own, for runs that a fault could make
// hang or fill memory.
run_result run_program_within(int seconds, const std::string& program,
                              const std::vector<std::string>& args,
                              const std::string& argv0 = "");

// Fixture: each test starts in a fresh private root.
class PrivateRootTest : public ::testing::Test {
 protected:
  void SetUp() override { lay_fresh_root(); }
};

}  // namespace station::testing
