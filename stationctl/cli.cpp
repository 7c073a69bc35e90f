// The command line of stationctl: one subcommand and its arguments. A usage
// error ends with status 2, before any file is read.
#include "cli.h"

#include <CLI/CLI.hpp>
#include <optional>
#include <ostream>
#include <string_view>

#include "check.h"
#include "commands.h"
#include "identify.h"
#include "layout_export.h"
#include "plan.h"
#include "seats.h"
#include "station_version.h"

namespace station::ctl {
namespace {

constexpr char k_description[] =
    "Shows and changes which input device serves which station.";

// A first argument that names no subcommand, named as such; nothing for
// other usage errors, which CLI11 words.
std::optional<std::string> find_unknown_subcommand(CLI::App& app, int argc,
                                                   const char* const* argv) {
  if (argc < 2 || argv[1][0] == '-')
    return std::nullopt;
  const std::string name = argv[1];
  std::string known;
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->get_name() == name)
      return std::nullopt;
    known += (known.empty() ? "" : ", ") + sub->get_name();
  }
  return "stationctl: unknown subcommand \"" + name + "\" (one of " + known +
         ")\nRun with --help for more information.\n";
}

void add_link_flags(CLI::App& sub, bool& no_links, bool& no_signal) {
  sub.add_flag("--no-links", no_links,
               "leave the links under /etc/X11/Xinput as they are");
  sub.add_flag("--no-signal", no_signal,
               "do not tell the display server (xsignal) the links changed");
}

}  // namespace

parsed_command_line parse_command_line(int argc, const char* const* argv,
                                       std::ostream& out, std::ostream& err) {
  cli_request request;
  bool json = false, tree = false, udev = false, seat = false;
  bool no_links = false;
  bool no_signal = false;
  bool all_kinds = false;
  bool boot = false, runtime = false;
  std::string kind = "keyboard";
  CLI::App app{k_description, "stationctl"};
  app.require_subcommand(1);
  app.set_version_flag("--version",
                       std::string("stationctl ") + STATION_VERSION);

  CLI::App* status = app.add_subcommand(
      "status", "show every station's devices, links and hubs");
  CLI::Option* json_flag =
      status->add_flag("--json", json, "write a JSON document for scripts");
  status
      ->add_flag("--tree", tree,
                 "show the devices on the USB tree the kernel lists")
      ->excludes(json_flag);

  CLI::App* check = app.add_subcommand(
      "check", "report every problem of the layout; status 0 when none");
  CLI::Option* check_json =
      check->add_flag("--json", json, "write a JSON document for scripts");
  check
      ->add_flag("--journal", request.journal,
                 "give each line its journal priority; status 0 unless the "
                 "stations cannot be used")
      ->excludes(check_json);
  check->add_option("--textfile", request.textfile,
                    "also write the outcome as metrics for a textfile "
                    "collector, replacing FILE");

  CLI::App* plan = app.add_subcommand(
      "plan", "show what a run of stationinput would change; status 1 if any");
  plan->add_flag("--json", json, "write a JSON document for scripts");
  CLI::Option* runtime_flag = plan->add_flag(
      "--runtime", runtime,
      "a run with -r, as after a plug (placeholder mice: /dev/input/null)");
  CLI::Option* boot_flag =
      plan->add_flag("--boot", boot,
                     "a run without options, as at boot (placeholder mice: "
                     "/dev/null)")
          ->excludes(runtime_flag);
  plan->add_option("--import", request.file,
                   "what import FILE would change, instead of a run")
      ->excludes(runtime_flag)
      ->excludes(boot_flag);

  CLI::App* lookup = app.add_subcommand(
      "lookup", "print the station of a kernel device path, by its hub");
  CLI::Option* udev_flag = lookup->add_flag(
      "--udev", udev, "print STATION=N, for a udev rule's IMPORT{program}");
  lookup
      ->add_flag("--seat", seat,
                 "print STATION_SEAT=seatN, the seat of the device's station, "
                 "or nothing")
      ->excludes(udev_flag);
  lookup->add_option("DEVPATH", request.devpath, "kernel device path")
      ->required();

  CLI::App* assign =
      app.add_subcommand("assign", "give a device a station, confirmed");
  add_link_flags(*assign, no_links, no_signal);
  assign
      ->add_option("DEVICE", request.device,
                   "USB path, /dev/input/eventN or table index")
      ->required();
  assign->add_option("STATION", request.station, "station number")->required();

  CLI::App* unassign = app.add_subcommand(
      "unassign", "leave a device on its station, unconfirmed");
  add_link_flags(*unassign, no_links, no_signal);
  unassign
      ->add_option("DEVICE", request.device,
                   "USB path, /dev/input/eventN or table index")
      ->required();

  CLI::App* identify = app.add_subcommand(
      "identify", "assign the device that is used, by its kind");
  add_link_flags(*identify, no_links, no_signal);
  identify->add_option("STATION", request.station, "station number")
      ->required();
  identify
      ->add_option("--timeout", request.timeout_seconds,
                   "seconds to wait for input (for each kind with --all)")
      ->check(CLI::Range(1, 86400))
      ->capture_default_str();
  CLI::Option* kind_option =
      identify
          ->add_option("--kind", kind,
                       "the kind of device to wait for; any: the first used")
          ->check(CLI::IsMember(identify_kind_names()))
          ->capture_default_str();
  identify
      ->add_flag("--all", all_kinds,
                 "ask in turn for each kind the station lacks")
      ->excludes(kind_option);

  std::string seats_word = "status";
  CLI::App* seats = app.add_subcommand(
      "seats", "make each station a seat of the login manager, or not");
  seats
      ->add_option("ACTION", seats_word,
                   "on: station N is seatN; off: no seats; status: which")
      ->check(CLI::IsMember({"on", "off", "status"}))
      ->capture_default_str();

  CLI::App* export_command = app.add_subcommand(
      "export", "print the confirmed stations, for import on another machine");
  CLI::App* import_command = app.add_subcommand(
      "import", "confirm the stations an export file gives, all at once");
  add_link_flags(*import_command, no_links, no_signal);
  import_command->add_option("FILE", request.file, "a file of export")
      ->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::Error& e) {
    if (const auto unknown = find_unknown_subcommand(app, argc, argv)) {
      err << *unknown;
      return {std::nullopt, k_exit_usage};
    }
    const int status_code = app.exit(e, out, err);
    return {std::nullopt, status_code == 0 ? k_exit_ok : k_exit_usage};
  }

  if (status->parsed())
    request.what = command::status;
  else if (check->parsed())
    request.what = command::check;
  else if (plan->parsed())
    request.what = command::plan;
  else if (lookup->parsed())
    request.what = command::lookup;
  else if (assign->parsed())
    request.what = command::assign;
  else if (unassign->parsed())
    request.what = command::unassign;
  else if (export_command->parsed())
    request.what = command::export_layout;
  else if (import_command->parsed())
    request.what = command::import_layout;
  else if (seats->parsed())
    request.what = command::seats;
  else
    request.what = command::identify;
  request.format = json   ? status_format::json
                   : tree ? status_format::tree
                          : status_format::text;
  request.identify_type = parse_identify_kind(kind).value_or(k_type_kbd);
  request.scope =
      all_kinds ? identify_scope::all_kinds : identify_scope::one_kind;
  request.lookup = udev   ? lookup_format::udev
                   : seat ? lookup_format::seat
                          : lookup_format::plain;
  request.seats = seats_word == "on"    ? seats_action::on
                  : seats_word == "off" ? seats_action::off
                                        : seats_action::status;
  request.planned = runtime ? planned_run::runtime
                    : boot  ? planned_run::boot
                            : planned_run::like_last;
  request.links = no_links    ? link_choice::leave
                  : no_signal ? link_choice::publish_unsignalled
                              : link_choice::publish;
  return {request, k_exit_ok};
}

