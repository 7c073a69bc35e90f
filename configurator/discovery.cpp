// Reads the kernel's listing of input devices (/proc/bus/input/devices) into
// the device table: one device per block, complete at its handler line, each
// kind numbered in the kernel's order; then every mouse follows a keyboard of
// its own USB device.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "configurator.h"

namespace station {
namespace {

// Where the value of a "P: Phys=" line begins.
constexpr std::size_t k_phys_column = 8;

// A configurable device of the listing before it is numbered.
struct candidate {
  usbinput_entry entry;
  std::string phys;                  // the Phys value as the listing gave it
  std::vector<std::string> nodes;    // the handler nodes its entry relies on
  bool unreadable_identity = false;  // its block began with a bad "I" line
};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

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

// The Phys value of a location line, without its line end.
std::string_view phys_value(std::string_view line) {
  if (line.size() <= k_phys_column)
    return {};
  std::string_view value = line.substr(k_phys_column);
  if (!value.empty() && value.back() == '\n')
    value.remove_suffix(1);
  return value;
}

// Stores the Phys value; `level` and `interface` come from what is stored
// (at most 63 characters, up to a NUL byte), so they always describe `phys`.
// Intended: the level grows from one location line to the next of a block;
// only the identity line resets it.
void read_location_line(std::string_view value, input_device& dev) {
  const std::string_view stored =
      value.substr(0, value.find('\0')).substr(0, k_path_max);
  store_path(dev.phys, stored);
  for (std::size_t i = 1; i < stored.size(); ++i) {
    if (stored[i] == '.')
      ++dev.level;
  }
  dev.interface =
      !stored.empty() && is_digit(stored.back()) ? stored.back() - '0' : 0;
}

// The handler nodes a device names, and the one its link would point at
// (the mouse node of a mouse, the event node of any other kind), each once.
std::vector<std::string> nodes_of(std::string_view handler_line,
                                  const usbinput_entry& entry) {
  std::vector<std::string> nodes = scan_handlers(handler_line).nodes;
  nodes.push_back(entry.type == k_type_mse
                      ? "mouse" + std::to_string(entry.mouse)
                      : "event" + std::to_string(entry.event));
  std::vector<std::string> unique;
  for (std::string& node : nodes) {
    if (std::find(unique.begin(), unique.end(), node) == unique.end())
      unique.push_back(std::move(node));
  }
  return unique;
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
  c.nodes = nodes_of(handler_line, c.entry);
  return c;
}

// The Phys of a device for a message: at most 63 bytes, every byte outside
// printable ASCII written as \xHH, so that a note stays one line.
std::string escape_phys(std::string_view phys) {
  std::string out;
  for (char c : phys.substr(0, k_path_max)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte > 0x7e) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string note_for(const candidate& c, std::string_view why) {
  return "Refused input device Phys=" + escape_phys(c.phys) + ": " +
         std::string(why) + "\n";
}

// The first node of the device that sysfs does not give to its Phys.
const std::string* foreign_node(const candidate& c,
                                const sysfs_input_view& sysfs) {
  for (const std::string& node : c.nodes) {
    const auto it = sysfs.phys_by_node.find(node);
    if (it == sysfs.phys_by_node.end() || it->second != c.phys)
      return &node;
  }
  return nullptr;
}

// A device's name and serial reach the listing as the device gives them, so
// a device can print whole blocks of its own. A block is believed only when
// sysfs gives each of its nodes to its Phys, and when no other believed
// block names one of them (a copy cannot be told from the original). Returns
// one refusal note per candidate, empty for those taken.
std::vector<std::string> refuse_forged(const std::vector<candidate>& found,
                                       const sysfs_input_view& sysfs) {
  std::vector<std::string> refusals(found.size());
  if (!sysfs.present)
    return refusals;
  std::map<std::string_view, int> users;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (const std::string* node = foreign_node(found[i], sysfs)) {
      refusals[i] = note_for(found[i], *node + " does not belong to it");
      continue;
    }
    for (const std::string& node : found[i].nodes)
      ++users[node];
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!refusals[i].empty())
      continue;
    for (const std::string& node : found[i].nodes) {
      if (users[node] > 1) {
        refusals[i] =
            note_for(found[i], "another device names " + node + " too");
        break;
      }
    }
  }
  return refusals;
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

// The first keyboard of the mouse's own USB device that holds another
// station: the paths agree up to and including the keyboard path's first
// "/" (the whole path and its end when it has none).
const usbinput_entry* find_own_keyboard(std::span<const usbinput_entry> table,
                                        const usbinput_entry& mouse) {
  for (const usbinput_entry& kbd : table) {
    if (kbd.type != k_type_kbd || kbd.screen == mouse.screen)
      continue;
    const std::string_view kbd_path = path_text(kbd.path);
    const std::size_t slash = kbd_path.find('/');
    const std::size_t p =
        slash == std::string_view::npos ? kbd_path.size() : slash;
    if (paths_agree(mouse.path, kbd.path, static_cast<int>(p + 1)))
      return &kbd;
  }
  return nullptr;
}

bool is_node_name(std::string_view name) {
  if (!name.starts_with("event") && !name.starts_with("mouse"))
    return false;
  const std::string_view number = name.substr(5);
  return !number.empty() && std::all_of(number.begin(), number.end(), is_digit);
}

}  // namespace

void init_input_dev(configurator_state& state) {
  state.input_dev = input_device{};
}

// A line beginning with "I" that cannot be read still begins a block: the
// kernel never writes one, a device's own name can, and the device of that
// block is refused rather than the whole listing.
void discover_devices(configurator_state& state, std::string_view listing,
                      const sysfs_input_view& sysfs, std::string& notes) {
  std::vector<candidate> found;
  std::string block_phys;
  bool unreadable_identity = false;
  init_input_dev(state);
  std::size_t pos = 0;
  while (pos < listing.size()) {
    const std::size_t newline = listing.find('\n', pos);
    const std::size_t end =
        newline == std::string_view::npos ? listing.size() : newline + 1;
    const std::string_view line = listing.substr(pos, end - pos);
    pos = end;
    switch (line[0]) {
      case 'I':
        unreadable_identity = !read_identity_line(line, state.input_dev);
        break;
      case 'P':
        block_phys = phys_value(line);
        read_location_line(block_phys, state.input_dev);
        break;
      case 'H':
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

  const std::vector<std::string> refusals = refuse_forged(found, sysfs);
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i].unreadable_identity) {
      notes += note_for(found[i], "its identity line cannot be read");
    } else if (!refusals[i].empty()) {
      notes += refusals[i];
    } else if (state.deviceNum == k_max_devices) {
      notes += "Dropped input device Phys=" + escape_phys(found[i].phys) +
               ": the device table holds 64 devices\n";
    } else {
      append_device(state, found[i].entry);
    }
  }
}

