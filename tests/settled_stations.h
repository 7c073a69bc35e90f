// Two stations settled as the hot-plug path finds them, for the system tests
// of what keeps their data safe while devices come and go: the memory of
// absent devices, the one-writer lock and the cleanup of writers cut short.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "private_root.h"
#include "stationutils.h"
#include "system_test_support.h"

namespace station::testing {

inline const std::string k_kbd1 = "usb-0000:00:1d.0-1.1/input0";
inline const std::string k_kbd2 = "usb-0000:00:1d.0-2.1/input0";
inline const std::string k_mouse1 = "usb-0000:00:1d.0-1.2/input0";
inline const std::string k_kbd1_block =
    device_block(k_kbd1, "sysrq kbd leds event2");
inline const std::string k_kbd2_block =
    device_block(k_kbd2, "sysrq kbd leds event3");
inline const std::string k_mouse1_block =
    device_block(k_mouse1, "mouse0 event4");
// A second mouse plugged into hub 1 later.
inline const std::string k_mouse3_block =
    device_block("usb-0000:00:1d.0-1.3/input0", "mouse1 event5");
// Every file the writers touch, as it stands.
struct layout_snapshot {
  std::optional<std::string> usbinput, usbhub, configstat, remembered, joined;
  std::map<std::string, std::string> links;
  bool operator==(const layout_snapshot&) const = default;
};
inline layout_snapshot snapshot() {
  return {read_file("/etc/usbinput"),
          read_file("/etc/usbhub"),
          read_file("/etc/X11/Xinput/configstat"),
          read_file(k_remembered_path),
          read_file(k_joined_path),
          xinput_links()};
}

inline void put_optional(const char* path,
                         const std::optional<std::string>& text) {
  if (text)
    write_file(path, *text);
  else
    ::unlink(path);
}

// Puts every file back as the snapshot holds it.
inline void restore(const layout_snapshot& s) {
  put_optional("/etc/usbinput", s.usbinput);
  put_optional("/etc/usbhub", s.usbhub);
  put_optional("/etc/X11/Xinput/configstat", s.configstat);
  put_optional(k_remembered_path, s.remembered);
  put_optional(k_joined_path, s.joined);
  for (const auto& [name, target] : xinput_links())
    ::unlink(("/etc/X11/Xinput/" + name).c_str());
  for (const auto& [name, target] : s.links)
    ASSERT_EQ(0,
              ::symlink(target.c_str(), ("/etc/X11/Xinput/" + name).c_str()));
}

// Names a writer cut short would leave: every dot file of the directories
// the writers replace files in.
inline std::vector<std::string> stray_names() {
  std::vector<std::string> stray;
  for (const char* dir : {"/etc", "/etc/X11/Xinput", k_state_dir}) {
    DIR* d = ::opendir(dir);
    if (d == nullptr)
      continue;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name[0] == '.' && name != "." && name != "..")
        stray.push_back(std::string(dir) + "/" + name);
    }
    ::closedir(d);
  }
  return stray;
}

// Two stations: keyboard 1 confirmed on station 1 with hub 1 (whose mouse
// joins station 1 by the hub), keyboard 2 confirmed on station 0 with hub
// 2; then one run with -r, as the hot-plug path makes them.
class SettledStations : public PrivateRootTest {
 protected:
  void SetUp() override {
    PrivateRootTest::SetUp();
    write_file("/etc/X11/stations", "2\n");
    set_device_listing(k_kbd1_block + k_kbd2_block + k_mouse1_block);
    ASSERT_EQ(1, run_stationinput({}).status);
    ASSERT_EQ(0, run_stationctl({"assign", k_kbd2, "0"}).status);
    ASSERT_EQ(0, run_stationctl({"assign", k_kbd1, "1"}).status);
    ASSERT_EQ(1, run_stationinput({"-r"}).status);
    settled = snapshot();
    ASSERT_EQ(
        "D100(kbd): Bus=03 Dev#=002 Srn#=01 Prot=01 Mouse=00 Lev=02 "
        "Path=usb-0000:00:1d.0-1.1/input0\n"
        "D101(kbd): Bus=03 Dev#=003 Srn#=00 Prot=01 Mouse=00 Lev=02 "
        "Path=usb-0000:00:1d.0-2.1/input0\n"
        "D102(mse): Bus=03 Dev#=004 Srn#=01 Prot=02 Mouse=00 Lev=02 "
        "Path=usb-0000:00:1d.0-1.2/input0\n",
        settled.usbinput);
    ASSERT_FALSE(settled.remembered);
  }

  run_result run_with(const std::string& listing,
                      const std::vector<std::string>& args = {"-r"}) {
    set_device_listing(listing);
    return run_stationinput(args);
  }

  layout_snapshot settled;
};

}  // namespace station::testing
