// The seat layout status shows: each station's devices by kind with their
// links, the hubs that serve it, and what the kernel lists against the
// table. Built from what the files and the kernel say, nothing read here.
#include <algorithm>
#include <string>
#include <vector>

#include "assignment.h"
#include "station_text.h"
#include "status.h"
#include "table_rules.h"

namespace station::ctl {
namespace {

// Looks the entry up by its path text. With no map, or no block with that Phys, it gives nothing,
// and the renderers then leave out the identity columns or write nulls.
std::optional<kernel_identity> identity_of(const status_inputs& in,
                                           const usbinput_entry& entry) {
  if (in.identities == nullptr)
    return std::nullopt;
  const auto it = in.identities->find(path_text(entry.path));
  if (it == in.identities->end())
    return std::nullopt;
  return it->second;
}

// The station shown is the entry's screen field, and node is the target the link maker would give
// the entry's link.
device_view view_of(const status_inputs& in, const usbinput_entry& entry,
                    std::size_t index) {
  device_view view;
  view.identity = identity_of(in, entry);
  view.index = index;
  view.type = entry.type;
  view.station = entry.screen;
  view.level = entry.level;
  view.path = std::string(path_text(entry.path));
  view.node = input_link_target(entry);
  view.confirmed = is_confirmed(entry);
  return view;
}

// A null map is treated as empty.
std::optional<std::string> find_in(
    const std::map<std::string, std::string>* map, const std::string& key) {
  if (map == nullptr)
    return std::nullopt;
  const auto it = map->find(key);
  if (it == map->end())
    return std::nullopt;
  return it->second;
}

// A placeholder link agrees when it points at any placeholder target, not at one exact path. With
// no link expected, any existing link differs. Example: expected /dev/input/event3 and target
// /dev/input/event5 gives differs, and no target gives missing.
link_state judge_link(const kind_view& kind) {
  if (kind.expects_placeholder) {
    if (!kind.target)
      return link_state::missing;
    return is_placeholder_target(*kind.target) ? link_state::agrees
                                               : link_state::differs;
  }
  if (!kind.expected)
    return kind.target ? link_state::differs : link_state::agrees;
  if (!kind.target)
    return link_state::missing;
  return *kind.target == *kind.expected ? link_state::agrees
                                        : link_state::differs;
}

// The final target of every link the link maker would publish from the
// table.
std::map<std::string, std::string> planned_targets(
    std::span<const usbinput_entry> table) {
  std::map<std::string, std::string> targets;
  // Assigning through [] overwrites, so when the plan names a link twice, its later entry is the
  // one kept.
  for (const link_plan_entry& link : plan_links(table, false).links)
    targets[link.name] = link.target;
  return targets;
}

// Takes the first table entry that holds this kind and station and marks it shown. A later entry
// holding the same kind and station stays unmarked, so build_status_model lists it among the
// elsewhere devices.
kind_view view_kind(const status_inputs& in,
                    const std::map<std::string, std::string>& plan, int type,
                    int station, std::vector<bool>& shown) {
  kind_view kind;
  kind.type = type;
  kind.link = input_link_name(type, station);
  for (std::size_t i = 0; i < in.table.size(); ++i) {
    if (holds_station(in.table[i], type, station)) {
      kind.device = view_of(in, in.table[i], i);
      shown[i] = true;
      break;
    }
  }
  const std::optional<std::string> planned = find_in(&plan, kind.link);
  // A planned placeholder leaves `expected` empty and sets the flag instead, so judge_link tests
  // for any placeholder rather than for equality.
  kind.expects_placeholder = planned && is_placeholder_target(*planned);
  if (!kind.expects_placeholder)
    kind.expected = planned;
  kind.target = find_in(in.links, kind.link);
  kind.state = judge_link(kind);
  return kind;
}

// Runs sync_usbhub on a one-line list holding just this hub; the hub is in force when its line
// survives.
hub_view view_hub(const usbhub_entry& hub,
                  std::span<const usbinput_entry> table) {
  usbhub_list alone{hub};
  sync_usbhub(alone, table);
  hub_view view;
  view.station = hub.screen;
  view.path = std::string(hub_name(hub));
  view.level = hub.level;
  view.len = hub.len;
  view.in_force = !alone.empty();
  return view;
}

// A linear search over the table, so compare_with_kernel takes time in proportion to the listing's
// size times the table's size.
bool lists(std::span<const usbinput_entry> table, const usbinput_entry& entry) {
  return std::any_of(table.begin(), table.end(), [&](const auto& other) {
    return is_same_device(other, entry);
  });
}

// Devices are the same when their kind and USB location are, as a run
// carries a station over.
void compare_with_kernel(const status_inputs& in, status_model& model) {
  // With no listing, kernel_listed stays false and both difference lists stay empty.
  if (!in.kernel)
    return;
  model.kernel_listed = true;
  for (const usbinput_entry& now : *in.kernel) {
    if (!lists(in.table, now))
      model.kernel_only.push_back({now.type, std::string(path_text(now.path)),
                                   input_link_target(now),
                                   identity_of(in, now)});
  }
  for (std::size_t i = 0; i < in.table.size(); ++i) {
    if (!lists(*in.kernel, in.table[i]))
      model.table_only.push_back(view_of(in, in.table[i], i));
  }
}

// The value after `label` up to the next blank, as the kernel prints it.
std::string_view field_after(std::string_view line, std::string_view label) {
  // Takes the first place the label occurs anywhere in the line. A missing label gives an empty
  // view, and a value that runs to the end of the line is kept whole, because min caps npos at the
  // size. Example: in "I: Bus=0003 Vendor=1234 Product=5678", the label Vendor= gives 1234.
  const std::size_t at = line.find(label);
  if (at == std::string_view::npos)
    return {};
  std::string_view value = line.substr(at + label.size());
  return value.substr(0, std::min(value.find(' '), value.size()));
}

}  // namespace

// A blank line closes a block. A block is stored only when it had a Phys line, and try_emplace
// keeps the first block for a repeated Phys. The last block is closed after the loop, for a
// listing that does not end with a blank line.
kernel_identities read_kernel_identities(std::string_view listing) {
  kernel_identities identities;
  kernel_identity block;
  std::string_view phys;
  const auto finish_block = [&] {
    if (!phys.empty())
      identities.try_emplace(std::string(phys), std::move(block));
    block = {};
    phys = {};
  };
  while (!listing.empty()) {
    const std::string_view line = take_line(listing);
    if (line.starts_with("I:")) {
      const std::string_view vendor = field_after(line, "Vendor=");
      const std::string_view product = field_after(line, "Product=");
      // A missing Vendor or Product field leaves that half empty, as in ":5678".
      block.vendor_product = std::string(vendor) + ":" + std::string(product);
    } else if (line.starts_with("N: Name=\"")) {
      // 9 is the length of `N: Name="`; the closing quote is dropped only when it is there.
      std::string_view name = line.substr(9);
      if (name.ends_with('"'))
        name.remove_suffix(1);
      block.name = std::string(name);
    } else if (line.starts_with("P: Phys=")) {
      // 8 skips `P: Phys=`. The path stops at any NUL and is cut to k_path_max, so that it matches
      // the table's key for the same device.
      phys = text_before_nul(line.substr(8)).substr(0, k_path_max);
    } else if (is_blank_text(line)) {
      finish_block();
    }
  }
  finish_block();
  return identities;
}

// Station by station: every shown kind of station 0, then of station 1, and so on, which makes
// five names per station.
std::vector<std::string> status_link_names(int station_count) {
  std::vector<std::string> names;
  for (int station = 0; station < station_count; ++station) {
    for (const int type : k_shown_types)
      names.push_back(input_link_name(type, station));
  }
  return names;
}

status_model build_status_model(const status_inputs& in) {
  status_model model;
  model.station_count = in.station_count;
  model.seats = in.seats;
  model.remembered.assign(in.remembered.begin(), in.remembered.end());
  model.configstat = in.configstat;
  // The plan is computed once, for all stations together.
  const std::map<std::string, std::string> plan = planned_targets(in.table);
  std::vector<bool> shown(in.table.size(), false);
  for (int station = 0; station < in.station_count; ++station) {
    station_view view;
    view.station = station;
    for (const int type : k_shown_types)
      view.kinds.push_back(view_kind(in, plan, type, station, shown));
    model.stations.push_back(std::move(view));
  }
  // Entries no station view took land here: those on stations outside 0 to station_count - 1, and
  // a second entry for a kind and station already taken.
  for (std::size_t i = 0; i < in.table.size(); ++i) {
    if (!shown[i])
      model.elsewhere.push_back(view_of(in, in.table[i], i));
  }
  if (in.hubs != nullptr) {
    for (const usbhub_entry& hub : *in.hubs) {
      const hub_view view = view_hub(hub, in.table);
      // A hub whose station is negative or not below the count goes to other_hubs, so that
      // stations is only indexed within its size.
      if (hub.screen >= 0 && hub.screen < in.station_count)
        model.stations[static_cast<std::size_t>(hub.screen)].hubs.push_back(
            view);
      else
        model.other_hubs.push_back(view);
    }
  }
  for (const screen_entry& screen : in.screens) {
    // The card stays empty when no card map is given or the place is not listed now; the text
    // shows that as absent and the JSON as null.
    screen_view view{screen.station, screen.place, {}};
    if (in.cards != nullptr) {
      if (const auto card = in.cards->find(screen.place);
          card != in.cards->end())
        view.card = card->second;
    }
    model.screens.push_back(std::move(view));
  }
  // This step comes last and only fills kernel_listed, kernel_only and table_only.
  compare_with_kernel(in, model);
  return model;
}

}  // namespace station::ctl
