// Reads the kernel's listing of input devices (/proc/bus/input/devices) into
// the device table: one device per block, complete at its handler line (and
// the key events listed after it), each kind numbered in the kernel's order;
// then every mouse follows a keyboard of its own USB device.
#include <cstdio>

#include "configurator.h"

namespace station {
namespace {

// Where the value of a "P: Phys=" line begins.
constexpr std::size_t k_phys_column = 8;

void skip_space(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && is_space(line[pos]))
    ++pos;
}

bool match_literal(std::string_view line, std::size_t& pos,
                   std::string_view literal) {
  if (line.substr(pos, literal.size()) != literal)
    return false;
  pos += literal.size();
  return true;
}

// The identity line, read as "I: Bus=%d Vendor=%X Product=%X Version=%X"
// reads it: fields after the first one that fails keep their values. False
// when not even the bus converts.
bool read_identity_line(std::string_view line, input_device& dev) {
  std::size_t pos = 0;
  if (!match_literal(line, pos, "I:"))
    return false;
  skip_space(line, pos);
  if (!match_literal(line, pos, "Bus="))
    return false;
  const std::optional<scanned_int> bus = scan_int(line, pos);
  if (!bus)
    return false;
  dev.bus = bus->value;
  pos = bus->end;

  const std::string_view labels[] = {"Vendor=", "Product=", "Version="};
  std::uint32_t* const fields[] = {&dev.vendor, &dev.product, &dev.version};
  for (std::size_t i = 0; i < std::size(labels); ++i) {
    skip_space(line, pos);
    if (!match_literal(line, pos, labels[i]))
      break;
    const std::optional<scanned_hex> value = scan_hex(line, pos);
    if (!value)
      break;
    *fields[i] = value->value;
    pos = value->end;
  }
  dev.level = 0;
  return true;
}

// The Phys value of a location line.
std::string_view phys_value(std::string_view line) {
  if (line.size() <= k_phys_column)
    return {};
  return line.substr(k_phys_column);
}

// Stores the Phys value; `level` and `interface` come from what is stored
// (at most 63 characters, up to a NUL byte), so they always describe `phys`.
// Intended: the level grows from one location line to the next of a block;
// only the identity line resets it.
void read_location_line(std::string_view value, input_device& dev) {
  const std::string_view stored = text_before_nul(value).substr(0, k_path_max);
  store_path(dev.phys, stored);
  for (std::size_t i = 1; i < stored.size(); ++i) {
    if (stored[i] == '.')
      ++dev.level;
  }
  dev.interface =
      !stored.empty() && is_digit(stored.back()) ? stored.back() - '0' : 0;
}

// The key events of the device whose handler line was just read, from the
// capability lines that follow it up to the next identity or handler line:
// the kernel lists them there, after every string the device chose, so a
// device's own name cannot speak for them. The last readable EV line counts.
key_events key_events_after(std::string_view rest) {
  key_events keys = key_events::unlisted;
  while (!rest.empty()) {
    const std::string_view line = take_line(rest);
    if (!line.empty() && (line[0] == 'I' || line[0] == 'H'))
      break;
    if (const key_events found = parse_key_events(line);
        found != key_events::unlisted)
      keys = found;
  }
  return keys;
}

candidate make_candidate(const input_device& dev, std::string_view phys,
                         std::string_view handler_line) {
  candidate c;
  c.entry.bus = dev.bus;
  c.entry.level = dev.level;
  c.entry.event = dev.event;
  c.entry.type = dev.type;
  c.entry.mouse = dev.mouse;
  c.entry.configured = 0;
  store_path(c.entry.path, path_text(dev.phys));
  c.phys = phys;
  c.nodes = claimed_nodes(handler_line, c.entry);
  return c;
}

// Appends a device with the next station number of its kind.
void append_device(configurator_state& state, const usbinput_entry& entry) {
  usbinput_entry& slot = state.usb_input[state.deviceNum];
  slot = entry;
  switch (entry.type) {
    case k_type_kbd:
      slot.screen = state.kbdNum++;
      ++state.total_kbd;
      break;
    case k_type_mse:
      slot.screen = state.mouseNum++;
      ++state.total_mse;
      break;
    case k_type_bar:
      slot.screen = state.barNum++;
      break;
    case k_type_mag:
      slot.screen = state.magNum++;
      break;
    default:
      slot.screen = state.tchNum++;
      break;
  }
  ++state.deviceNum;
}

// The configurable devices of the listing, in its order. A line beginning
// with "I" that cannot be read still begins a block: the kernel never writes
// one, a device's own name can, and the device of that block is refused
// rather than the whole listing.
std::vector<candidate> read_candidates(configurator_state& state,
                                       std::string_view listing) {
  std::vector<candidate> found;
  std::string block_phys;
  bool unreadable_identity = false;
  init_input_dev(state);
  while (!listing.empty()) {
    const std::string_view line = take_line(listing);
    if (line.empty())
      continue;
    switch (line[0]) {
      case 'I':
        unreadable_identity = !read_identity_line(line, state.input_dev);
        break;
      case 'P':
        block_phys = phys_value(line);
        read_location_line(block_phys, state.input_dev);
        break;
      case 'H':
        state.input_dev.keys = key_events_after(listing);
        get_devtype(state, line);
        if (state.input_dev.type >= k_type_kbd &&
            state.input_dev.type <= k_type_tch) {
          found.push_back(make_candidate(state.input_dev, block_phys, line));
          found.back().unreadable_identity = unreadable_identity;
        }
        init_input_dev(state);
        block_phys.clear();
        unreadable_identity = false;
        break;
      default:
        break;
    }
  }
  return found;
}

// Appends each candidate that is neither refused nor past the table's end
// with the next station number of its kind; every other one gets its line
// in `notes`.
void number_candidates(configurator_state& state,
                       const std::vector<candidate>& found, sysfs_lookup& sysfs,
                       std::string& notes) {
  forgery_check forgery(found);
  forgery.run(sysfs);
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i].unreadable_identity) {
      notes += format_refusal(found[i], "its identity line cannot be read");
    } else if (std::string refusal = forgery.refusal(i); !refusal.empty()) {
      notes += refusal;
    } else if (state.deviceNum == k_max_devices) {
      notes += "Dropped input device Phys=" + escape_phys(found[i].phys) +
               ": the device table holds 64 devices\n";
    } else {
      append_device(state, found[i].entry);
    }
  }
}

}  // namespace

