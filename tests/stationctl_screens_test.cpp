// Screens are stations, with the real stationctl and station_id in the
// private root: graphics devices given to stations by the names a person
// has, kept by their place, seated by the udev rule's lookup while the
// stations are seats, shown, checked, exported and imported; and LightDM
// told to wait for each seat's graphics device.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "private_root.h"
#include "stationutils.h"
#include "sysfs_fixture.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

namespace fs = std::filesystem;

const std::string k_vga = "/devices/pci0000:00/0000:00:02.0";
const std::string k_card1 = "/devices/pci0000:00/0000:00:06.0";
const std::string k_card2 = "/devices/pci0000:00/0000:00:07.0";

// Three stations, a keyboard on each of three hubs, confirmed; three
// graphics cards on PCI slots, card0 with a framebuffer too, each with its
// node and by-path name under /dev/dri.
class Screens : public PrivateRootTest {
 protected:
  void SetUp() override {
    PrivateRootTest::SetUp();
    write_file("/etc/X11/stations", "3\n");
    std::string listing;
    for (int hub = 1; hub <= 3; ++hub)
      listing +=
          device_block("usb-0000:00:05.0-" + std::to_string(hub) + ".1/input0",
                       "sysrq kbd leds event" + std::to_string(hub + 1));
    set_device_listing(listing);
    ASSERT_EQ(1, run_stationinput({}).status);
    fs::create_directories("/dev/dri/by-path");
    int number = 0;
    for (const std::string& place : {k_vga, k_card1, k_card2}) {
      const std::string card = "card" + std::to_string(number++);
      add_graphics_device(place, card);
      write_file("/dev/dri/" + card, "");
      fs::create_symlink("../" + card, "/dev/dri/by-path/pci-0000:00:" +
                                           place.substr(place.size() - 4) +
                                           "-card");
    }
    add_graphics_device(k_vga, "fb0");
    write_file("/dev/fb0", "");
  }

  static std::string screen_line(const std::string& card,
                                 const std::string& place,
                                 const std::string& from,
                                 const std::string& to) {
    return "screen " + card + " " + place + ": station " + from + " -> " + to +
           "\n";
  }
};

TEST_F(Screens, AssignGivesAStationItsGraphicsDeviceByAnyName) {
  struct Step {
    std::vector<std::string> args;
    std::string out;
  };
  const Step steps[] = {
      {{"assign", "/dev/dri/card1", "1"},
       screen_line("card1", k_card1, "none", "1")},
      {{"assign", "/dev/dri/by-path/pci-0000:00:07.0-card", "2"},
       screen_line("card2", k_card2, "none", "2")},
      // One screen a station: the two trade places.
      {{"assign", "/sys/class/drm/card2", "1"},
       screen_line("card2", k_card2, "2", "1") +
           screen_line("card1", k_card1, "1", "2")},
      {{"assign", "/sys" + k_card2 + "/drm/card2", "1"},
       "nothing to change: screen card2 " + k_card2 + " is station 1's\n"},
      // The place itself, and the framebuffer, name the card's device.
      {{"assign", "/sys" + k_vga, "0"},
       screen_line("card0", k_vga, "none", "0")},
      {{"unassign", "/dev/fb0"}, screen_line("fb0", k_vga, "0", "none")},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args[0] + " " + step.args[1]);
    const run_result r = run_stationctl(step.args);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(step.out, r.out);
    EXPECT_EQ("", r.err);
  }
  EXPECT_EQ(
      "# The graphics devices of the stations (stationctl assign): station,\n"
      "# then the place under /sys of the device its card hangs from.\n"
      "2 " +
          k_card1 + "\n1 " + k_card2 + "\n",
      read_file(k_screens_path));
  struct stat st {};
  ASSERT_EQ(0, ::stat(k_screens_path, &st));
  EXPECT_EQ(0644u, st.st_mode & 07777);
  // No screen left, no file.
  for (const char* card : {"/dev/dri/card1", "/dev/dri/card2"})
    ASSERT_EQ(0, run_stationctl({"unassign", card}).status);
  EXPECT_FALSE(read_file(k_screens_path));
}

