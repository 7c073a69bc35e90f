// What the discovery tests and the forged-device tests share: a device
// block as the kernel lists it, discovery of a whole listing, a sysfs view,
// and the table a listing must give.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "configurator.h"
#include "private_root.h"

namespace station {

inline constexpr char k_usb_ids[] =
    "Bus=0003 Vendor=1234 Product=5678 Version=0111";

// One device block as the kernel lists it.
inline std::string block(std::string_view phys, std::string_view handlers,
                         std::string_view ids = k_usb_ids) {
  return "I: " + std::string(ids) +
         "\nN: Name=\"Some Device\"\nP: Phys=" + std::string(phys) +
         "\nS: Sysfs=/devices/pci0000:00/input/input1\nU: Uniq=\n"
         "H: Handlers=" +
         std::string(handlers) + " \nB: PROP=0\nB: EV=3\n\n";
}

struct discovery {
  std::unique_ptr<configurator_state> state =
      std::make_unique<configurator_state>();
  std::string notes;
};

inline discovery discover(std::string_view listing,
                          const sysfs_input_view& sysfs = {}) {
  discovery d;
  discover_devices(*d.state, listing, sysfs, d.notes);
  return d;
}

inline sysfs_input_view sysfs_of(
    std::initializer_list<std::pair<const char*, const char*>> nodes) {
  sysfs_input_view view;
  view.present = true;
  for (const auto& [node, phys] : nodes)
    view.phys_by_node.emplace(node, phys);
  return view;
}

struct expected_entry {
  int type, screen, event, mouse, level;
  const char* path;
};

inline void expect_table(const configurator_state& state,
                         const std::vector<expected_entry>& expected) {
  ASSERT_EQ(static_cast<int>(expected.size()), state.deviceNum);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const usbinput_entry& entry = state.usb_input[i];
    EXPECT_EQ(expected[i].type, entry.type);
    EXPECT_EQ(expected[i].screen, entry.screen);
    EXPECT_EQ(expected[i].event, entry.event);
    EXPECT_EQ(expected[i].mouse, entry.mouse);
    EXPECT_EQ(expected[i].level, entry.level);
    EXPECT_EQ(expected[i].path, path_text(entry.path));
    EXPECT_EQ(0, entry.configured);
  }
}

// Discovery in the private root, through the real listing and sysfs.
class DiscoveryFiles : public testing::PrivateRootTest {};

}  // namespace station
