// The real stationinput binary on a machine without a previous table: the
// command line, the stations file, and a complete first run compared byte for
// byte.
#include <sys/stat.h>

#include "private_root.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

using StationinputOptions = PrivateRootTest;
using FirstRun = PrivateRootTest;

constexpr char k_usage[] =
    "usage: stationinput [options]\n\t-r\truntime configuration\t-u\tupdate "
    "configstat file\n";

TEST_F(StationinputOptions, BadArgumentsPrintUsageBeforeAnyFileIsRead) {
  write_file("/etc/X11/stations", "3\n");
  const std::vector<std::vector<std::string>> cases = {
      {"x"}, {""}, {"-"}, {"--u"}, {"-v"}, {"-r", "x"}, {"-u", "-", "-r"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const run_result r = run_stationinput(args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(k_usage, r.err);
    EXPECT_FALSE(exists("/etc/usbinput"));
    EXPECT_FALSE(exists("/etc/X11/Xinput/configstat"));
    EXPECT_FALSE(exists("/etc/X11/Xinput/keyboard0"));
  }
}

TEST_F(StationinputOptions, UsageNamesTheProgramAsInvoked) {
  const run_result r =
      run_program(STATIONINPUT_BIN, {"-x"}, "/usr/sbin/stationinput");
  EXPECT_EQ(
      "usage: /usr/sbin/stationinput [options]\n\t-r\truntime "
      "configuration\t-u\tupdate configstat file\n",
      r.err);
}

TEST_F(StationinputOptions, OptionListsAreAccepted) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"-r", "-u"}, {"-u", "-r"}, {"-r", "-r"}, {"-ru"}, {"-rx"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    lay_fresh_root();
    write_file("/etc/X11/stations", "2\n");
    const run_result r = run_stationinput(args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ("02:00 00:00 00:00", read_file("/etc/X11/Xinput/configstat"));
  }
}

// Without a number of stations the run writes nothing at all, though a
// keyboard is listed, and says why; with a number it counts the keyboard.
// The status is a complete run's either way.
TEST_F(FirstRun, StationsFileIsReadAsADecimalAtItsStart) {
  struct Case {
    std::optional<std::string> file;  // nothing: no file
    std::string err;
    std::optional<std::string> configstat;
    bool directory = false;  // a directory in the file's place
  };
  const std::string no_number = "Error: Unable to read /etc/X11/stations\n";
  const Case cases[] = {
      {"   3\n", "", "03:00 01:00 00:00"},
      {"12 stations\n", "", "12:00 01:00 00:00"},
      // No station at all would leave every confirmed device past the
      // count: refused before anything is written.
      {"0\n",
       "Error: /etc/X11/stations gives 0 stations; 1 to 99 are supported\n",
       std::nullopt},
      {"-2\n",
       "Error: /etc/X11/stations gives -2 stations; 1 to 99 are supported\n",
       std::nullopt},
      {"three\n", no_number, std::nullopt},
      {"", no_number, std::nullopt},
      {std::nullopt,
       "stationinput: no /etc/X11/stations: it holds the number of stations "
       "(echo 3 > /etc/X11/stations for three); nothing changed\n",
       std::nullopt},
      {std::nullopt,
       "Error: Unable to read /etc/X11/stations: not a regular file\n",
       std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory ? "(a directory)" : c.file.value_or("(no file)"));
    lay_fresh_root();
    set_device_listing(
        device_block("usb-0000:00:1d.0-1.1/input0", "sysrq kbd leds event2"));
    if (c.file)
      write_file("/etc/X11/stations", *c.file);
    if (c.directory) {
      ASSERT_EQ(0, ::mkdir("/etc/X11/stations", 0755));
    }
    const run_result r = run_stationinput({});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(c.configstat, read_file("/etc/X11/Xinput/configstat"));
    EXPECT_EQ(c.configstat.has_value(), exists("/etc/usbinput"));
    EXPECT_EQ(c.configstat.has_value(), exists("/etc/X11/Xinput/keyboard0"));
  }
}

// A USB gadget named "Gadget\nIX" writes a line beginning with "I" that
// cannot be read: only the gadget is refused, and the run goes on.
TEST_F(FirstRun, UnreadableIdentityLineRefusesOnlyItsDevice) {
  write_file("/etc/X11/stations", "3\n");
  set_device_listing(device_block("usb-0000:00:1d.0-1.1/input0", "kbd event2") +
                     "I: Bus=0003 Vendor=1234 Product=5678 Version=0001\n"
                     "N: Name=\"Gadget\nIX\"\n"
                     "P: Phys=usb-0000:00:1d.0-1.2/input0\n"
                     "H: Handlers=kbd event3 \n\n");
  const run_result r = run_stationinput({});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "Refused input device Phys=usb-0000:00:1d.0-1.2/input0: its identity "
      "line cannot be read\n",
      r.err);
  EXPECT_EQ(
      "D000(kbd): Bus=03 Dev#=002 Srn#=00 Prot=01 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-1.1/input0\n",
      read_file("/etc/usbinput"));
  EXPECT_EQ("/dev/input/event2", read_link("/etc/X11/Xinput/keyboard0"));
  EXPECT_EQ("/dev/input/null", read_link("/etc/X11/Xinput/keyboard1"));
}

