// stationctl's command line as the platform's tools have theirs: options
// before or after the command, and CLI11's own texts replaced by
// stationctl's. CLI11 names what went wrong in a few fixed shapes ("X is
// required", "The following argument was not expected: X", "A excludes
// B"); each is told again here in stationctl's words.
#include "cli_habits.h"

#include <algorithm>
#include <set>

#include "station_text.h"
#include "stationutils.h"

namespace station::ctl {
namespace {

// More digits than this are no number of anything stationctl counts.
constexpr std::size_t k_max_digits = 9;

bool is_number(std::string_view text) {
  return !text.empty() && text.size() <= k_max_digits &&
         std::all_of(text.begin(), text.end(), is_digit);
}

// The value of a text is_number takes.
int number_of(std::string_view text) {
  return scan_int(text)->value;
}

// "a, b or c".
std::string list_words(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0)
      text += i + 1 == words.size() ? " or " : ", ";
    text += words[i];
  }
  return text;
}

bool is_option_word(std::string_view word) {
  return word.size() > 1 && word.front() == '-' && word != "--";
}

// The option names of `app` and its commands that take a value.
std::set<std::string> options_with_values(const CLI::App& app) {
  std::set<std::string> names;
  std::vector<const CLI::App*> apps = app.get_subcommands({});
  apps.push_back(&app);
  for (const CLI::App* each : apps) {
    for (const CLI::Option* opt : each->get_options()) {
      if (!opt->nonpositional() || opt->get_items_expected_max() == 0)
        continue;
      for (const std::string& name : opt->get_lnames())
        names.insert("--" + name);
      for (const std::string& name : opt->get_snames())
        names.insert("-" + name);
    }
  }
  return names;
}

// The command being parsed when the error came; nothing before one.
const CLI::App* parsed_command(const CLI::App& app) {
  const std::vector<CLI::App*> parsed = app.get_subcommands();
  return parsed.empty() ? nullptr : parsed.front();
}

std::string command_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands({}))
    names.push_back(sub->get_name());
  return list_words(names);
}

std::string usage_of(const CLI::App* command) {
  if (command == nullptr)
    return "usage: stationctl [OPTIONS] COMMAND [ARGUMENTS] (stationctl "
           "--help lists the commands)";
  std::string usage = "usage: stationctl " + command->get_name() + " [OPTIONS]";
  for (const CLI::Option* opt : command->get_options()) {
    if (!opt->get_positional())
      continue;
    const std::string name = opt->get_name();
    usage += " " + (opt->get_required() ? name : "[" + name + "]");
  }
  return usage + " (stationctl " + command->get_name() + " --help tells more)";
}

// The part of a CLI11 message after its fixed lead-in; all of it when the
// lead-in is not there.
std::string after(std::string_view text, std::string_view lead) {
  const std::size_t at = text.find(lead);
  return std::string(
      at == std::string_view::npos ? text : text.substr(at + lead.size()));
}

std::string before(std::string_view text, std::string_view tail) {
  const std::size_t at = text.find(tail);
  return std::string(text.substr(0, at));
}

// An option of the command line that no command and no global option
// takes, as the first word that looks like one and is unknown to `app`.
std::optional<std::string> find_unknown_option(
    const CLI::App& app, std::span<const std::string> words) {
  for (const std::string& word :
       words.subspan(std::min<std::size_t>(1, words.size()))) {
    if (!is_option_word(word))
      continue;
    const std::string name = before(word, "=");
    bool known = false;
    for (const CLI::Option* opt : app.get_options())
      known = known || opt->check_name(name);
    if (!known)
      return name;
  }
  return std::nullopt;
}

std::string describe_missing(const CLI::App& app, const CLI::App* command,
                             std::string_view what,
                             std::span<const std::string> words) {
  if (command != nullptr)
    return before(what, " is required") + " is missing";
  if (const std::optional<std::string> unknown =
          find_unknown_option(app, words))
    return "unknown option " + *unknown;
  return "no command given (one of " + command_names(app) + ")";
}

