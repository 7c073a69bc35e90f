// The kernel's device listing through classification, the node check,
// discovery and pairing, then carry-over from a previous table, the hub
// inheritance and the main-device inheritance. After every step no two
// devices of one kind may share a station number.
#include <cstdlib>
#include <set>

#include "configurator.h"
#include "fuzz_split.h"

namespace {

using namespace station;

void require_unique_stations(const configurator_state& state) {
  std::set<std::pair<int, int>> seen;
  for (int i = 0; i < state.deviceNum; ++i) {
    const usbinput_entry& e = state.usb_input[i];
    if (e.type < 1 || e.type > 5)
      std::abort();
    if (!seen.insert({e.type, e.screen}).second)
      std::abort();
  }
}

// Lines "node phys" make the sysfs view; an empty part means no sysfs.
sysfs_input_view parse_sysfs(std::string_view text) {
  sysfs_input_view view;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
      continue;
    view.present = true;
    view.phys_by_node.emplace(std::string(line.substr(0, blank)),
                              std::string(line.substr(blank + 1)));
  }
  return view;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const auto parts = split_fuzz_input(data, size, 6);
  static configurator_state state;
  state = configurator_state{};
  parse_inputtable(parts[0], state.usbtable_head);
  parse_inputtable(parts[1], state.blacklist_head);
  std::string notes;
  discover_devices(state, parts[3], parse_sysfs(parts[2]), notes);
  pair_mice(state);
  require_unique_stations(state);

  state.tmp_deviceNum = parse_usbinput(parts[4], state.tmp_usb_input);
  carry_over_previous(state);
  require_unique_stations(state);

  usbhub_list hubs;
  parse_usbhub(parts[5], hubs);
  sync_usbhub(hubs, state.devices());
  inherit_screenNum_from_usbhub(state.devices(), hubs);
  require_unique_stations(state);
  count_assigned(state);

  for (std::uint8_t type = 1; type <= 5; ++type) {
    inherit_screenNum_from_main_dev(state, type);
    require_unique_stations(state);
  }
  return 0;
}