void pair_mice(configurator_state& state) {
  const std::span<usbinput_entry> table = state.devices();
  for (usbinput_entry& mouse : table) {
    if (mouse.type != k_type_mse)
      continue;
    const usbinput_entry* kbd = find_own_keyboard(table, mouse);
    if (kbd == nullptr)
      continue;
    const std::int32_t station = kbd->screen;
    for (usbinput_entry& other : table) {
      if (&other != &mouse && other.type == k_type_mse &&
          other.screen == station) {
        other.screen = mouse.screen;
        break;
      }
    }
    mouse.screen = station;
  }
}

sysfs_input_view read_sysfs_input() {
  sysfs_input_view view;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(k_sysfs_input_dir),
                                                ::closedir);
  if (!dir)
    return view;
  while (const dirent* ent = ::readdir(dir.get())) {
    const std::string_view name = ent->d_name;
    if (name == "." || name == "..")
      continue;
    view.present = true;
    if (!is_node_name(name))
      continue;
    const std::string phys_path = std::string(k_sysfs_input_dir) + "/" +
                                  std::string(name) + "/device/phys";
    std::optional<std::string> phys = read_whole_file(phys_path.c_str());
    if (!phys)
      continue;
    if (!phys->empty() && phys->back() == '\n')
      phys->pop_back();
    view.phys_by_node.emplace(name, std::move(*phys));
  }
  return view;
}

int ConfigFromDevices(configurator_state& state) {
  const std::optional<std::string> listing = read_whole_file(k_devices_path);
  if (!listing) {
    free_inputtables(state);
    return -1;
  }
  std::string notes;
  discover_devices(state, *listing, read_sysfs_input(), notes);
  free_inputtables(state);
  pair_mice(state);
  std::fwrite(notes.data(), 1, notes.size(), stderr);
  return 1;
}

}  // namespace station
