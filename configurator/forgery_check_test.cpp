/*
 * Tests the forged-device check through discovery. A table of listings run against fixed sysfs
 * views checks which devices are taken and the exact refusal notes. A lookup that counts its
 * questions checks which devices past the 64-entry table are looked at. In the private root, the
 * real sysfs reader and ConfigFromDevices are checked against files there, with standard error
 * captured.
 */
#include "forgery_check.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "discovery_test_support.h"

namespace station {
namespace {

// The kernel prints a device's name as the device gives it, so a device
// named with newlines adds lines of its choosing: here a copy of the
// victim keyboard, pointing at the victim's event2.
const std::string k_victim = "usb-0000:00:1d.0-1.1/input0";
const std::string k_forger = "usb-0000:00:1d.0-4/input0";
const std::string k_forging_listing =
    block(k_victim, "sysrq kbd leds event2") +
    block(k_forger, "sysrq kbd leds event9",
          std::string(k_usb_ids) + "\nN: Name=\"Evil\nP: Phys=" + k_victim +
              "\nH: Handlers=kbd event2\n\"");

TEST(Discovery, RefusesBlocksThatSysfsDoesNotConfirm) {
  struct Case {
    const char* what;
    std::string listing;
    sysfs_input_view sysfs;
    std::vector<expected_entry> table;
    std::string notes;
  };
  // Nodes absent from this map make the check refuse a device even though the view is present, as
  // the cases with event7 and event0 rely on.
  const sysfs_input_view machine = sysfs_of({
      {"event2", k_victim.c_str()},
      {"event9", k_forger.c_str()},
      {"event3", "usb-0000:00:1d.0-1.2/input0"},
      {"mouse0", "usb-0000:00:1d.0-1.2/input0"},
  });
  const std::string mouse =
      block("usb-0000:00:1d.0-1.2/input0", "mouse0 event3");
  // The notes follow listing order. Two candidates that pass and share a node are both refused
  // with the same text. A mouse with "mouse0 event9" is refused for mouse0 because it is its first
  // claimed node. The escaping case turns ESC into \x1b, the backslash into two backslashes, 0x7f
  // and the two UTF-8 bytes into \x escapes, and CR into \x0d.
  const Case cases[] = {
      {"a name forging location and handler lines",
       k_forging_listing,
       machine,
       {{1, 0, 9, 0, 1, k_forger.c_str()}},
       "Refused input device Phys=" + k_victim +
           ": another device names event2 too\n"
           "Refused input device Phys=" +
           k_victim + ": another device names event2 too\n"},
      {"the same listing where sysfs shows nothing",
       k_forging_listing,
       sysfs_input_view{},
       {{1, 0, 2, 0, 2, k_victim.c_str()},
        {1, 1, 2, 0, 2, k_victim.c_str()},
        {1, 2, 9, 0, 1, k_forger.c_str()}},
       ""},
      {"an exact copy of a block",
       mouse + block(k_victim, "kbd event2") + mouse,
       machine,
       {{1, 0, 2, 0, 2, k_victim.c_str()}},
       "Refused input device Phys=usb-0000:00:1d.0-1.2/input0: another "
       "device names mouse0 too\n"
       "Refused input device Phys=usb-0000:00:1d.0-1.2/input0: another "
       "device names mouse0 too\n"},
      {"a node missing in sysfs, before a device that is taken",
       block("usb-0000:00:1d.0-5/input0", "kbd event7") +
           block(k_victim, "kbd event2"),
       machine,
       {{1, 0, 2, 0, 2, k_victim.c_str()}},
       "Refused input device Phys=usb-0000:00:1d.0-5/input0: event7 does "
       "not belong to it\n"},
      {"a node of another device",
       block("usb-0000:00:1d.0-5/input0", "kbd event2"),
       machine,
       {},
       "Refused input device Phys=usb-0000:00:1d.0-5/input0: event2 does "
       "not belong to it\n"},
      {"a mouse whose mouse node is someone else's",
       block("usb-0000:00:1d.0-5/input0", "mouse0 event9"),
       machine,
       {},
       "Refused input device Phys=usb-0000:00:1d.0-5/input0: mouse0 does "
       "not belong to it\n"},
      {"a keyboard without an event node links to event0",
       block(k_victim, "kbd"),
       machine,
       {},
       "Refused input device Phys=" + k_victim +
           ": event0 does not belong to it\n"},
      {"control bytes in the location",
       block("usb\x1b[2J\\x\x7f\xc3\xa9\r", "kbd event2"),
       machine,
       {},
       "Refused input device Phys=usb\\x1b[2J\\\\x\\x7f\\xc3\\xa9\\x0d: "
       "event2 does not belong to it\n"},
      {"a location longer than 63 characters",
       block(std::string(70, 'u'), "kbd event2"),
       machine,
       {},
       "Refused input device Phys=" + std::string(63, 'u') +
           ": event2 does not belong to it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const discovery d = discover(c.listing, c.sysfs);
    expect_table(*d.state, c.table);
    EXPECT_EQ(c.notes, d.notes);
  }
}

// Counts the nodes the check asks about.
class counting_sysfs final : public sysfs_lookup {
 public:
  explicit counting_sysfs(sysfs_input_view view) : view_(std::move(view)) {}
  // Every question is recorded, repeats included. Unlike fixed_sysfs, it answers from the map even
  // when present is false.
  std::optional<std::string_view> phys_of(std::string_view node) override {
    asked.emplace_back(node);
    const auto it = view_.phys_by_node.find(node);
    if (it == view_.phys_by_node.end())
      return std::nullopt;
    return it->second;
  }
  bool present() override { return view_.present; }
  std::vector<std::string> asked;

 private:
  sysfs_input_view view_;
};

TEST(Discovery, ChecksNoDevicePastTheTableUnlessItCopiesOne) {
  const auto phys = [](int i) {
    return "usb-0000:00:1d.0-1." + std::to_string(i) + "/input0";
  };
  const auto keyboard = [&](int i) {
    return block(phys(i), "kbd event" + std::to_string(i));
  };
  sysfs_input_view machine;
  machine.present = true;
  for (int i = 0; i < 70; ++i)
    machine.phys_by_node.emplace("event" + std::to_string(i), phys(i));
  // The dropped notes come from discovery itself, for devices left past a full table.
  const std::string dropped = ": the device table holds 64 devices\n";
  std::string sixty_six;
  for (int i = 0; i < 66; ++i)
    sixty_six += keyboard(i);

  struct Case {
    const char* what;
    std::string listing;
    int asked;            // nodes looked up
    int first_screen_of;  // the device that takes station 0
    std::string notes;
  };
  // The first case checks only the first 64 keyboards. In the second, the 67th keyboard names
  // believed event0, so it is checked past the table and makes keyboard 0 a copy. That frees a
  // place, and the next pass checks keyboard 64: 66 questions, with keyboards 1 to 64 taken. In
  // the third, event69 is known to sysfs, but no believed device names it, so it is never asked
  // about.
  const Case cases[] = {
      {"two past the table", sixty_six, 64, 0,
       "Dropped input device Phys=" + phys(64) + dropped +
           "Dropped input device Phys=" + phys(65) + dropped},
      {"a copy of the first past the table", sixty_six + keyboard(0), 66, 1,
       "Refused input device Phys=" + phys(0) +
           ": another device names event0 too\n"
           "Dropped input device Phys=" +
           phys(65) + dropped + "Refused input device Phys=" + phys(0) +
           ": another device names event0 too\n"},
      {"a stranger past the table is dropped unchecked",
       sixty_six + block("usb-0000:00:1d.0-9/input0", "kbd event69"), 64, 0,
       "Dropped input device Phys=" + phys(64) + dropped +
           "Dropped input device Phys=" + phys(65) + dropped +
           "Dropped input device Phys=usb-0000:00:1d.0-9/input0" + dropped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    configurator_state state;
    counting_sysfs sysfs(machine);
    std::string notes;
    discover_devices(state, c.listing, sysfs, notes);
    EXPECT_EQ(64, state.deviceNum);
    // Station 0 goes to the first taken device, which moves to keyboard 1 once keyboard 0 is
    // refused as a copy.
    EXPECT_EQ(phys(c.first_screen_of), path_text(state.usb_input[0].path));
    EXPECT_EQ(c.asked, static_cast<int>(sysfs.asked.size()));
    EXPECT_EQ(c.notes, notes);
  }

  // Where sysfs lists nothing, one missing node tells so: nothing more is
  // asked, and every device up to the table's end is taken.
  counting_sysfs none(sysfs_input_view{});
  configurator_state state;
  std::string notes;
  discover_devices(state, sixty_six + keyboard(0), none, notes);
  // The first lookup finds event0 missing while present() is false, so every later check returns
  // before asking.
  EXPECT_EQ(1u, none.asked.size());
  EXPECT_EQ(64, state.deviceNum);
}

TEST_F(DiscoveryFiles, ReadsTheNodesAskedAbout) {
  // With no input devices in the private root, a missing node comes back as nothing and listing
  // the directory finds no entry.
  sysfs_input_reader empty;
  EXPECT_EQ(std::nullopt, empty.phys_of("event3"));
  EXPECT_FALSE(empty.present());

  testing::add_sysfs_input(3, "usb-0000:00:1d.0-1.2/input0",
                           {"event3", "mouse1"});
  testing::add_sysfs_input(4, "", {"event4", "js0"});
  sysfs_input_reader reader;
  EXPECT_EQ("usb-0000:00:1d.0-1.2/input0", reader.phys_of("mouse1"));
  // An empty phys file gives an empty Phys, not nothing.
  EXPECT_EQ("", reader.phys_of("event4"));
  EXPECT_EQ(std::nullopt, reader.phys_of("event5"));
  // This is true without listing the directory, since a phys file was already read.
  EXPECT_TRUE(reader.present());
  // A node whose device is gone is still unknown, but sysfs is there.
  sysfs_input_reader stale;
  EXPECT_EQ(std::nullopt, stale.phys_of("event9"));
  // No phys file was read by this reader, so present() lists the directory, which holds inputs 3
  // and 4.
  EXPECT_TRUE(stale.present());
}

TEST_F(DiscoveryFiles, ChecksTheListingAgainstSysfs) {
  // The forger's own mouse, at input1 with event10 and mouse0, is added so that its two devices
  // can be paired.
  testing::set_device_listing(
      k_forging_listing + block("usb-0000:00:1d.0-4/input1", "mouse0 event10"));
  testing::add_sysfs_input(2, k_victim, {"event2"});
  testing::add_sysfs_input(9, k_forger, {"event9"});
  testing::add_sysfs_input(10, "usb-0000:00:1d.0-4/input1",
                           {"event10", "mouse0"});
  configurator_state state;
  parse_inputtable("1 2 3\n", state.usbtable_head);
  ::testing::internal::CaptureStderr();
  // This runs the real listing and sysfs reader; the two refusals must be the only output on
  // standard error.
  EXPECT_EQ(1, ConfigFromDevices(state));
  EXPECT_EQ("Refused input device Phys=" + k_victim +
                ": another device names event2 too\n"
                "Refused input device Phys=" +
                k_victim + ": another device names event2 too\n",
            ::testing::internal::GetCapturedStderr());
  // The table parsed beforehand is left empty after devices are configured.
  EXPECT_TRUE(state.usbtable_head.empty());
  // The forger's own keyboard and mouse are taken, and paired.
  expect_table(state, {{1, 0, 9, 0, 1, k_forger.c_str()},
                       {2, 0, 10, 0, 1, "usb-0000:00:1d.0-4/input1"}});
}

}  // namespace
}  // namespace station