// The links of the sample machine after a first run: every device listed,
// the override table's barcode reader and card reader, no device of the
// blacklist.
std::map<std::string, std::string> sample_first_links() {
  std::map<std::string, std::string> links = placeholder_links(false);
  links["keyboard0"] = "/dev/input/event1";
  links["keyboard1"] = "/dev/input/event2";
  links["keyboard2"] = "/dev/input/event4";
  links["keyboard3"] = "/dev/input/event7";
  links["mouse0"] = "/dev/input/mouse0";
  links["mouse1"] = "/dev/input/mouse1";
  links["mouse3"] = "/dev/input/mouse2";
  links["barcode0"] = "/dev/input/event6";
  links["touch0"] = "/dev/input/event9";
  links["magreader0"] = "/dev/input/event11";
  return links;
}

TEST_F(FirstRun, FirstRunOnTheSampleMachine) {
  stage_sample_machine();
  write_file("/etc/usbhub", "001: Screen=00 Level=01 Len=019 Path=x\n");
  const run_result r = run_stationinput({});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("", r.err);

  EXPECT_EQ(k_sample_first_usbinput, read_file("/etc/usbinput"));
  EXPECT_EQ("03:00 04:00 03:00", read_file("/etc/X11/Xinput/configstat"));
  EXPECT_FALSE(exists("/etc/usbhub"));

  EXPECT_EQ(sample_first_links(), xinput_links());

  // The log keeps a stamped event line, the table, and a closing blank line.
  EXPECT_EQ(std::string(k_sample_first_usbinput) + "\n",
            after_stamped_line(read_file("/var/log/usbinput.log").value_or(""),
                               "libvesk-utils: Create /etc/usbinput"));
}

// The PC speaker lists a keyboard handler for its bell, but no key events.
// Listed before the station keyboards, it takes no keyboard number: it is
// not in /etc/usbinput, keyboard0 is the first USB keyboard, and stationctl
// check, classifying the same listing, does not miss it.
TEST_F(FirstRun, ThePcSpeakerIsNoKeyboard) {
  const std::string keyboard_caps =
      "B: PROP=0\nB: EV=120013\nB: KEY=1000000000007 ff9f207ac14057ff "
      "febeffdfffefffff fffffffffffffffe\nB: MSC=10\nB: LED=7\n\n";
  write_file("/etc/X11/stations", "2\n");
  set_device_listing(
      "I: Bus=0010 Vendor=001f Product=0001 Version=0100\n"
      "N: Name=\"PC Speaker\"\nP: Phys=isa0061/input0\n"
      "S: Sysfs=/devices/platform/pcspkr/input/input9\nU: Uniq=\n"
      "H: Handlers=kbd event9 \nB: PROP=0\nB: EV=40001\nB: SND=6\n\n"
      "I: Bus=0003 Vendor=413c Product=2107 Version=0111\n"
      "N: Name=\"Station Keyboard 0\"\n"
      "P: Phys=usb-0000:00:1d.0-1.1/input0\nU: Uniq=\n"
      "H: Handlers=sysrq kbd leds event2 \n" +
      keyboard_caps +
      "I: Bus=0003 Vendor=413c Product=2107 Version=0111\n"
      "N: Name=\"Station Keyboard 1\"\n"
      "P: Phys=usb-0000:00:1d.0-2.1/input0\nU: Uniq=\n"
      "H: Handlers=sysrq kbd leds event4 \n" +
      keyboard_caps);
  const run_result r = run_stationinput({});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(
      "D000(kbd): Bus=03 Dev#=002 Srn#=00 Prot=01 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-1.1/input0\n"
      "D001(kbd): Bus=03 Dev#=004 Srn#=01 Prot=01 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-2.1/input0\n",
      read_file("/etc/usbinput"));
  EXPECT_EQ("/dev/input/event2", read_link("/etc/X11/Xinput/keyboard0"));
  EXPECT_EQ("/dev/input/event4", read_link("/etc/X11/Xinput/keyboard1"));
  EXPECT_EQ("02:00 02:00 00:00", read_file("/etc/X11/Xinput/configstat"));

  // Unconfirmed stations are all check finds: no line for the speaker.
  const run_result check = run_stationctl({"check"});
  EXPECT_EQ(1, check.status);
  EXPECT_EQ("", check.err);
  EXPECT_EQ(
      "station 0: keyboard #0 usb-0000:00:1d.0-1.1/input0 is provisional "
      "(stationctl identify 0 confirms one)\n"
      "station 0: no mouse\n"
      "station 1: keyboard #1 usb-0000:00:1d.0-2.1/input0 is provisional "
      "(stationctl identify 1 confirms one)\n"
      "station 1: no mouse\n"
      "4 problems; 2 stations, 0 keyboards and 0 mice confirmed\n",
      check.out);
}