TEST_F(Screens, WhatCannotBeAScreenIsRefusedAndNothingChanges) {
  write_file("/dev/dri/renderD128", "");
  const std::string taken =
      " (a graphics device is named /dev/dri/cardN, /dev/fbN, "
      "/sys/class/drm/cardN, /sys/class/graphics/fbN, or its path under "
      "/sys/devices)";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"assign", "/dev/dri/card7", "1"},
       "DEVICE \"/dev/dri/card7\": No such file or directory" + taken},
      {{"assign", "/dev/dri/renderD128", "1"},
       "DEVICE \"/dev/dri/renderD128\" leads to /dev/dri/renderD128, which is "
       "no DRM card or framebuffer" +
           taken},
      {{"assign", "/sys/class/drm/card1-Virtual-1", "1"},
       "DEVICE \"/sys/class/drm/card1-Virtual-1\" is no DRM card or "
       "framebuffer" +
           taken},
      {{"assign", "/dev/dri/card1", "3"},
       "STATION \"3\": /etc/X11/stations gives 3 stations (0 to 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const run_result r = run_stationctl(c.args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("stationctl: " + c.err + "\n", r.err);
  }
  EXPECT_FALSE(read_file(k_screens_path));
}

// While the stations are seats, the udev rule's lookup seats a card by its
// entry, and a change of a screen announces the card (and its connector)
// removed and added; a card without an entry, a connector and a render node
// get no answer of their own.
TEST_F(Screens, TheSeatsFollowTheScreens) {
  ASSERT_EQ(0, run_stationctl({"seats", "on"}).status);
  forget_announcements();
  const run_result r = run_stationctl({"assign", "/dev/dri/card1", "1"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(screen_line("card1", k_card1, "none", "1") +
                "re-announced 2 devices to udev for their seats\n",
            r.out);
  EXPECT_EQ((std::vector<std::string>{k_card1 + "/drm/card1",
                                      k_card1 + "/drm/card1/card1-Virtual-1"}),
            announced_devices());
  const std::pair<std::string, std::string> seats[] = {
      {k_card1 + "/drm/card1", "STATION_SEAT=seat1\n"},
      {k_card1 + "/drm/card1/card1-Virtual-1", ""},
      {k_card1 + "/drm/renderD128", ""},
      {k_card2 + "/drm/card2", ""},
      {k_vga + "/graphics/fb0", ""},
  };
  for (const auto& [devpath, out] : seats) {
    SCOPED_TRACE(devpath);
    const run_result rule = run_station_id({"--seat", devpath});
    EXPECT_EQ(out.empty() ? 1 : 0, rule.status);
    EXPECT_EQ(out, rule.out);
    EXPECT_EQ("", rule.err);
  }
  // Off, every screen with a seat loses it (the rule asks no more).
  forget_announcements();
  ASSERT_EQ(0, run_stationctl({"seats", "off"}).status);
  const std::vector<std::string> told = announced_devices();
  EXPECT_NE(told.end(),
            std::find(told.begin(), told.end(), k_card1 + "/drm/card1"));
}

TEST_F(Screens, StatusCheckExportAndImportKnowTheScreens) {
  ASSERT_EQ(0, run_stationctl({"assign", "/dev/dri/card1", "1"}).status);
  ASSERT_EQ(0, run_stationctl({"assign", "/dev/dri/card2", "2"}).status);
  const run_result status = run_stationctl({"status"});
  EXPECT_NE(std::string::npos,
            status.out.find("\nSCREENS OF /etc/stationinput/screens\n"
                            "STATION  CARD   PLACE\n"
                            "1        card1  " +
                            k_card1 +
                            "\n"
                            "2        card2  " +
                            k_card2 + "\n"))
      << status.out;
  const nlohmann::json doc =
      nlohmann::json::parse(run_stationctl({"status", "--json"}).out);
  EXPECT_EQ(
      nlohmann::json::parse(R"([{"station":1,"place":")" + k_card1 +
                            R"(","card":"card1"},{"station":2,"place":")" +
                            k_card2 + R"(","card":"card2"}])"),
      doc.at("screens"));

  const run_result exported = run_stationctl({"export"});
  ASSERT_EQ(0, exported.status);
  EXPECT_TRUE(exported.out.ends_with("screen 1 " + k_card1 + "\nscreen 2 " +
                                     k_card2 + "\n"))
      << exported.out;
  write_file("/opt/layout", exported.out);

  // Another machine of the build, without the screens yet: import gives
  // them; one that lacks a card refuses the file.
  ::unlink(k_screens_path);
  const run_result imported =
      run_stationctl({"import", "--no-signal", "/opt/layout"});
  EXPECT_EQ(0, imported.status) << imported.err;
  EXPECT_NE(std::string::npos,
            imported.out.find(screen_line("card1", k_card1, "none", "1")))
      << imported.out;
  EXPECT_EQ(exported.out, run_stationctl({"export"}).out);
  write_file("/opt/other",
             exported.out + "screen 0 /devices/pci0000:00/0000:00:09.0\n");
  const run_result refused = run_stationctl({"import", "/opt/other"});
  EXPECT_EQ(1, refused.status);
  EXPECT_EQ(
      "stationctl: screen /devices/pci0000:00/0000:00:09.0 of station 0 is not "
      "on this machine (sysfs lists no graphics device there)\n"
      "stationctl: /opt/other does not match this machine; nothing changed\n",
      refused.err);

  // check names a screen that is not there, and one of no station.
  write_file(k_screens_path, "1 " + k_card1 + "\n2 " + k_card2 +
                                 "\n0 /devices/pci0000:00/0000:00:09.0\n"
                                 "5 " +
                                 k_vga + "\n");
  const run_result check = run_stationctl({"check"});
  EXPECT_NE(
      std::string::npos,
      check.out.find("screen /devices/pci0000:00/0000:00:09.0 of station "
                     "0 is not there: sysfs lists no graphics device at "
                     "that place (stationctl unassign "
                     "/sys/devices/pci0000:00/0000:00:09.0 forgets it)\n"))
      << check.out;
  EXPECT_NE(std::string::npos,
            check.out.find("screen " + k_vga +
                           " of station 5: no such station (/etc/X11/stations "
                           "gives 3)\n"))
      << check.out;
}