// The words CLI11 lists, in the order of the command line.
std::vector<std::string> listed_words(std::string_view list,
                                      std::span<const std::string> words) {
  std::vector<std::string> listed;
  for (const std::string& word : words) {
    const std::string padded = " " + std::string(list) + " ";
    if (padded.find(" " + word + " ") != std::string::npos &&
        std::find(listed.begin(), listed.end(), word) == listed.end())
      listed.push_back(word);
  }
  return listed;
}

std::string describe_extras(const CLI::App* command, const std::string& what,
                            std::span<const std::string> words) {
  const std::vector<std::string> listed =
      listed_words(after(what, "expected: "), words.subspan(1));
  if (listed.empty())
    return what;
  const std::string& first = listed.front();
  if (is_option_word(first))
    return "unknown option " + before(first, "=") +
           (command ? " for " + command->get_name() : std::string());
  std::string extras;
  for (const std::string& word : listed)
    extras += (extras.empty() ? "" : " ") + word;
  return std::string(listed.size() > 1 ? "more arguments than "
                                       : "one argument more than ") +
         (command ? command->get_name() : std::string("stationctl")) +
         " takes: " + extras;
}

std::string describe(const CLI::App& app, const CLI::Error& error,
                     std::span<const std::string> words) {
  const CLI::App* command = parsed_command(app);
  const std::string what = error.what();
  // By the error's type: CLI11 gives some of them the command's name as
  // their own.
  if (dynamic_cast<const CLI::RequiredError*>(&error))
    return describe_missing(app, command, what, words);
  if (dynamic_cast<const CLI::ExtrasError*>(&error))
    return describe_extras(command, what, words);
  if (dynamic_cast<const CLI::ExcludesError*>(&error))
    return before(what, " excludes ") + " and " + after(what, " excludes ") +
           " cannot be given together";
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error))
    return before(before(what, ":"), " ") + " needs a value";
  return what;
}

// The help's layout, CLI11's with stationctl's words.
class station_formatter : public CLI::Formatter {
 public:
  station_formatter() {
    label("Usage", "usage");
    label("SUBCOMMAND", "COMMAND");
    label("Subcommands", "Commands");
    label("Positionals", "Arguments");
  }
  // Only what an option itself says it takes (" SECONDS (30)"): no type,
  // no REQUIRED, no list of the options it excludes.
  std::string make_option_opts(const CLI::Option* opt) const override {
    const std::string text = opt->get_option_text();
    return text.empty() ? std::string() : " " + text;
  }
};

}  // namespace

std::vector<std::string> move_leading_options(
    const CLI::App& app, std::span<const char* const> argv) {
  std::vector<std::string> words(argv.begin(), argv.end());
  const std::set<std::string> valued = options_with_values(app);
  std::size_t i = 1;
  while (i < words.size() && is_option_word(words[i]))
    i += valued.contains(words[i]) ? 2 : 1;
  if (i <= 1 || i >= words.size() || words[i] == "--")
    return words;
  std::rotate(words.begin() + 1, words.begin() + static_cast<long>(i),
              words.begin() + static_cast<long>(i) + 1);
  return words;
}

std::shared_ptr<CLI::Formatter> make_help_formatter() {
  return std::make_shared<station_formatter>();
}

std::string describe_usage_error(const CLI::App& app, const CLI::Error& error,
                                 std::span<const std::string> words) {
  return "stationctl: " + escape_for_terminal(describe(app, error, words)) +
         "\n" + usage_of(parsed_command(app)) + "\n";
}

CLI::Validator whole_seconds(int low, int high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        const bool fits = is_number(text) && number_of(text) >= low &&
                          number_of(text) <= high;
        if (fits)
          return {};
        return text + " is not a whole number of seconds from " +
               std::to_string(low) + " to " + std::to_string(high);
      },
      "");
}

CLI::Validator one_word_of(std::vector<std::string> words,
                           std::string_view what) {
  return CLI::Validator(
      [words, noun = std::string(what)](std::string& text) -> std::string {
        if (std::find(words.begin(), words.end(), text) != words.end())
          return {};
        return text + " is no " + noun + " (" + list_words(words) + ")";
      },
      "");
}

CLI::Validator station_number() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return is_number(text) ? std::string()
                               : text + " is not a station number";
      },
      "");
}

}  // namespace station::ctl
