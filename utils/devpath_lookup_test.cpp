/*
 * Tests that convert_devpath turns a sysfs device path into a "usb-<controller>-<port chain>" path
 * or one of two error messages, and that get_screenNum_from_Devpath finds a station number through
 * the device and hub tables. The ConvertDevpath tests use fixed cases, a length limit and 20000
 * pseudo-random byte strings. The DevpathLookup fixture lays a fresh private root and writes
 * whichever tables a case gives. It then captures standard error around the lookup, so each case
 * checks both the number returned and the exact text printed. Every failure expects -1 and its own
 * message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "private_root.h"
#include "stationutils.h"

namespace station {
namespace {

// Expected error when the path is accepted as a devpath but no controller and port chain can be
// taken from it.
constexpr char k_no_usb_path[] = "Invalid Devpath/Can't get usb path.\n";

// The other expected error quotes the path. The case with an embedded NUL below expects the
// converter to ignore everything from the first NUL on.
std::string invalid_devpath(std::string_view devpath) {
  return "Invalid Devpath:" + std::string(devpath) + ".\n";
}

// Worked example for the first case: the controller is "0000:00:1d.0", the component before
// "usb2". The chain comes from the deepest port component, "2-1.2:1.0", without its bus "2-" and
// interface ":1.0", giving "usb-0000:00:1d.0-1.2".
TEST(ConvertDevpath, GivesPortPathOrTheMessageThatRefusesIt) {
  struct Case {
    std::string devpath;
    std::optional<std::string> port_path;
    std::string error;
  };
  // No pci component at all, so the error quotes the whole path.
  const std::string plain = "/devices/platform/i8042/serio0/input/input1";
  const Case cases[] = {
      {"/devices/pci0000:00/0000:00:1d.0/usb2/2-1/2-1.2/2-1.2:1.0/input/input5",
       "usb-0000:00:1d.0-1.2", ""},
      {"/sys/devices/pci0000:00/0000:00:1d.0/usb2/2-1/2-1.2/2-1.2.4/"
       "2-1.2.4:1.1/input/input12",
       "usb-0000:00:1d.0-1.2.4", ""},
      {"/devices/pci0000:00/0000:00:1e.0/0000:05:00.0/usb3/3-2/3-2:1.0/input/"
       "input7",
       "usb-0000:05:00.0-2", ""},
      {"/devices/pci0000:00/0000:00:1d.0/usb2/2-1/2-1.2",
       "usb-0000:00:1d.0-1.2", ""},
      {"/devices/pci0000:00//0000:00:1d.0///usb2/2-1/2-1.2:1.0",
       "usb-0000:00:1d.0-1.2", ""},
      {std::string("/devices/pci0000:00/0000:00:1d.0/usb2/2-1/2-1.2") + '\0' +
           "-9:x",
       "usb-0000:00:1d.0-1.2", ""},
      {"/devices/pci0000:00/usb1/1-1/1-1:1.0", std::nullopt, k_no_usb_path},
      // Nothing after the port chain is looked at, not even a "usb".
      {"/devices/pci0000:00/0000:00:1d.0/2-1:usb3/x", std::nullopt,
       k_no_usb_path},
      // The port chain ends before "pci": no text is left to walk.
      {"/a-1:0/pci0000:00/0000:00:1d.0/usb2", std::nullopt, k_no_usb_path},
      {plain, std::nullopt, invalid_devpath(plain)},
      {"/devices/pci0000:00/0000:00:1d.0/usb2", std::nullopt,
       invalid_devpath("/devices/pci0000:00/0000:00:1d.0/usb2")},
      {"2-1.2:1.0/pci0000", std::nullopt, invalid_devpath("2-1.2:1.0/pci0000")},
      {"", std::nullopt, invalid_devpath("")},
  };
  // SCOPED_TRACE names the devpath, so a failure inside the loop shows which case it came from.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.devpath);
    const devpath_conversion conversion = convert_devpath(c.devpath);
    EXPECT_EQ(c.port_path, conversion.port_path);
    EXPECT_EQ(c.error, conversion.error);
  }
}

// A 63-character controller component is accepted and a 64-character one is not. The longer one
// gives the no-usb-path message, not the invalid-devpath one.
TEST(ConvertDevpath, ControllerAddressHoldsAtMostSixtyThreeCharacters) {
  const std::string tail = "/usb2/2-1/2-1.2:1.0/input/input5";
  const std::string a63(63, 'a');
  EXPECT_EQ("usb-" + a63 + "-1.2",
            convert_devpath("/devices/pci0000:00/" + a63 + tail).port_path);

  const devpath_conversion too_long =
      convert_devpath("/devices/pci0000:00/" + a63 + "a" + tail);
  EXPECT_FALSE(too_long.port_path);
  EXPECT_EQ(k_no_usb_path, too_long.error);

  // A long component that is passed over on the way is no address.
  EXPECT_EQ("usb-0000:00:1d.0-1.2",
            convert_devpath("/devices/pci0000:00/" + std::string(300, 'b') +
                            "/0000:00:1d.0" + tail)
                .port_path);
}

// Checks invariants on arbitrary input: a port path comes with an empty error, starts with "usb-"
// and holds no NUL. Otherwise the error is one of the two messages.
TEST(ConvertDevpath, AnyBytesGiveAPortPathOrOneOfTheTwoMessages) {
  const std::string pieces[] = {"/",    "-",     ":", ".", "pci",
                                "usb",  "0",     "a", " ", std::string(1, '\0'),
                                "\xff", "\x80/", "\n"};
  // A fixed seed gives every run the same 20000 strings. The low 8 bits are dropped because they
  // vary least in a linear congruential generator.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string devpath;
    // next() % 40 joins 0 to 39 pieces, so the empty path is among the inputs.
    for (std::uint32_t n = next() % 40; n > 0; --n)
      devpath += pieces[next() % std::size(pieces)];
    // PrintToString escapes NUL and high bytes, so the trace stays readable.
    SCOPED_TRACE(::testing::PrintToString(devpath));
    const devpath_conversion conversion = convert_devpath(devpath);
    if (conversion.port_path) {
      EXPECT_EQ("", conversion.error);
      // rfind with position 0 returns 0 only when the text starts with "usb-".
      EXPECT_EQ(0u, conversion.port_path->rfind("usb-", 0));
      EXPECT_EQ(std::string::npos, conversion.port_path->find('\0'));
    } else if (conversion.error != k_no_usb_path) {
      EXPECT_EQ(invalid_devpath(devpath.substr(0, devpath.find('\0'))),
                conversion.error);
    }
  }
}

// Converts to "usb-0000:00:1d.0-1.2": port 2 of the hub on port 1 of controller 1d.0.
constexpr char k_device_devpath[] =
    "/devices/pci0000:00/0000:00:1d.0/usb2/2-1/2-1.2/2-1.2:1.0/input/input5";

// Confirmed keyboards of stations 2 and 3, one of them on the hub of
// station 2.
constexpr char k_usbinput[] =
    "D100(kbd): Bus=03 Dev#=002 Srn#=02 Prot=01 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-1.1/input0\n"
    "D101(kbd): Bus=03 Dev#=003 Srn#=03 Prot=01 Mouse=00 Lev=01 "
    "Path=usb-0000:00:1a.0-1/input0\n";
// Named unconfirmed by this test. It sits on port 1.3, beside the device, at the same level 02.
constexpr char k_unconfirmed_keyboard_beside[] =
    "D002(kbd): Bus=03 Dev#=004 Srn#=00 Prot=01 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-1.3/input0\n";
// Same keyboard, but on port 1, one level above the device.
constexpr char k_unconfirmed_keyboard_above[] =
    "D002(kbd): Bus=03 Dev#=004 Srn#=00 Prot=01 Mouse=00 Lev=01 "
    "Path=usb-0000:00:1d.0-1/input0\n";
// The controller of station 3 at level 0, port 1 of it for station 2.
constexpr char k_usbhub[] =
    "001: Screen=03 Level=00 Len=016 Path=usb-0000:00:1d.0\n"
    "002: Screen=02 Level=01 Len=018 Path=usb-0000:00:1d.0-1\n";

// Each test runs in its own private root, so the table paths name files the test writes itself.
class DevpathLookup : public testing::PrivateRootTest {
 protected:
  struct Case {
    const char* name;
    std::optional<std::string> usbinput, usbhub;
    std::string port_path;
    int result;
    std::string message;
  };
  // A fresh root per case keeps tables from an earlier case out of this one. std::nullopt means
  // the file is absent, while "" writes an empty file.
  void check(const Case& c) {
    SCOPED_TRACE(c.name);
    testing::lay_fresh_root();
    if (c.usbinput)
      testing::write_file(k_usbinput_path, *c.usbinput);
    if (c.usbhub)
      testing::write_file(k_usbhub_path, *c.usbhub);
    ::testing::internal::CaptureStderr();
    // The captured text is compared whole, so messages printed without a newline must appear
    // concatenated and in order.
    const int result = get_screenNum_from_usbhub(c.port_path);
    EXPECT_EQ(c.message, ::testing::internal::GetCapturedStderr());
    EXPECT_EQ(c.result, result);
  }
};

TEST_F(DevpathLookup, WorkedExampleThroughTheFiles) {
  testing::write_file(k_usbinput_path, k_usbinput);
  testing::write_file(k_usbhub_path, k_usbhub);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(2, get_screenNum_from_Devpath(k_device_devpath));
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());

  testing::write_file(k_usbinput_path,
                      std::string(k_usbinput) + k_unconfirmed_keyboard_beside);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(-1, get_screenNum_from_Devpath(k_device_devpath));
  EXPECT_EQ("Unconfigured keyboard found near this device.\n",
            ::testing::internal::GetCapturedStderr());
  EXPECT_EQ(std::string(k_usbinput) + k_unconfirmed_keyboard_beside,
            testing::read_file(k_usbinput_path));
  EXPECT_EQ(k_usbhub, testing::read_file(k_usbhub_path));
}

// No table is written here. Only the conversion message is expected, not a missing-table message,
// so a bad devpath stops the lookup before any file is read.
TEST_F(DevpathLookup, ConversionFailuresAreReportedBeforeAnyFileIsRead) {
  const std::string plain = "/devices/platform/i8042/serio0/input/input1";
  const std::pair<std::string, std::string> cases[] = {
      {plain, invalid_devpath(plain)},
      {"/devices/pci0000:00/usb1/1-1/1-1:1.0", k_no_usb_path},
  };
  for (const auto& [devpath, message] : cases) {
    SCOPED_TRACE(devpath);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(-1, get_screenNum_from_Devpath(devpath));
    EXPECT_EQ(message, ::testing::internal::GetCapturedStderr());
  }
}

// The cases follow the order of checks. The device table is read first, then the hub table, and
// only then is the port path checked, which is why "bad" reaches the table messages. An unreadable
// hub line prints one error per line before the missing-table message.
TEST_F(DevpathLookup, EachFailureHasItsMessageInStepOrder) {
  const std::string with_beside =
      std::string(k_usbinput) + k_unconfirmed_keyboard_beside;
  const std::string unconfirmed_only =
      "D000(kbd): Bus=03 Dev#=002 Srn#=02 Prot=01 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-1.1/input0\n";
  const Case cases[] = {
      {"no device table before a bad path", std::nullopt, k_usbhub, "bad", -1,
       "No /etc/usbinput found\n"},
      {"no hub table", k_usbinput, std::nullopt, "bad", -1,
       "No /etc/usbhub found\n"},
      {"empty hub table", k_usbinput, "", "bad", -1, "No /etc/usbhub found\n"},
      {"hub table without a readable line", k_usbinput, "\nhub\n", "bad", -1,
       "Error: Unable to read line in usbhub."
       "Error: Unable to read line in usbhub."
       "No /etc/usbhub found\n"},
      {"no confirmed keyboard on a hub's station", unconfirmed_only, k_usbhub,
       "bad", -1, "No usbhub Entry\n"},
      {"no dot", k_usbinput, k_usbhub, "usb-0000:00:1d", -1,
       "Invalid path: usb-0000:00:1d\n"},
      {"not starting with u", k_usbinput, k_usbhub, "xsb-0000:00:1d.0-1.2", -1,
       "Invalid path: xsb-0000:00:1d.0-1.2\n"},
      {"empty path", k_usbinput, k_usbhub, "", -1, "Invalid path: \n"},
      {"unconfirmed keyboard beside, lower hub not tried", with_beside,
       k_usbhub, "usb-0000:00:1d.0-1.2", -1,
       "Unconfigured keyboard found near this device.\n"},
      {"keyboard stored 2 beside is unconfirmed too",
       std::string(k_usbinput) +
           "D202(kbd): Bus=03 Dev#=004 Srn#=00 Prot=01 Mouse=00 Lev=02 "
           "Path=usb-0000:00:1d.0-1.3/input0\n",
       k_usbhub, "usb-0000:00:1d.0-1.2", -1,
       "Unconfigured keyboard found near this device.\n"},
      {"no hub agrees", k_usbinput, k_usbhub, "usb-0000:00:1a.0-1.2", -1,
       "No usb-hub found for this device.\n"},
  };
  for (const Case& c : cases)
    check(c);
}

TEST_F(DevpathLookup, AnswersWithTheNearestHubsStation) {
  const Case cases[] = {
      {"deeper hub wins", k_usbinput, k_usbhub, "usb-0000:00:1d.0-1.2", 2, ""},
      {"root port sees only level 0", k_usbinput, k_usbhub,
       "usb-0000:00:1d.0-1", 3, ""},
      {"unconfirmed keyboard above the device does not stop it",
       std::string(k_usbinput) + k_unconfirmed_keyboard_above, k_usbhub,
       "usb-0000:00:1d.0-1.2", 2, ""},
      {"same level: last line of the file wins", k_usbinput,
       std::string(k_usbhub) + "003: Screen=03 Level=01 Len=004 Path=usb-\n",
       "usb-0000:00:1d.0-1.2", 3, ""},
      {"a hub whose station lost its keyboard is gone", k_usbinput,
       std::string(k_usbhub) + "003: Screen=05 Level=01 Len=004 Path=usb-\n",
       "usb-0000:00:1d.0-1.2", 2, ""},
  };
  for (const Case& c : cases)
    check(c);
}

}  // namespace
}  // namespace station
