// A desk moves whole, with the real stationinput and stationctl: three
// desks, each a hub with a keyboard and a mouse, whose mice joined their
// stations by the hubs; the keyboards of two of them swapped by assign take
// their mice along, in the tables, the links and the next runs, while a
// mouse a person confirmed stays where the person put it.
#include "private_root.h"
#include "stationutils.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

std::string kbd(int hub) {
  return "usb-0000:00:05.0-" + std::to_string(hub) + ".1/input0";
}
std::string mouse(int hub) {
  return "usb-0000:00:05.0-" + std::to_string(hub) + ".2/input0";
}

// Hub N's keyboard is eventN+1 (kbd handler), its mouse mouseN-1 and
// eventN+4.
std::string three_desks() {
  std::string listing;
  for (int hub = 1; hub <= 3; ++hub)
    listing += device_block(kbd(hub),
                            "sysrq kbd leds event" + std::to_string(hub + 1));
  for (int hub = 1; hub <= 3; ++hub)
    listing += device_block(mouse(hub), "mouse" + std::to_string(hub - 1) +
                                            " event" + std::to_string(hub + 4));
  return listing;
}

class Desks : public PrivateRootTest {
 protected:
  // A first run, hub N's keyboard assigned to station N-1, then a run in
  // which every mouse joins the station of its hub.
  void SetUp() override {
    PrivateRootTest::SetUp();
    write_file("/etc/X11/stations", "3\n");
    set_device_listing(three_desks());
    ASSERT_EQ(1, run_stationinput({}).status);
    for (int hub = 1; hub <= 3; ++hub)
      ASSERT_EQ(0, run_stationctl({"assign", "--no-signal", kbd(hub),
                                   std::to_string(hub - 1)})
                       .status);
    ASSERT_EQ(1, run_stationinput({"-r"}).status);
    ASSERT_EQ(desks({{1, 0, 1, 1}, {2, 1, 1, 1}, {3, 2, 1, 1}}), layout());
  }

  // Per hub: the stations of its keyboard and mouse and whether each is
  // confirmed, from /etc/usbinput.
  struct desk {
    int hub, kbd_station, kbd_confirmed, mouse_confirmed;
    int mouse_station = -1;  // -1: the keyboard's
    bool operator==(const desk&) const = default;
  };
  static std::vector<desk> desks(std::vector<desk> list) {
    for (desk& d : list)
      if (d.mouse_station < 0)
        d.mouse_station = d.kbd_station;
    return list;
  }
  static std::vector<desk> layout() {
    device_table table;
    const int count = load_from_usbinput(table);
    std::vector<desk> list;
    for (int hub = 1; hub <= 3; ++hub) {
      desk d{hub, -9, -9, -9, -9};
      for (int i = 0; i < count; ++i) {
        const usbinput_entry& e = table[static_cast<std::size_t>(i)];
        if (path_text(e.path) == kbd(hub)) {
          d.kbd_station = e.screen;
          d.kbd_confirmed = e.configured;
        } else if (path_text(e.path) == mouse(hub)) {
          d.mouse_station = e.screen;
          d.mouse_confirmed = e.configured;
        }
      }
      list.push_back(d);
    }
    return list;
  }
};

TEST_F(Desks, AKeyboardTakesItsHubsMouseAlong) {
  // Hub 3's keyboard to station 1: hub 3's mouse follows it; hub 2's
  // keyboard, displaced to station 2, is provisional there with its mouse,
  // which waits for its hub to serve a station again.
  const run_result swap =
      run_stationctl({"assign", "--no-signal", kbd(3), "1"});
  ASSERT_EQ(0, swap.status) << swap.err;
  EXPECT_EQ("keyboard #2 " + kbd(3) +
                ": station 2 -> 1, confirmed\n"
                "keyboard #1 " +
                kbd(2) +
                ": station 1 -> 2, confirmed -> provisional\n"
                "mouse #4 " +
                mouse(2) +
                ": station 1 -> 2, confirmed -> provisional\n"
                "mouse #5 " +
                mouse(3) +
                ": station 2 -> 1, confirmed\n"
                "hub usb-0000:00:05.0-2. (level 1) no longer serves station 1\n"
                "hub usb-0000:00:05.0-3. (level 1) no longer serves station 2\n"
                "hub usb-0000:00:05.0-3. (level 1) now serves station 1\n",
            swap.out);
  EXPECT_EQ(desks({{1, 0, 1, 1}, {2, 2, 0, 0}, {3, 1, 1, 1}}), layout());
  EXPECT_EQ("/dev/input/mouse2", read_link("/etc/X11/Xinput/mouse1"));
  EXPECT_EQ("/dev/input/mouse1", read_link("/etc/X11/Xinput/mouse2"));

  // Hub 2's keyboard confirmed on station 2: its mouse follows it there.
  const run_result back =
      run_stationctl({"assign", "--no-signal", kbd(2), "2"});
  ASSERT_EQ(0, back.status) << back.err;
  EXPECT_EQ("keyboard #1 " + kbd(2) +
                ": station 2, provisional -> confirmed\n"
                "mouse #4 " +
                mouse(2) +
                ": station 2, provisional -> confirmed\n"
                "hub usb-0000:00:05.0-2. (level 1) now serves station 2\n",
            back.out);
  const std::vector<desk> swapped =
      desks({{1, 0, 1, 1}, {2, 2, 1, 1}, {3, 1, 1, 1}});
  EXPECT_EQ(swapped, layout());
  const run_result check = run_stationctl({"check"});
  EXPECT_EQ(0, check.status);
  EXPECT_EQ("3 stations, 3 keyboards and 3 mice confirmed\n", check.out);

  // The next runs, a boot's included, keep it so.
  const std::optional<std::string> table = read_file("/etc/usbinput");
  ASSERT_EQ(1, run_stationinput({}).status);
  ASSERT_EQ(1, run_stationinput({"-r"}).status);
  EXPECT_EQ(table, read_file("/etc/usbinput"));
}

// A mouse a person assigned to its station stays there when its hub's
// keyboard leaves, and check names the desk split over two stations.
TEST_F(Desks, APersonsMouseStaysAndCheckNamesTheSplitDesk) {
  ASSERT_EQ(0, run_stationctl({"assign", "--no-signal", mouse(3), "2"}).status);
  const run_result swap =
      run_stationctl({"assign", "--no-signal", kbd(3), "1"});
  ASSERT_EQ(0, swap.status) << swap.err;
  EXPECT_EQ(desks({{1, 0, 1, 1}, {2, 2, 0, 0, 1}, {3, 1, 1, 1, 2}}), layout());
  const run_result check = run_stationctl({"check"});
  EXPECT_EQ(1, check.status);
  EXPECT_NE(std::string::npos,
            check.out.find("station 2: mouse #5 " + mouse(3) +
                           " hangs from hub usb-0000:00:05.0-3. of station 1: "
                           "a desk split over two stations (plug it into "
                           "station 2's hub, or stationctl assign it to "
                           "station 1)\n"))
      << check.out;
}

// An unassigned keyboard's hub serves no station: the mouse that had the
// station by that hub is provisional again, on its number and its link.
TEST_F(Desks, AnUnassignedKeyboardsMouseIsProvisionalAgain) {
  const run_result r = run_stationctl({"unassign", "--no-signal", kbd(2)});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(desks({{1, 0, 1, 1}, {2, 1, 0, 0}, {3, 2, 1, 1}}), layout());
  EXPECT_EQ("/dev/input/mouse1", read_link("/etc/X11/Xinput/mouse1"));
}

}  // namespace
}  // namespace station::testing
