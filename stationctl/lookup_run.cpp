// stationctl lookup: the station a device's hub gives it, as udev's rule
// asks (station_id gives udev the same answer). A person may name the
// device as they have it (a node or link under /dev/input, a folder of
// sysfs); why a device gets no station is said in stationctl's words.
#include <ostream>

#include "commands.h"
#include "device_names.h"
#include "report.h"
#include "seats.h"
#include "udev_lookup.h"

namespace station::ctl {
namespace {

// Why `devpath` gets no station, for a person.
std::string describe_miss(station_miss miss, const std::string& devpath) {
  switch (miss) {
    case station_miss::not_a_devpath:
      return "DEVPATH \"" + devpath + "\" is no kernel device path; " +
             k_devpath_forms;
    case station_miss::not_on_usb:
      return devpath +
             " is on no USB bus: only a USB device hangs from a "
             "station's hub";
    case station_miss::no_device_table:
      return std::string("cannot read ") + k_usbinput_path +
             " (stationinput writes it on its first run)";
    case station_miss::no_hub_table:
      return std::string("no station has a hub yet: ") + k_usbhub_path +
             " is missing or empty (assign and identify record the hub of "
             "a station's keyboard)";
    case station_miss::no_hub_in_force:
      return std::string("no hub of ") + k_usbhub_path +
             " is in force: none of their stations has a confirmed keyboard";
    case station_miss::not_a_port_path:
      return "the port path of " + devpath + " names no USB port";
    case station_miss::no_hub_above:
      return "no station's hub is above " + devpath;
    case station_miss::unconfirmed_keyboard_near:
      return "an unconfirmed keyboard is plugged in beside " + devpath +
             ": the hub gives no station until it is confirmed or unplugged";
    case station_miss::none:
      break;
  }
  return devpath + " gets no station";
}

// The kernel device path a DEVPATH argument names: itself, or what a name
// of this machine leads to.
result<std::string> find_devpath(const std::string& arg) {
  if (!is_machine_name(arg) || arg.starts_with("/sys/devices/"))
    return arg;
  const result<placed_name> placed = place_device_name("DEVPATH", arg);
  if (!placed)
    return failure{placed.error()};
  if (placed->devpath.empty()) {
    const std::string node = placed->node.substr(placed->node.rfind('/') + 1);
    return failure{"DEVPATH \"" + arg + "\"" +
                   (placed->node == arg ? "" : " leads to " + placed->node) +
                   ": /sys/class/input lists no " + node};
  }
  return placed->devpath;
}

}  // namespace

int run_lookup(const cli_request& request, std::ostream& out,
               std::ostream& err) {
  const result<std::string> devpath = find_devpath(request.devpath);
  if (!devpath)
    return fail_with(err, devpath.error());
  if (request.lookup == lookup_format::seat) {
    cli_request placed = request;
    placed.devpath = *devpath;
    return run_seat_lookup(placed, out);
  }
  const hub_answer answer = answer_devpath_station_locked(*devpath);
  if (!answer.station)
    return fail_with(err, describe_miss(answer.miss, *devpath));
  if (*answer.station < 0)
    return fail_with(err, std::string(k_usbhub_path) + " gives station " +
                              std::to_string(*answer.station) + " for " +
                              *devpath);
  if (request.lookup == lookup_format::udev)
    out << "STATION=";
  out << *answer.station << "\n";
  return k_exit_ok;
}

}  // namespace station::ctl