// seats on writes LightDM's drop-in where LightDM is installed, seats off
// removes it, and check says when LightDM would not wait for a seat's
// graphics device.
TEST_F(Screens, SeatsOnTellsLightdmToWaitForEachSeatsCard) {
  const std::string dropin = "/etc/lightdm/lightdm.conf.d/70-stations.conf";
  const run_result without = run_stationctl({"seats", "on"});
  EXPECT_EQ(std::string::npos, without.out.find("lightdm")) << without.out;
  EXPECT_FALSE(read_file(dropin));
  ASSERT_EQ(0, run_stationctl({"seats", "off"}).status);

  fs::create_directories("/etc/lightdm");
  write_file("/etc/lightdm/lightdm.conf",
             "[LightDM]\n#logind-check-graphical=false\n");
  const run_result on = run_stationctl({"seats", "on"});
  EXPECT_EQ(0, on.status);
  EXPECT_TRUE(on.out.ends_with(
      "wrote " + dropin +
      ": LightDM starts a seat's greeter once the seat has its graphics "
      "device (logind-check-graphical), from its next start on\n"))
      << on.out;
  EXPECT_EQ(
      "# Written by stationctl seats on, removed by stationctl seats off: "
      "while\n# the stations are seats, LightDM starts a seat's greeter only "
      "once the\n# login manager says the seat can show one (it has its "
      "graphics device).\n[LightDM]\nlogind-check-graphical=true\n",
      read_file(dropin));
  const auto lightdm_problems = [] {
    const nlohmann::json doc =
        nlohmann::json::parse(run_stationctl({"check", "--json"}).out);
    std::vector<std::string> found;
    for (const auto& problem : doc.at("problems")) {
      if (problem.at("kind") == "display-manager")
        found.push_back(problem.at("message"));
    }
    return found;
  };
  EXPECT_EQ(std::vector<std::string>{}, lightdm_problems());

  // The drop-in gone, LightDM's own default holds (off before 1.30).
  ASSERT_EQ(0, ::unlink(dropin.c_str()));
  EXPECT_EQ(
      std::vector<std::string>{
          "LightDM starts each seat's greeter without waiting for the "
          "seat's graphics device (logind-check-graphical is off: the "
          "default of LightDM before 1.30), so a station whose card "
          "appears late gets no greeter; stationctl seats on writes " +
          dropin + ", which turns it on"},
      lightdm_problems());
  const run_result again = run_stationctl({"seats", "on"});
  EXPECT_EQ("seats: on already (/etc/stationinput/seats)\nwrote " + dropin +
                ": LightDM starts a seat's greeter once the seat has its "
                "graphics device (logind-check-graphical), from its next "
                "start on\n",
            again.out);
  EXPECT_EQ("seats: on already (/etc/stationinput/seats); nothing changed\n",
            run_stationctl({"seats", "on"}).out);

  // LightDM's own file has the last word.
  write_file("/etc/lightdm/lightdm.conf",
             "[LightDM]\nlogind-check-graphical=false\n");
  EXPECT_EQ(
      std::vector<std::string>{
          "LightDM starts each seat's greeter without waiting for the "
          "seat's graphics device (logind-check-graphical is off: "
          "/etc/lightdm/lightdm.conf), so a station whose card appears "
          "late gets no greeter; set logind-check-graphical=true in the "
          "[LightDM] section there"},
      lightdm_problems());

  const run_result off = run_stationctl({"seats", "off"});
  EXPECT_TRUE(off.out.ends_with("removed " + dropin + "\n")) << off.out;
  EXPECT_FALSE(read_file(dropin));
  EXPECT_TRUE(read_file("/etc/lightdm/lightdm.conf"));
}

}  // namespace
}  // namespace station::testing
