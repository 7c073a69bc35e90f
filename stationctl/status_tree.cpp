// The USB tree of status --tree, built from the devices the kernel lists
// now: their Phys paths give controller, hubs and ports; /etc/usbinput
// gives each its station and state; /etc/usbhub marks the hubs.
#include "status_tree.h"

#include <algorithm>

#include "table_rules.h"

namespace station::ctl {
namespace {

// At most nine digits and never empty, so "", "1a" and "0123456789" all fail.
bool is_port_number(std::string_view part) {
  return !part.empty() && part.size() <= 9 &&
         std::all_of(part.begin(), part.end(), is_digit);
}

// Splits on every '.': "1.2" gives {"1", "2"}, while "1.", ".2" and "1..2" leave an empty part and
// give nothing.
std::optional<std::vector<std::string>> split_ports(std::string_view chain) {
  std::vector<std::string> ports;
  for (;;) {
    const std::size_t dot = chain.find('.');
    const std::string_view part = chain.substr(0, dot);
    if (!is_port_number(part))
      return std::nullopt;
    ports.emplace_back(part);
    if (dot == std::string_view::npos)
      return ports;
    chain.remove_prefix(dot + 1);
  }
}

// Ports in number order: 2 before 10.
bool port_before(const tree_port& a, const tree_port& b) {
  // With no '.', rfind's npos plus one wraps to 0 and the whole label is compared.
  const std::string_view x =
      std::string_view(a.label).substr(a.label.rfind('.') + 1);
  const std::string_view y =
      std::string_view(b.label).substr(b.label.rfind('.') + 1);
  return x.size() != y.size() ? x.size() < y.size() : x < y;
}

// Matches on name, not label; the reference lasts until the next push into the same vector, and
// add_device only pushes into the children of the port it then moves to.
tree_port& find_or_add(std::vector<tree_port>& ports, const std::string& label,
                       const std::string& name) {
  for (tree_port& port : ports) {
    if (port.name == name)
      return port;
  }
  ports.push_back({label, name, {}, {}, {}});
  return ports.back();
}

// Walks the controller, then each growing port chain: usb-0000:00:1d.0-1.2/input0 adds or reuses
// the controller, the port usb-0000:00:1d.0-1 labelled 1, then usb-0000:00:1d.0-1.2 labelled 1.2,
// which takes the device with interface input0. A path that does not parse goes to off_usb.
void add_device(status_tree& tree, tree_device device) {
  const std::optional<usb_location> at = parse_usb_location(device.path);
  if (!at) {
    tree.off_usb.push_back(std::move(device));
    return;
  }
  device.interface = at->interface;
  tree_port* port =
      &find_or_add(tree.controllers, at->controller, at->controller);
  std::string chain;
  for (const std::string& number : at->ports) {
    chain += (chain.empty() ? "" : ".") + number;
    port = &find_or_add(port->ports, chain, at->controller + "-" + chain);
  }
  port->devices.push_back(std::move(device));
}

void sort_ports(std::vector<tree_port>& ports) {
  std::sort(ports.begin(), ports.end(), port_before);
  for (tree_port& port : ports)
    sort_ports(port.ports);
}

// A hub line names a port by its whole port path, or by the path and the
// "." that begins its ports (the form assign writes); a controller by its
// name, or with the "-" that begins its ports.
bool names_port(const hub_view& hub, const tree_port& port, bool controller) {
  return hub.path == port.name ||
         hub.path == port.name + (controller ? "-" : ".");
}

bool mark_hub(std::vector<tree_port>& ports, const hub_view& hub,
              bool controllers) {
  for (tree_port& port : ports) {
    if (names_port(hub, port, controllers)) {
      port.hubs.push_back(hub);
      return true;
    }
    // Children are searched with controllers false, since only the top level holds controllers;
    // the first port that matches takes the hub.
    if (mark_hub(port.ports, hub, false))
      return true;
  }
  return false;
}

tree_device device_of(const usbinput_entry& now, const status_inputs& in) {
  const std::span<const usbinput_entry> table = in.table;
  tree_device device;
  device.type = now.type;
  device.path = std::string(path_text(now.path));
  if (in.identities != nullptr) {
    const auto it = in.identities->find(device.path);
    if (it != in.identities->end())
      device.identity = it->second;
  }
  device.node = input_link_target(now);
  // The first table entry judged the same device supplies index, station and state; with none,
  // index stays empty and station stays 0.
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (is_same_device(table[i], now)) {
      device.index = i;
      device.station = table[i].screen;
      device.confirmed = is_confirmed(table[i]);
      break;
    }
  }
  return device;
}

}  // namespace

std::optional<usb_location> parse_usb_location(std::string_view phys) {
  constexpr std::string_view k_usb = "usb-";
  if (!phys.starts_with(k_usb))
    return std::nullopt;
  const std::size_t slash = phys.find('/');
  const std::string_view head = phys.substr(0, slash);
  const std::size_t dash = head.rfind('-');
  // The dash must come after "usb-" and at least one more character, so the controller is never
  // the bare prefix; the last dash before the first '/' is used, so dashes inside the controller
  // name stay in it.
  if (dash == std::string_view::npos || dash < k_usb.size() + 1)
    return std::nullopt;
  std::optional<std::vector<std::string>> ports =
      split_ports(head.substr(dash + 1));
  if (!ports)
    return std::nullopt;
  usb_location at;
  at.controller = std::string(head.substr(0, dash));
  at.ports = std::move(*ports);
  if (slash != std::string_view::npos)
    at.interface = std::string(phys.substr(slash + 1));
  return at;
}

status_tree build_status_tree(const status_inputs& in) {
  status_tree tree;
  // Without a kernel list the tree stays empty with kernel_listed false, which the renderer
  // reports as unreadable.
  if (!in.kernel)
    return tree;
  tree.kernel_listed = true;
  for (const usbinput_entry& now : *in.kernel)
    add_device(tree, device_of(now, in));
  std::sort(
      tree.controllers.begin(), tree.controllers.end(),
      [](const tree_port& a, const tree_port& b) { return a.name < b.name; });
  for (tree_port& controller : tree.controllers)
    sort_ports(controller.ports);

  const status_model model = build_status_model(in);
  // Hubs outside the counted stations are marked first and then each station's, so on a port named
  // by several lines the stations' lines come last.
  std::vector<hub_view> hubs = model.other_hubs;
  for (const station_view& station : model.stations)
    hubs.insert(hubs.end(), station.hubs.begin(), station.hubs.end());
  for (const hub_view& hub : hubs) {
    if (!mark_hub(tree.controllers, hub, true))
      tree.hubs_elsewhere.push_back(hub);
  }
  // Reuses the model's table-only list, built from the same inputs.
  tree.unlisted = model.table_only;
  return tree;
}

}  // namespace station::ctl
