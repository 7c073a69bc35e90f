// Reading what status shows: the links as they are, the status line, and
// the kernel's listing classified as a run of stationinput would classify
// it. Nothing is written here.
#include "status_files.h"

#include <ostream>

#include "configurator.h"
#include "report.h"
#include "screens.h"

namespace station::ctl {

// Only names for which read_link_target yields a target enter the map, so a link that does not
// exist shows later as a name absent from the map.
std::map<std::string, std::string> read_links(int station_count) {
  std::map<std::string, std::string> links;
  for (const std::string& name : status_link_names(station_count)) {
    if (auto target = read_link_target(name))
      links.emplace(name, std::move(*target));
  }
  return links;
}

std::optional<configstat_counts> read_configstat(std::ostream& err) {
  const std::optional<std::string> text =
      read_optional_file(k_configstat_path, err);
  if (!text)
    return std::nullopt;
  // Only the first line is parsed. With no newline, find gives npos and substr keeps the whole
  // text.
  return parse_configstat(std::string_view(*text).substr(0, text->find('\n')));
}

std::optional<std::vector<usbinput_entry>> discover_now(
    std::ostream& err, kernel_identities* identities) {
  const std::optional<std::string> listing =
      read_optional_file(k_devices_path, err);
  if (!listing)
    return std::nullopt;
  // The identities come from the same read of the listing as the classified devices, so names and
  // devices cannot come from two different listings.
  if (identities != nullptr)
    *identities = read_kernel_identities(*listing);
  const std::optional<std::string> overrides =
      read_optional_file(k_override_table_path, err);
  const std::optional<std::string> blacklist =
      read_optional_file(k_blacklist_path, err);
  // The override table and the blacklist may each be absent; that absence is passed on to
  // classify_listing as it is.
  listed_devices listed = classify_listing(*listing, overrides, blacklist);
  err << listed.notes;
  return std::move(listed.devices);
}

result<status_files> read_status_files(std::ostream& err) {
  // The lock lives until the function returns, so every read below happens under it.
  const state_lock lock = lock_for_reading();
  result<layout_tables> tables = load_layout_tables(err);
  if (!tables)
    return failure{tables.error()};
  std::map<std::string, std::string> links = read_links(tables->station_count);
  return status_files{std::move(*tables), std::move(links), read_configstat(err),
                      read_seat_export(), read_graphics_cards()};
}

// The result points into `files` (hubs, links, cards, and views of the table, the remembered
// entries and the screens), so `files` must outlive it. kernel and identities stay unset for the
// caller to fill.
status_inputs status_inputs_of(status_files& files) {
  status_inputs in;
  in.station_count = files.tables.station_count;
  in.table = files.tables.table();
  in.hubs = &files.tables.hubs;
  in.links = &files.links;
  in.configstat = files.configstat;
  in.remembered = files.tables.remembered;
  in.seats = files.seats;
  in.screens = files.tables.screens;
  in.cards = &files.cards;
  return in;
}

}  // namespace station::ctl