TEST_F(FirstRun, RuntimeOptionPointsMousePlaceholdersAtInputNull) {
  write_file("/etc/X11/stations", "1\n");
  const run_result r = run_stationinput({"-r"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(placeholder_links(true), xinput_links());
}

// With -u and no previous table the run still reads the override table and
// the blacklist, drops the old hub table and makes every link; only the
// device table and its log are not written.
TEST_F(FirstRun, UpdateOnlyWithoutPreviousTableStillMakesLinks) {
  stage_sample_machine();
  write_file("/etc/usbhub", "001: Screen=00 Level=01 Len=019 Path=x\n");
  const run_result r = run_stationinput({"-u"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_FALSE(exists("/etc/usbinput"));
  EXPECT_FALSE(exists("/etc/usbhub"));
  EXPECT_FALSE(exists("/var/log/usbinput.log"));
  EXPECT_EQ(sample_first_links(), xinput_links());
  EXPECT_EQ("03:00 04:00 03:00", read_file("/etc/X11/Xinput/configstat"));
}

// Without /etc/X11/Xinput not one link can be made and the stations would
// get no input: the run fails with 255, naming the directory and the
// reason, before /etc/usbinput and the status file. The directory is not
// created.
TEST_F(FirstRun, MissingXinputDirectoryFailsTheRun) {
  stage_sample_machine();
  ASSERT_EQ(0, ::rmdir("/etc/X11/Xinput"));
  const run_result r = run_stationinput({});
  EXPECT_EQ(255, r.status);
  EXPECT_EQ(
      "Error: Unable to make the links in /etc/X11/Xinput: No such file or "
      "directory\n",
      r.err);
  EXPECT_FALSE(exists("/etc/usbinput"));
  EXPECT_FALSE(exists("/var/log/usbinput.log"));
  EXPECT_FALSE(exists("/etc/X11/Xinput"));
}

// One name held by a directory that is not empty: that link is named on
// standard error and passed over, every other link is made and the run
// completes.
TEST_F(FirstRun, ABlockedLinkIsNamedAndTheRunCompletes) {
  stage_sample_machine();
  ASSERT_EQ(0, ::mkdir("/etc/X11/Xinput/keyboard1", 0755));
  write_file("/etc/X11/Xinput/keyboard1/keep", "");
  const run_result r = run_stationinput({});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "Unable to make the link /etc/X11/Xinput/keyboard1: Is a directory\n",
      r.err);
  std::map<std::string, std::string> links = sample_first_links();
  links.erase("keyboard1");
  EXPECT_EQ(links, xinput_links());
  EXPECT_EQ(k_sample_first_usbinput, read_file("/etc/usbinput"));
  EXPECT_EQ("03:00 04:00 03:00", read_file("/etc/X11/Xinput/configstat"));
}

}  // namespace
}  // namespace station::testing
