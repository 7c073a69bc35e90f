// The completion of stationctl in bash and in zsh, held to one table of
// cases: each shell's function runs on a command line as the shell hands it
// over, in the private root where the sample machine's tables are. bash
// runs with the bash-completion package's helpers, which load it; zsh's
// function runs with compadd and _files standing in for the completion
// system's own (each offers what begins with the word: the words given, or
// the names of files). Either shell's replies are compared in sorted order,
// as both show them, and a reply of file names, which the shell must quote
// when it puts one in, ends with "(file names)".
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "private_root.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

using StationctlCompletion = PrivateRootTest;

// The lines of a text in sorted order, each with its line end.
std::string sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line + "\n");
  std::sort(lines.begin(), lines.end());
  std::string sorted;
  for (const std::string& line : lines)
    sorted += line;
  return sorted;
}

// The replies of bash's completion for the text before the cursor, one a
// line, each whole (bash itself replaces only what follows the word's last
// ':'). The line is split into words at blanks that no backslash escapes.
std::string complete_in_bash(const std::string& line) {
  const std::string script = R"(
    source /usr/share/bash-completion/bash_completion
    source ")" STATION_COMPLETION R"("
    line=$1 rest=$1 words=() word='^((\\.|[^ \\])+)'
    while [[ $rest =~ ^\ *(.*) ]] && rest=${BASH_REMATCH[1]} && [[ -n $rest ]]; do
      [[ $rest =~ $word ]] || break
      words+=("${BASH_REMATCH[1]}")
      rest=${rest:${#BASH_REMATCH[1]}}
    done
    [[ -z $line || $line == *' ' ]] && words+=('')
    COMP_WORDS=("${words[@]}") COMP_CWORD=$((${#words[@]} - 1))
    COMP_LINE=$line COMP_POINT=${#line}
    compopt() {
      local option
      for option; do [[ $option == filenames ]] && file_names=yes; done
      return 0
    }
    _stationctl
    last=${words[-1]} prefix=
    [[ $last == *:* ]] && prefix=${last%"${last##*:}"}
    for reply in "${COMPREPLY[@]}"; do printf '%s\n' "$prefix$reply"; done
    [[ -z ${file_names-} ]] || echo '(file names)'
  )";
  const run_result r =
      run_program("/bin/bash", {"-c", script, "bash", line}, "bash");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  return sorted_lines(r.out);
}

// The same of zsh's completion.
std::string complete_in_zsh(const std::string& line) {
  const std::string dir =
      std::filesystem::path(STATION_ZSH_COMPLETION).parent_path().string();
  const std::string script = R"(
    fpath=(")" + dir + R"(" $fpath)
    autoload -Uz _stationctl
    compadd() {
      [[ $1 == -- ]] && shift
      local match
      for match in "$@"; do
        [[ $match == ${PREFIX}* ]] && print -r -- $match
      done
      return 0
    }
    _files() {
      local -a names=(${PREFIX}*(N))
      (( $#names )) && print -rl -- $names '(file names)'
      return 0
    }
    _message() { : }
    words=(${(z)1})
    [[ -z $1 || $1 == *' ' ]] && words+=('')
    CURRENT=$#words PREFIX=${(Q)words[-1]}
    _stationctl
  )";
  const run_result r =
      run_program("/usr/bin/zsh", {"-f", "-c", script, "zsh", line}, "zsh");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  return sorted_lines(r.out);
}

TEST_F(StationctlCompletion, BothShellsOfferCommandsOptionsStationsAndDevices) {
  stage_sample_machine();
  ASSERT_EQ(1, run_stationinput({}).status);
  write_file("/etc/X11/Xinput/my layout", "");
  std::filesystem::create_directories("/dev/input/by-id");
  std::filesystem::create_directories("/dev/input/by-path");
  const std::string common = "--quiet\n-q\n--no-legend\n--no-pager\n--help\n";
  struct Case {
    const char* line;
    std::string replies;
  };
  const Case cases[] = {
      {"stationctl ",
       "status\ncheck\nplan\nlookup\nassign\nunassign\nidentify\nseats\n"
       "export\nimport\n--help\n--version\n"},
      {"stationctl -", common + "--version\n"},
      {"stationctl import /etc/X11/Xinput/con",
       "/etc/X11/Xinput/configstat\n(file names)\n"},
      // A file name with a blank in it, which the shell quotes.
      {"stationctl import /etc/X11/Xinput/my",
       "/etc/X11/Xinput/my layout\n(file names)\n"},
      {"stationctl import -", "--no-links\n--no-signal\n" + common},
      {"stationctl se", "seats\n"},
      {"stationctl seats ", "on\noff\nstatus\n"},
      {"stationctl seats o", "on\noff\n"},
      {"stationctl seats on ", ""},
      {"stationctl lookup --",
       "--udev\n--seat\n--quiet\n--no-legend\n"
       "--no-pager\n--help\n"},
      {"stationctl lookup /dev/input/by-",
       "/dev/input/by-id\n/dev/input/by-path\n(file names)\n"},
      {"stationctl ch", "check\n"},
      {"stationctl check -", "--json\n--journal\n--textfile\n" + common},
      {"stationctl check --textfile /etc/X11/Xinput/con",
       "/etc/X11/Xinput/configstat\n(file names)\n"},
      {"stationctl p", "plan\n"},
      {"stationctl plan -", "--json\n--runtime\n--boot\n--import\n" + common},
      {"stationctl plan ", ""},
      {"stationctl plan --import /etc/X11/Xinput/con",
       "/etc/X11/Xinput/configstat\n(file names)\n"},
      {"stationctl identify ", "0\n1\n2\n"},
      {"stationctl identify --timeout 5 ", "0\n1\n2\n"},
      // Options before the command, one with its value.
      {"stationctl --timeout 5 identify ", "0\n1\n2\n"},
      {"stationctl --json st", "status\n"},
      {"stationctl -q --no-legend status ", "0\n1\n2\n"},
      {"stationctl assign --no-links /dev/input/event1",
       "/dev/input/event1\n/dev/input/event11\n"},
      {"stationctl assign usb-0000:00:1d.0-2.",
       "usb-0000:00:1d.0-2.1/input0\nusb-0000:00:1d.0-2.2/input0\n"
       "usb-0000:00:1d.0-2.3/input0\n"},
      {"stationctl assign 3 ", "0\n1\n2\n"},
      {"stationctl unassign 3 ", ""},
      {"stationctl status --",
       "--json\n--tree\n--quiet\n--no-legend\n"
       "--no-pager\n--help\n"},
      {"stationctl identify -",
       "--kind\n--all\n--timeout\n--no-links\n"
       "--no-signal\n" +
           common},
      {"stationctl unassign --no-",
       "--no-links\n--no-signal\n--no-legend\n"
       "--no-pager\n"},
      {"stationctl identify --kind ",
       "keyboard\nmouse\ntouch\nbarcode\nmagreader\nany\n"},
      {"stationctl identify --kind m", "mouse\nmagreader\n"},
      {"stationctl identify --kind mouse ", "0\n1\n2\n"},
      // A mouse by its mouse node too; no keyboard has one.
      {"stationctl assign /dev/input/mouse",
       "/dev/input/mouse0\n/dev/input/mouse1\n/dev/input/mouse2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string replies = sorted_lines(c.replies);
    EXPECT_EQ(replies, complete_in_bash(c.line)) << "bash";
    EXPECT_EQ(replies, complete_in_zsh(c.line)) << "zsh";
  }
  // The kinds are the ones stationctl itself takes.
  const run_result help = run_stationctl({"identify", "--help"});
  EXPECT_NE(std::string::npos,
            help.out.find("keyboard, mouse, touch, barcode, magreader, any"))
      << help.out;
}

}  // namespace
}  // namespace station::testing
