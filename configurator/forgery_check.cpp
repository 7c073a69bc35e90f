// The forged-device check: which nodes a listed device claims, what sysfs
// says of them (/sys/class/input/<node>/device/phys), and the one-line notes
// that name a refused device on standard error.
#include "forgery_check.h"

#include <algorithm>
#include <cstdio>

#include "configurator.h"
#include "unique_dir.h"

namespace station {
namespace {

// The first node of the device that sysfs does not give to its Phys.
const std::string* foreign_node(const candidate& c, sysfs_lookup& sysfs) {
  // The nodes are tried in claimed order, so a refusal names only the first failing node. A node
  // sysfs cannot place counts as foreign, just like one with a different Phys.
  for (const std::string& node : c.nodes) {
    const std::optional<std::string_view> phys = sysfs.phys_of(node);
    if (!phys || *phys != c.phys)
      return &node;
  }
  return nullptr;
}

// This gives false both when the directory cannot be opened and when it holds only . and ..; the
// first other entry ends the read.
bool lists_an_entry(const char* dir_path) {
  const unique_dir dir = open_dir(dir_path);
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

// The link node is appended, and duplicates are then dropped keeping first places. For example, a
// mouse with handlers "mouse0 event3" and mouse 0 gives mouse0, event3. Each candidate thus claims
// at least one node, and check() counts no node twice for one device.
std::vector<std::string> claimed_nodes(std::string_view handler_line,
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

std::string escape_phys(std::string_view phys) {
  std::string out;
  // The Phys is cut to k_path_max bytes before escaping, so the escaped text can be up to four
  // times longer. Backslashes are doubled so that a literal \x in a Phys is not read as an escape.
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

std::string format_refusal(const candidate& c, std::string_view why) {
  return "Refused input device Phys=" + escape_phys(c.phys) + ": " +
         std::string(why) + "\n";
}

// found_ is held by reference, and users_ keys and foreign_ point into its node strings, so the
// vector must outlive the check unchanged.
forgery_check::forgery_check(const std::vector<candidate>& found)
    : found_(found),
      checks_(found.size(), node_check::not_made),
      foreign_(found.size(), nullptr) {}

// taken counts, in listing order, candidates that passed and share no node. A candidate is checked
// while fewer than k_max_devices come before it, and after that only when it names a believed
// node. A check that gives a node its second user unseats an earlier counted candidate, so the
// walk repeats. Each repeat follows a new check, and no candidate is checked twice, so the loop
// ends.
void forgery_check::run(sysfs_lookup& sysfs) {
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

std::string forgery_check::refusal(std::size_t i) const {
  if (checks_[i] == node_check::foreign)
    return format_refusal(found_[i], *foreign_[i] + " does not belong to it");
  if (checks_[i] == node_check::belongs) {
    if (const std::string* node = shared_node(i))
      return format_refusal(found_[i],
                            "another device names " + *node + " too");
  }
  return {};
}

// True when the check makes an earlier believed candidate a copy.
bool forgery_check::check(std::size_t i, sysfs_lookup& sysfs) {
  // The candidate is marked as belonging first, so when sysfs proves empty it is taken as the
  // listing gave it.
  checks_[i] = node_check::belongs;
  // Without sysfs the listing is taken as it stands: no copies either.
  if (!sysfs_listed_)
    return false;
  if (const std::string* node = foreign_node(found_[i], sysfs)) {
    // A missing node means forgery only when sysfs lists something. When it lists nothing, this
    // check and every later one stop here and count no users.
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

bool forgery_check::names_believed_node(const candidate& c) const {
  return std::any_of(c.nodes.begin(), c.nodes.end(),
                     [this](const std::string& n) { return users_.count(n); });
}

// A node of candidate i that another believed candidate names too.
const std::string* forgery_check::shared_node(std::size_t i) const {
  for (const std::string& node : found_[i].nodes) {
    const auto it = users_.find(node);
    if (it != users_.end() && it->second > 1)
      return &node;
  }
  return nullptr;
}

std::optional<std::string_view> fixed_sysfs::phys_of(std::string_view node) {
  const auto it = view_.phys_by_node.find(node);
  // The lookup answers nothing while the view is not present, whatever its map holds.
  if (!view_.present || it == view_.phys_by_node.end())
    return std::nullopt;
  return it->second;
}

std::optional<std::string_view> sysfs_input_reader::phys_of(
    std::string_view node) {
  auto it = read_.find(node);
  // Failures are cached too, so each file is read at most once. One trailing newline is dropped.
  // The returned view points into the map entry and stays valid as long as the reader does.
  if (it == read_.end()) {
    const std::string path = std::string(k_sysfs_input_dir) + "/" +
                             std::string(node) + "/device/phys";
    std::optional<std::string> phys = read_whole_file(path.c_str());
    if (phys && !phys->empty() && phys->back() == '\n')
      phys->pop_back();
    // Any readable phys file proves sysfs present, so present() then needs no directory listing.
    if (phys)
      present_ = true;
    it = read_.emplace(node, std::move(phys)).first;
  }
  if (!it->second)
    return std::nullopt;
  return *it->second;
}

bool sysfs_input_reader::present() {
  // The directory is listed at most once per reader.
  if (!present_)
    present_ = lists_an_entry(k_sysfs_input_dir);
  return *present_;
}

}  // namespace station
