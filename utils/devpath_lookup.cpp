// The station of a USB input device, asked by its place in the kernel's
// device tree or by its USB port path, answered from /etc/usbhub and
// /etc/usbinput alone. Nothing is written and no state is kept.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "stationutils.h"

namespace station {
namespace {

constexpr char k_no_usb_path_message[] =
    "Invalid Devpath/Can't get usb path.\n";

// The component right before the first one naming a USB bus ("usb2"): the
// host controller's PCI address. The first component is never taken for a
// bus itself. Nothing when no later component names a bus.
std::optional<std::string_view> find_controller_address(std::string_view text) {
  std::optional<std::string_view> previous;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('/'), text.size());
    const std::string_view component = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (component.empty())
      continue;
    if (previous && component.find("usb") != std::string_view::npos)
      return previous;
    previous = component;
  }
  return std::nullopt;
}

devpath_conversion refuse(std::string error, station_miss miss) {
  return devpath_conversion{std::nullopt, std::move(error), miss};
}

hub_answer miss(std::string why, station_miss what) {
  return {std::nullopt, std::move(why), what};
}

int print_answer(const hub_answer& answer) {
  if (!answer.station) {
    std::fputs(answer.why.c_str(), stderr);
    return -1;
  }
  return *answer.station;
}

}  // namespace

hub_answer answer_by_hub(std::string_view port_path,
                         std::span<const usbinput_entry> table,
                         const usbhub_list& hubs_in_force) {
  const std::string_view p = text_before_nul(port_path);
  const std::string path(p);
  const auto dots =
      static_cast<std::int64_t>(std::count(p.begin(), p.end(), '.'));
  if (dots == 0 || p.front() != 'u')
    return miss("Invalid path: " + path + "\n", station_miss::not_a_port_path);
  const usbhub_entry* hub = find_hub_above(hubs_in_force, path.c_str(), dots);
  if (hub == nullptr)
    return miss("No usb-hub found for this device.\n",
                station_miss::no_hub_above);
  // The device's neighbours share its port path but for its own port
  // number and the dot before it.
  const int n = static_cast<int>(std::min<std::size_t>(
      p.size() - std::min<std::size_t>(p.size(), 2), INT_MAX));
  if (has_unconfirmed_keyboard_near(table, path.c_str(), n, dots))
    return miss("Unconfigured keyboard found near this device.\n",
                station_miss::unconfirmed_keyboard_near);
  return {hub->screen, {}, station_miss::none};
}

devpath_conversion convert_devpath(std::string_view devpath) {
  const std::string_view text = text_before_nul(devpath);
  const std::size_t pci = text.find("pci");
  const std::size_t slash =
      pci == std::string_view::npos ? pci : text.find('/', pci);
  if (text.find('-') == std::string_view::npos ||
      slash == std::string_view::npos)
    return refuse("Invalid Devpath:" + std::string(text) + ".\n",
                  station_miss::not_a_devpath);
  // The port chain runs from the last '-' to the ':' of the interface, and
  // nothing after it is looked at.
  const std::size_t dash = text.rfind('-');
  const std::size_t chain_end = std::min(text.find(':', dash), text.size());
  const std::string_view port_chain = text.substr(dash, chain_end - dash);
  const std::string_view examined =
      chain_end > slash ? text.substr(slash, chain_end - slash) : "";
  const std::optional<std::string_view> address =
      find_controller_address(examined);
  // A controller address longer than a path can hold is no address.
  if (!address || address->size() > k_path_max)
    return refuse(k_no_usb_path_message, station_miss::not_on_usb);
  return devpath_conversion{
      "usb-" + std::string(*address) + std::string(port_chain),
      {},
      station_miss::none};
}

hub_answer answer_devpath_station(std::string_view devpath) {
  devpath_conversion conversion = convert_devpath(devpath);
  if (!conversion.port_path)
    return miss(std::move(conversion.error), conversion.miss);
  return answer_port_path_station(*conversion.port_path);
}

// Intended: the files are read before the port path is looked at, so a
// missing /etc/usbinput is what a caller hears about first.
hub_answer answer_port_path_station(std::string_view port_path) {
  device_table table;
  const int count = load_from_usbinput(table);
  if (count < 0)
    return miss("No /etc/usbinput found\n", station_miss::no_device_table);
  const std::span<const usbinput_entry> devices(
      table.data(), static_cast<std::size_t>(std::min(count, k_max_devices)));
  usbhub_list list;
  if (load_from_usbhub(list) != 0 || list.empty())
    return miss("No /etc/usbhub found\n", station_miss::no_hub_table);
  sync_usbhub(list, devices);
  if (list.empty())
    return miss("No usbhub Entry\n", station_miss::no_hub_in_force);
  return answer_by_hub(port_path, devices, list);
}

int get_screenNum_from_Devpath(std::string_view devpath) {
  return print_answer(answer_devpath_station(devpath));
}

int get_screenNum_from_usbhub(std::string_view port_path) {
  return print_answer(answer_port_path_station(port_path));
}

}  // namespace station
