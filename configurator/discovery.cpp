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

// Answers from a view made beforehand, as tests and fuzzers give it.
class fixed_sysfs final : public sysfs_lookup {
 public:
  explicit fixed_sysfs(const sysfs_input_view& view) : view_(view) {}
  std::optional<std::string_view> phys_of(std::string_view node) override {
    const auto it = view_.phys_by_node.find(node);
    if (!view_.present || it == view_.phys_by_node.end())
      return std::nullopt;
    return it->second;
  }
  bool present() override { return view_.present; }

 private:
  const sysfs_input_view& view_;
};

// The first node of the device that sysfs does not give to its Phys.
const std::string* foreign_node(const candidate& c, sysfs_lookup& sysfs) {
  for (const std::string& node : c.nodes) {
    const std::optional<std::string_view> phys = sysfs.phys_of(node);
    if (!phys || *phys != c.phys)
      return &node;
  }
  return nullptr;
}

// What the node check found of one candidate.
enum class node_check { not_made, belongs, foreign };

// The forged-device check of every candidate that could be taken.
class forgery_check {
 public:
  explicit forgery_check(const std::vector<candidate>& found)
      : found_(found),
        checks_(found.size(), node_check::not_made),
        foreign_(found.size(), nullptr) {}

  // Checks candidates in order until 64 are taken; past that only those
  // that name a node of a believed candidate, since they may make it a
  // copy. A copy found late frees places, so the walk is repeated until
  // nothing new turns up.
  void run(sysfs_lookup& sysfs) {
    bool knocked_out = true;
    while (knocked_out) {
      knocked_out = false;
      int taken = 0;
      for (std::size_t i = 0; i < found_.size(); ++i) {
        if (checks_[i] == node_check::not_made &&
            (taken < k_max_devices || names_believed_node(found_[i])))
          knocked_out |= check(i, sysfs);
        if (checks_[i] == node_check::belongs && !shared_node(i))
          ++taken;
      }
    }
  }

  // The refusal note of candidate i; empty when it may be taken.
  std::string refusal(std::size_t i) const {
    if (checks_[i] == node_check::foreign)
      return note_for(found_[i], *foreign_[i] + " does not belong to it");
    if (checks_[i] == node_check::belongs) {
      if (const std::string* node = shared_node(i))
        return note_for(found_[i], "another device names " + *node + " too");
    }
    return {};
  }

 private:
  // True when the check makes an earlier believed candidate a copy.
  bool check(std::size_t i, sysfs_lookup& sysfs) {
    checks_[i] = node_check::belongs;
    // Without sysfs the listing is taken as it stands: no copies either.
    if (!sysfs_listed_)
      return false;
    if (const std::string* node = foreign_node(found_[i], sysfs)) {
      if (!sysfs.present()) {
        sysfs_listed_ = false;
        return false;
      }
      checks_[i] = node_check::foreign;
      foreign_[i] = node;
      return false;
    }
    bool knocked_out = false;
    for (const std::string& n : found_[i].nodes)
      knocked_out |= ++users_[n] == 2;
    return knocked_out;
  }

  bool names_believed_node(const candidate& c) const {
    return std::any_of(
        c.nodes.begin(), c.nodes.end(),
        [this](const std::string& n) { return users_.count(n); });
  }

  // A node of candidate i that another believed candidate names too.
  const std::string* shared_node(std::size_t i) const {
    for (const std::string& node : found_[i].nodes) {
      const auto it = users_.find(node);
      if (it != users_.end() && it->second > 1)
        return &node;
    }
    return nullptr;
  }

  const std::vector<candidate>& found_;
  std::vector<node_check> checks_;
  std::vector<const std::string*> foreign_;
  std::map<std::string_view, int> users_;
  bool sysfs_listed_ = true;  // until a node is missing and sysfs is empty
};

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

bool lists_an_entry(const char* dir_path) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(dir_path),
                                                ::closedir);
  if (!dir)
    return false;
  while (const dirent* ent = ::readdir(dir.get())) {
    const std::string_view name = ent->d_name;
    if (name != "." && name != "..")
      return true;
  }
  return false;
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

// A line beginning with "I" that cannot be read still begins a block: the
// kernel never writes one, a device's own name can, and the device of that
// block is refused rather than the whole listing.
void discover_devices(configurator_state& state, std::string_view listing,
                      sysfs_lookup& sysfs, std::string& notes) {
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

  forgery_check forgery(found);
  forgery.run(sysfs);
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i].unreadable_identity) {
      notes += note_for(found[i], "its identity line cannot be read");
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

std::optional<std::string_view> sysfs_input_reader::phys_of(
    std::string_view node) {
  auto it = read_.find(node);
  if (it == read_.end()) {
    const std::string path = std::string(k_sysfs_input_dir) + "/" +
                             std::string(node) + "/device/phys";
    std::optional<std::string> phys = read_whole_file(path.c_str());
    if (phys && !phys->empty() && phys->back() == '\n')
      phys->pop_back();
    if (phys)
      present_ = true;
    it = read_.emplace(node, std::move(phys)).first;
  }
  if (!it->second)
    return std::nullopt;
  return *it->second;
}

bool sysfs_input_reader::present() {
  if (!present_)
    present_ = lists_an_entry(k_sysfs_input_dir);
  return *present_;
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