std::optional<cli_request> plain_command_line(int argc,
                                              const char* const* argv) {
  if (argc < 2)
    return std::nullopt;
  const std::string_view word = argv[1];
  const auto is = [&](int index, std::string_view text) {
    return argc > index && text == argv[index];
  };
  cli_request request;
  if (word == "lookup") {
    request.what = command::lookup;
    if (is(2, "--udev"))
      request.lookup = lookup_format::udev;
    else if (is(2, "--seat"))
      request.lookup = lookup_format::seat;
    const int path_at = request.lookup == lookup_format::plain ? 2 : 3;
    if (argc != path_at + 1 || argv[path_at][0] != '/')
      return std::nullopt;
    request.devpath = argv[path_at];
    return request;
  }
  if (word == "check" && argc == 3 && is(2, "--journal")) {
    request.what = command::check;
    request.journal = true;
    return request;
  }
  if (argc != 2)
    return std::nullopt;
  if (word == "status")
    request.what = command::status;
  else if (word == "check")
    request.what = command::check;
  else if (word == "plan")
    request.what = command::plan;
  else
    return std::nullopt;
  return request;
}

int run_stationctl(int argc, const char* const* argv, std::ostream& out,
                   std::ostream& err) {
  if (const std::optional<cli_request> plain = plain_command_line(argc, argv))
    return run_request(*plain, out, err);
  const parsed_command_line parsed = parse_command_line(argc, argv, out, err);
  if (!parsed.request)
    return parsed.exit_status;
  return run_request(*parsed.request, out, err);
}

int run_request(const cli_request& request, std::ostream& out,
                std::ostream& err) {
  switch (request.what) {
    case command::status:
      return run_status(request, out, err);
    case command::lookup:
      return run_lookup(request, out, err);
    case command::assign:
      return run_assign(request, out, err);
    case command::unassign:
      return run_unassign(request, out, err);
    case command::identify:
      return run_identify(request, out, err);
    case command::check:
      return run_check(request, out, err);
    case command::export_layout:
      return run_export(request, out, err);
    case command::import_layout:
      return run_import(request, out, err);
    case command::seats:
      return run_seats(request, out, err);
    case command::plan:
      return run_plan(request, out, err);
  }
  return k_exit_failed;
}

}  // namespace station::ctl
