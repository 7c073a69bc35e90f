// Screens are stations: stationctl assign and unassign of a graphics device
// (a DRM card, or a USB display adapter's), kept in
// /etc/stationinput/screens by its place under /sys, so that the seats
// give each station its own graphics device without loginctl attach.
#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <string_view>

#include "cli.h"
#include "result.h"
#include "stationutils.h"

namespace station::ctl {

// True when a DEVICE argument names a graphics device rather than an input
// device: a name under /dev/dri or /dev/fb, /sys/class/drm or
// /sys/class/graphics, or a /sys/devices path of a card or framebuffer.
bool names_graphics_device(std::string_view arg);

// A graphics device as a DEVICE argument names it: its place (the device
// its card hangs from, without /sys) and the name of its card or
// framebuffer ("card1"), as sysfs lists it now.
struct graphics_device {
  std::string place;
  std::string name;
};
// The device the argument names, following its links (by-path names
// included): /dev/dri/cardN, /dev/fbN, /sys/class/drm/cardN,
// /sys/class/graphics/fbN, a /sys/devices path of either, or the /sys path
// of the device a card hangs from; or why none, naming the argument.
result<graphics_device> resolve_graphics_device(std::string_view arg);

// The card (or framebuffer) name of the graphics device at a place, as
// sysfs lists it now; empty when none is there.
std::string card_at(std::string_view place);
// Every place of a graphics device sysfs lists now, with its card (its
// framebuffer where it has no card).
std::map<std::string, std::string, std::less<>> read_graphics_cards();

// Replaces /etc/stationinput/screens with the screens (its directory made
// when missing), or removes it when there are none; or why not, ending
// "nothing changed".
result<void> write_screens(const screen_list& screens);

// stationctl assign DEVICE STATION, for a graphics device: the exit status.
int run_screen_assign(const cli_request& request, std::ostream& out,
                      std::ostream& err);
// stationctl unassign DEVICE, for a graphics device: the exit status.
int run_screen_unassign(const cli_request& request, std::ostream& out,
                        std::ostream& err);

}  // namespace station::ctl