void init_input_dev(configurator_state& state) {
  state.input_dev = input_device{};
}

void discover_devices(configurator_state& state, std::string_view listing,
                      const sysfs_input_view& sysfs, std::string& notes) {
  fixed_sysfs lookup(sysfs);
  discover_devices(state, listing, lookup, notes);
}

void discover_devices(configurator_state& state, std::string_view listing,
                      sysfs_lookup& sysfs, std::string& notes) {
  const std::vector<candidate> found = read_candidates(state, listing);
  number_candidates(state, found, sysfs, notes);
}

listed_devices classify_listing(std::string_view listing,
                                const std::optional<std::string>& overrides,
                                const std::optional<std::string>& blacklist) {
  configurator_state state;
  if (overrides)
    parse_inputtable(*overrides, state.usbtable_head);
  if (blacklist)
    parse_inputtable(*blacklist, state.blacklist_head);
  listed_devices listed;
  sysfs_input_reader sysfs;
  discover_devices(state, listing, sysfs, listed.notes);
  const std::span<const usbinput_entry> found = state.devices();
  listed.devices.assign(found.begin(), found.end());
  return listed;
}

int ConfigFromDevices(configurator_state& state) {
  const std::optional<std::string> listing = read_whole_file(k_devices_path);
  if (!listing) {
    free_inputtables(state);
    return -1;
  }
  std::string notes;
  sysfs_input_reader sysfs;
  discover_devices(state, *listing, sysfs, notes);
  free_inputtables(state);
  pair_mice(state);
  std::fwrite(notes.data(), 1, notes.size(), stderr);
  return 1;
}

}  // namespace station
