// What makes stationctl's command line read like the platform's own tools:
// options taken before the command as after it, the help in stationctl's
// own words, and every usage error as one line of stationctl's voice with
// the usage under it. The command line itself is in cli.cpp.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace station::ctl {

// The words of a command line (the program's name first) with the options
// given before the command moved behind it, so that `stationctl --json
// status` reads as `stationctl status --json`. `app` says which options
// take the next word as their value. A line without a command word, and
// anything after "--", stays as it is.
std::vector<std::string> move_leading_options(
    const CLI::App& app, std::span<const char* const> argv);

// The help's layout: CLI11's, with stationctl's labels ("usage", "COMMAND",
// "Arguments") and, beside an option, only the value it takes.
std::shared_ptr<CLI::Formatter> make_help_formatter();

// What a usage error says: "stationctl: " and what is wrong, then the
// usage of the command at fault. `words` is the command line as parsed.
std::string describe_usage_error(const CLI::App& app, const CLI::Error& error,
                                 std::span<const std::string> words);

// Checks of an argument's text, each refusing it in stationctl's words:
// a whole number of seconds from `low` to `high`; one of `words`, named
// `what` ("kind"); a station number.
CLI::Validator whole_seconds(int low, int high);
CLI::Validator one_word_of(std::vector<std::string> words,
                           std::string_view what);
CLI::Validator station_number();

}  // namespace station::ctl
