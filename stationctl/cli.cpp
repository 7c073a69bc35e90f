// The command line of stationctl: one subcommand and its arguments. A usage
// error ends with status 2, before any file is read.
#include "cli.h"

#include <CLI/CLI.hpp>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "check.h"
#include "cli_habits.h"
#include "commands.h"
#include "identify.h"
#include "layout_export.h"
#include "plan.h"
#include "seats.h"
#include "station_text.h"
#include "station_version.h"

namespace station::ctl {
namespace {

constexpr char k_description[] =
    "Shows and changes which input device serves which station.";
// Options before the command are possible because move_leading_options reorders the words before
// parsing.
constexpr char k_footer[] =
    "Options may come before the command as well as after it. "
    "stationctl COMMAND --help tells a command's own; stationctl(8) tells "
    "the rest.";

// A first argument that names no command, named as such; nothing for
// other usage errors.
std::optional<std::string> find_unknown_command(
    CLI::App& app, std::span<const std::string> words) {
  // words[0] is the program name. With no command word, or an option in its place, the usage error
  // is not an unknown command, and CLI11's own message stands.
  if (words.size() < 2 || words[1].starts_with('-'))
    return std::nullopt;
  const std::string& name = words[1];
  std::string known;
  // A word that matches a command means the error lies elsewhere. Otherwise the command names are
  // joined in the order they were added, for example "status, check, plan, ...". The unknown word
  // is escaped because it comes straight from the user.
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->get_name() == name)
      return std::nullopt;
    known += (known.empty() ? "" : ", ") + sub->get_name();
  }
  return "stationctl: unknown command \"" + escape_for_terminal(name) +
         "\" (one of " + known +
         ")\nusage: stationctl [OPTIONS] COMMAND [ARGUMENTS] (stationctl "
         "--help lists the commands)\n";
}

// assign, unassign, identify and import all bind their flags to the same two bools, which is
// possible because only one command is parsed per run.
void add_link_flags(CLI::App& sub, bool& no_links, bool& no_signal) {
  sub.add_flag("--no-links", no_links,
               "leave the links under /etc/X11/Xinput as they are");
  sub.add_flag("--no-signal", no_signal,
               "do not tell the display server (xsignal) the links changed");
}

// The options every command takes, as the platform's tools have them.
struct common_flags {
  bool quiet = false;
  bool no_legend = false;
  bool no_pager = false;
};
// The common flags are added to the top-level app. fallthrough lets them also be given after a
// command.
void add_common_flags(CLI::App& app, common_flags& flags) {
  app.add_flag("-q,--quiet", flags.quiet,
               "print nothing where the exit status answers");
  app.add_flag("--no-legend", flags.no_legend,
               "leave out column heads and the summary line");
  app.add_flag("--no-pager", flags.no_pager,
               "taken for scripts that give it to every command; stationctl "
               "never pages");
}

// "a, b, c".
std::string join_words(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words)
    text += (text.empty() ? "" : ", ") + word;
  return text;
}

}  // namespace

