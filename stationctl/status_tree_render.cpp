// The text of status --tree: ports drawn with ASCII branches, the device
// columns aligned, and on a terminal each station's lines in a colour of
// its own (escape codes are added after the columns are aligned).
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "station_text.h"
#include "status_tree.h"
#include "table_rules.h"

namespace station::ctl {
namespace {

// One line: the branch and label, the aligned cells of a device, and the
// station whose colour it takes.
struct tree_line {
  // Branch and label; its width counts toward the first column only when the line has cells.
  std::string lead;
  std::vector<std::string> cells;
  // Empty for lines left uncoloured: devices outside the table and ports that no hub line names.
  std::optional<int> station;
};

// Green, blue, magenta, cyan, yellow, red, then their bright forms.
constexpr const char* k_palette[] = {"32", "34", "35", "36", "33", "31",
                                     "92", "94", "95", "96", "93", "91"};

// Five cells for a device in the table (kind, #index, node, station, state), five with dashes and
// "not in /etc/usbinput" for one that is not, and two more, the identity's vendor_product and
// name, when the kernel identity is known.
std::vector<std::string> device_cells(const tree_device& d) {
  const std::string kind(input_link_kind(d.type));
  std::vector<std::string> cells =
      d.index ? std::vector<std::string>{kind, "#" + std::to_string(*d.index),
                                         d.node,
                                         "station " +
                                             std::to_string(d.station),
                                         std::string(confirmation_name(
                                             d.confirmed))}
              : std::vector<std::string>{kind, "-", d.node, "-",
                                         "not in /etc/usbinput"};
  if (d.identity)
    cells.insert(cells.end(), {d.identity->vendor_product, d.identity->name});
  return cells;
}

// Only devices found in the table take a station's colour.
tree_line device_line(std::string lead, const tree_device& d) {
  return {std::move(lead), device_cells(d),
          d.index ? std::optional<int>(d.station) : std::nullopt};
}

// "of station 0", and more stations where several lines name the hub.
std::string hub_marks(const tree_port& port) {
  std::string text;
  for (const hub_view& hub : port.hubs) {
    text += (text.empty() ? " of station " : ", of station ") +
            std::to_string(hub.station) +
            (hub.in_force ? "" : " (not in force: no confirmed keyboard)");
  }
  return text;
}

std::optional<int> marked_station(const tree_port& port) {
  if (port.hubs.empty())
    return std::nullopt;
  // The last line naming the port decides the hub line's colour.
  return port.hubs.back().station;
}

// Declared ahead because it and add_children call each other.
void add_port_lines(const tree_port& port, const std::string& lead,
                    const std::string& indent, std::vector<tree_line>& lines);

// The port's devices and ports, one branch each.
void add_children(const tree_port& port, const std::string& indent,
                  std::vector<tree_line>& lines) {
  // Devices come before ports; the last child gets "`-- " with blanks carried below it, the others
  // "|-- " with a "|" carried down. With two devices and one port, count is 3 and i = 2 draws
  // port.ports[0] as the last branch.
  const std::size_t count = port.devices.size() + port.ports.size();
  for (std::size_t i = 0; i < count; ++i) {
    const bool last = i + 1 == count;
    const std::string lead = indent + (last ? "`-- " : "|-- ");
    const std::string below = indent + (last ? "    " : "|   ");
    if (i < port.devices.size()) {
      const tree_device& d = port.devices[i];
      lines.push_back(device_line(lead + "/" + d.interface, d));
    } else {
      add_port_lines(port.ports[i - port.devices.size()], lead, below, lines);
    }
  }
}

// A port with one device and nothing below shows the device on its own
// line, named as its Phys ends: "1.2/input0".
void add_port_lines(const tree_port& port, const std::string& lead,
                    const std::string& indent, std::vector<tree_line>& lines) {
  // A port that a hub line names never collapses, so its hub mark stays shown.
  if (port.devices.size() == 1 && port.ports.empty() && port.hubs.empty()) {
    const tree_device& d = port.devices.front();
    const std::string tail = d.interface.empty() ? "" : "/" + d.interface;
    lines.push_back(device_line(lead + port.label + tail, d));
    return;
  }
  // A controller is named by itself; a port with ports below is a hub.
  const bool controller = port.label == port.name;
  std::string text = lead + port.label;
  if ((!controller && !port.ports.empty()) || !port.hubs.empty())
    text += "  hub" + hub_marks(port);
  lines.push_back({text, {}, marked_station(port)});
  add_children(port, indent, lines);
}

// Device lines get their cells aligned; other lines stand as they are.
// Labels and cells hold outside text (Phys strings), shown escaped.
std::vector<std::string> align_lines(const std::vector<tree_line>& raw_lines) {
  std::vector<tree_line> lines;
  for (const tree_line& raw : raw_lines) {
    tree_line& shown = lines.emplace_back();
    // Escaping comes first, so widths measure the text as shown.
    shown.lead = escape_for_terminal(raw.lead);
    for (const std::string& cell : raw.cells)
      shown.cells.push_back(escape_for_terminal(cell));
  }
  std::vector<std::size_t> widths;
  for (const tree_line& line : lines) {
    if (line.cells.empty())
      continue;
    // widths[0] is the lead column and widths[c + 1] is cell c; lines without cells take no part.
    widths.resize(std::max(widths.size(), line.cells.size() + 1));
    widths[0] = std::max(widths[0], line.lead.size());
    for (std::size_t c = 0; c < line.cells.size(); ++c)
      widths[c + 1] = std::max(widths[c + 1], line.cells[c].size());
  }
  std::vector<std::string> texts;
  for (const tree_line& line : lines) {
    std::string text = line.lead;
    for (std::size_t c = 0; c < line.cells.size(); ++c) {
      // Pads the previous column to its width plus two: a lead of 14 in a column of 20 gets 8
      // spaces before the first cell.
      text += std::string(
          widths[c] - (c == 0 ? line.lead.size() : line.cells[c - 1].size()) +
              2,
          ' ');
      text += line.cells[c];
    }
    // Trims trailing blanks, which an empty last cell would leave.
    text.erase(text.find_last_not_of(' ') + 1);
    texts.push_back(std::move(text));
  }
  return texts;
}

std::string paint(const std::vector<tree_line>& lines, colour_choice colour) {
  const std::vector<std::string> texts = align_lines(lines);
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::optional<int> station = lines[i].station;
    // Negative stations stay uncoloured; texts and lines match one to one because align_lines
    // keeps every line.
    if (colour == colour_choice::plain || !station || *station < 0) {
      out += texts[i] + "\n";
      continue;
    }
    const std::size_t n = static_cast<std::size_t>(*station);
    // Colours cycle through the twelve palette entries, so station 12 shares station 0's colour;
    // the codes come after alignment and never count toward widths, and each line resets before
    // its newline.
    out += "\033[" + std::string(k_palette[n % std::size(k_palette)]) + "m" +
           texts[i] + "\033[0m\n";
  }
  return out;
}

std::string extras_text(const status_tree& tree, colour_choice colour) {
  std::string text;
  // Each section is painted on its own, so its columns align among its own lines only, and it
  // begins with a blank line.
  if (!tree.off_usb.empty()) {
    std::vector<tree_line> lines;
    for (const tree_device& d : tree.off_usb)
      lines.push_back(device_line(d.path, d));
    text += "\nNOT ON USB\n" + paint(lines, colour);
  }
  if (!tree.hubs_elsewhere.empty()) {
    std::vector<tree_line> lines;
    for (const hub_view& hub : tree.hubs_elsewhere)
      lines.push_back({hub.path,
                       {"station " + std::to_string(hub.station),
                        hub.in_force ? "in force" : "not in force"},
                       hub.station});
    text +=
        "\nHUBS OF /etc/usbhub ABOVE NO LISTED DEVICE\n" + paint(lines, colour);
  }
  if (!tree.unlisted.empty()) {
    std::vector<tree_line> lines;
    for (const device_view& d : tree.unlisted)
      lines.push_back(
          {d.path,
           {std::string(input_link_kind(d.type)), "#" + std::to_string(d.index),
            d.node, "station " + std::to_string(d.station),
            std::string(confirmation_name(d.confirmed))},
           d.station});
    text += "\nIN /etc/usbinput, NO LONGER LISTED BY THE KERNEL\n" +
            paint(lines, colour);
  }
  return text;
}

}  // namespace

colour_choice choose_colour(bool is_terminal, const char* no_color,
                            const char* term) {
  const bool refused = no_color != nullptr && no_color[0] != '\0';
  const bool dumb = term != nullptr && std::string_view(term) == "dumb";
  return is_terminal && !refused && !dumb ? colour_choice::per_station
                                          : colour_choice::plain;
}

colour_choice colour_for_stream(const std::ostream& out) {
  // Compared by address, so only std::cout itself can get colour; isatty is asked about descriptor
  // 1, where cout writes.
  if (&out != &std::cout)
    return colour_choice::plain;
  return choose_colour(::isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR"),
                       std::getenv("TERM"));
}

std::string render_status_tree(const status_tree& tree, colour_choice colour) {
  // Nothing else is drawn, not even the extra sections.
  if (!tree.kernel_listed)
    return "(unreadable: /proc/bus/input/devices)\n";
  std::vector<tree_line> lines;
  for (const tree_port& controller : tree.controllers)
    add_port_lines(controller, "", "", lines);
  // With no USB device the extra sections still follow, since devices off USB are listed there.
  std::string text =
      lines.empty() ? "(no USB input device listed)\n" : paint(lines, colour);
  return text + extras_text(tree, colour);
}

}  // namespace station::ctl