// Builds the CLI11 app, parses the words and maps the bound variables onto a cli_request. On help,
// version or a usage error it returns no request, with the status to end with: 0 for help or
// version, k_exit_usage otherwise.
parsed_command_line parse_command_line(int argc, const char* const* argv,
                                       std::ostream& out, std::ostream& err) {
  cli_request request;
  // json is bound by the --json flag of status, check and plan alike; tree is bound only by
  // status.
  bool json = false, tree = false, udev = false, seat = false;
  bool no_links = false;
  bool no_signal = false;
  bool all_kinds = false;
  bool boot = false, runtime = false;
  common_flags common;
  std::string kind = "keyboard";
  CLI::App app{k_description, "stationctl"};
  app.formatter(make_help_formatter());
  app.footer(k_footer);
  app.set_help_flag("-h,--help", "show this help and end");
  app.set_version_flag("--version",
                       std::string("stationctl ") + STATION_VERSION,
                       "show the version and end");
  // Exactly one command must be given, which the dispatch after parsing relies on.
  app.require_subcommand(1);
  // An option a command does not know is asked of stationctl itself, which
  // holds the common ones.
  app.fallthrough();
  add_common_flags(app, common);

  CLI::App* status = app.add_subcommand(
      "status", "show every station's devices, links and hubs, or one's");
  CLI::Option* json_flag =
      status->add_flag("--json", json, "write a JSON document for scripts");
  CLI::Option* tree_flag =
      status
          ->add_flag("--tree", tree,
                     "show the devices on the USB tree the kernel lists")
          ->excludes(json_flag);
  // A single station's view and the --tree view of the whole USB tree exclude each other; --tree
  // already excludes --json.
  status
      ->add_option("STATION", request.station,
                   "show only this station's devices, hubs and seat")
      ->check(station_number())
      ->excludes(tree_flag);

  CLI::App* check = app.add_subcommand(
      "check", "report every problem of the layout; status 0 when none");
  CLI::Option* check_json =
      check->add_flag("--json", json, "write a JSON document for scripts");
  // --journal writes its own line format, so it cannot be combined with --json.
  check
      ->add_flag("--journal", request.journal,
                 "give each line its journal priority; status 0 unless the "
                 "stations cannot be used")
      ->excludes(check_json);
  check
      ->add_option("--textfile", request.textfile,
                   "also write the outcome as metrics for a textfile "
                   "collector, replacing FILE")
      ->option_text("FILE");

  CLI::App* plan = app.add_subcommand(
      "plan", "show what a run of stationinput would change; status 1 if any");
  plan->add_flag("--json", json, "write a JSON document for scripts");
  // --runtime, --boot and --import exclude one another; with none of them the plan is for a run
  // like the last one.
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

  CLI::App* lookup =
      app.add_subcommand("lookup", "print the station of a device, by its hub");
  CLI::Option* udev_flag = lookup->add_flag(
      "--udev", udev, "print STATION=N, for a udev rule's IMPORT{program}");
  lookup
      ->add_flag("--seat", seat,
                 "print STATION_SEAT=seatN, the seat of the device's station, "
                 "or nothing")
      ->excludes(udev_flag);
  lookup
      ->add_option("DEVPATH", request.devpath,
                   "kernel device path, /sys/devices or /sys/class/input "
                   "path, or node or link under /dev/input")
      ->required();

  CLI::App* assign =
      app.add_subcommand("assign", "give a device a station, confirmed");
  add_link_flags(*assign, no_links, no_signal);
  assign
      ->add_option("DEVICE", request.device,
                   "table index, USB path, or node or link under /dev/input "
                   "(by-id, by-path, by-station), or /sys/class/input path")
      ->required();
  assign->add_option("STATION", request.station, "station number")->required();

  CLI::App* unassign = app.add_subcommand(
      "unassign", "leave a device on its station, unconfirmed");
  add_link_flags(*unassign, no_links, no_signal);
  unassign
      ->add_option("DEVICE", request.device,
                   "table index, USB path, or node or link under /dev/input "
                   "(by-id, by-path, by-station), or /sys/class/input path")
      ->required();

  CLI::App* identify = app.add_subcommand(
      "identify", "assign the device that is used, by its kind");
  add_link_flags(*identify, no_links, no_signal);
  identify->add_option("STATION", request.station, "station number")
      ->required();
  identify
      ->add_option("--timeout", request.timeout_seconds,
                   "seconds to wait for input (for each kind with --all)")
      ->check(whole_seconds(1, 86400))
      ->option_text("SECONDS (30)");
  // The same list of kinds feeds both the help text and the validator, so the two cannot disagree.
  const std::vector<std::string> kinds = identify_kind_names();
  CLI::Option* kind_option =
      identify
          ->add_option("--kind", kind,
                       "the kind of device to wait for: " + join_words(kinds) +
                           " (any: the first used)")
          ->check(one_word_of(kinds, "kind"))
          ->option_text("KIND (keyboard)");
  identify
      ->add_flag("--all", all_kinds,
                 "ask in turn for each kind the station lacks")
      ->excludes(kind_option);

  // Defaults to "status", so `stationctl seats` with no ACTION only reports.
  std::string seats_word = "status";
  CLI::App* seats = app.add_subcommand(
      "seats", "make each station a seat of the login manager, or not");
  seats
      ->add_option("ACTION", seats_word,
                   "on: station N is seatN; off: no seats; status (the "
                   "default): which")
      ->check(one_word_of({"on", "off", "status"}, "action of seats"));

  CLI::App* export_command = app.add_subcommand(
      "export", "print the confirmed stations, for import on another machine");
  CLI::App* import_command = app.add_subcommand(
      "import", "confirm the stations an export file gives, all at once");
  add_link_flags(*import_command, no_links, no_signal);
  import_command->add_option("FILE", request.file, "a file of export")
      ->required();

  // All commands are put in one "Commands" group for the help output.
  for (CLI::App* sub : app.get_subcommands({}))
    sub->group("Commands");
  // CLI11's parse of a vector expects the arguments in reverse order and without the program name,
  // hence the reversal that leaves out words[0].
  const std::vector<std::string> words = move_leading_options(
      app, std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
  app.failure_message([&words](const CLI::App* failed, const CLI::Error& e) {
    return describe_usage_error(*failed, e, words);
  });
  try {
    std::vector<std::string> reversed(words.rbegin(), words.rend() - 1);
    app.parse(reversed);
  } catch (const CLI::Error& e) {
    // The unknown-command message is tried first, so a mistyped command lists the known ones
    // instead of giving CLI11's generic error.
    if (const auto unknown = find_unknown_command(app, words)) {
      err << *unknown;
      return {std::nullopt, k_exit_usage};
    }
    // app.exit prints the help, the version or the error. Help and version give 0, which ends with
    // k_exit_ok, but with no request, so no command runs.
    const int status_code = app.exit(e, out, err);
    return {std::nullopt, status_code == 0 ? k_exit_ok : k_exit_usage};
  }

  // Identify is the only command missing from the chain, so the final else can assume it, given
  // that exactly one command was parsed.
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
  // json wins over tree, though the flags already exclude each other on status.
  request.format = json   ? status_format::json
                   : tree ? status_format::tree
                          : status_format::text;
  // The validator only accepts names from identify_kind_names, so the keyboard fallback only
  // applies when the name does not parse.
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
  // --no-links wins over --no-signal: given both, the links are left as they are.
  request.links = no_links    ? link_choice::leave
                  : no_signal ? link_choice::publish_unsignalled
                              : link_choice::publish;
  request.legend =
      common.no_legend ? legend_choice::hidden : legend_choice::shown;
  request.detail = common.quiet ? verbosity::quiet : verbosity::normal;
  return {request, k_exit_ok};
}

// Recognises, without building the CLI11 app, the exact forms "lookup [--udev|--seat] /PATH",
// "check --journal" and a bare "status", "check" or "plan". Any other shape returns nothing and
// goes to the full parser, which also handles every error.
std::optional<cli_request> plain_command_line(int argc,
                                              const char* const* argv) {
  if (argc < 2)
    return std::nullopt;
  const std::string_view word = argv[1];
  // Checks argc before touching argv[index], so a missing word never matches.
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
    // With --udev or --seat the path is the fourth word: for "stationctl lookup --udev /sys/x",
    // argc is 4 and path_at is 3.
    const int path_at = request.lookup == lookup_format::plain ? 2 : 3;
    // Extra words, or a path not starting with '/' (an option such as --help, for instance), are
    // left to the full parser.
    if (argc != path_at + 1 || argv[path_at][0] != '/')
      return std::nullopt;
    request.devpath = argv[path_at];
    return request;
  }
  // Only the exact pair "check --journal" is taken here; --textfile or --json with it go through
  // the full parser.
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

// The plain form is tried first; only when it declines does the full parser run, and its usage
// errors end with their own status.
int run_stationctl(int argc, const char* const* argv, std::ostream& out,
                   std::ostream& err) {
  if (const std::optional<cli_request> plain = plain_command_line(argc, argv))
    return run_request(*plain, out, err);
  const parsed_command_line parsed = parse_command_line(argc, argv, out, err);
  if (!parsed.request)
    return parsed.exit_status;
  return run_request(*parsed.request, out, err);
}

namespace {

// True when -q leaves the command silent on standard output: it answers
// with its status (check, plan, lookup) or reports a change; status,
// export and identify, which a person reads, show what they show.
bool quiet_silences(const cli_request& request) {
  // Without -q, output is always shown.
  if (request.detail != verbosity::quiet)
    return false;
  switch (request.what) {
    case command::status:
    case command::export_layout:
    case command::identify:
      return false;
    // seats on and seats off report a change, so -q silences them; seats status answers a question
    // and stays visible.
    case command::seats:
      return request.seats != seats_action::status;
    default:
      return true;
  }
}

}  // namespace

int run_request(const cli_request& request, std::ostream& shown,
                std::ostream& err) {
  // An ostream with no stream buffer discards every write, setting badbit, so the commands can
  // write unconditionally.
  std::ostream silent(nullptr);
  std::ostream& out = quiet_silences(request) ? silent : shown;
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
  // Reached only when request.what holds a value no case lists; such a run ends with
  // k_exit_failed.
  return k_exit_failed;
}

}  // namespace station::ctl
