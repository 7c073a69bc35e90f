// The display process finder: walks /proc and reports in the start-up log
// every process whose program name contains a text. It signals nothing.
#include <optional>
#include <string>
#include <utility>

#include "stationutils.h"
#include "unique_dir.h"

namespace station {
namespace {

constexpr char k_finder_tag[] = "killProcessByDpy";
constexpr char k_found_message[] = "Found process with same name";
// A command line is read through a buffer of this size: a piece holds one
// byte less, the room of the terminating NUL.
constexpr std::size_t k_piece_buffer = 256;

// Reads the piece at pos as a line read through the buffer would: at most
// 255 bytes, ending early after a newline byte. Its text is the part before
// its first NUL byte. Nothing at or past the end of the command line.
std::optional<std::string_view> read_piece(std::string_view cmdline,
                                           std::size_t& pos) {
  if (pos >= cmdline.size())
    return std::nullopt;
  std::string_view piece = cmdline.substr(pos, k_piece_buffer - 1);
  const std::size_t newline = piece.find('\n');
  if (newline != std::string_view::npos)
    piece = piece.substr(0, newline + 1);
  pos += piece.size();
  return text_before_nul(piece);
}

// The whole command-line file of the process named by a /proc entry, read
// bounded and without blocking; nothing when it cannot be read.
std::optional<std::string> read_cmdline(const char* entry) {
  const std::string path = std::string(k_proc_dir) + "/" + entry + "/cmdline";
  file_text file = read_bounded_file(path.c_str());
  if (file.status != read_status::ok)
    return std::nullopt;
  return std::move(file.text);
}

void log_finding(std::string_view message) {
  bomb(k_finder_tag, k_start_log_path, message);
}

}  // namespace

std::list<std::string> report_cmdline(std::string_view cmdline,
                                      std::string_view pattern) {
  std::size_t pos = 0;
  const std::optional<std::string_view> name = read_piece(cmdline, pos);
  if (!name || name->find(pattern) == std::string_view::npos)
    return {};
  std::list<std::string> report{k_found_message};
  // Intended: one byte is stepped over after the first piece, and again
  // after a piece naming a display, whatever that byte is.
  ++pos;
  while (const std::optional<std::string_view> piece =
             read_piece(cmdline, pos)) {
    report.emplace_back(*piece);
    if (piece->find("display") == std::string_view::npos)
      continue;
    ++pos;
    if (const std::optional<std::string_view> next = read_piece(cmdline, pos))
      report.emplace_back(*next);
  }
  return report;
}

void killProcessByDpy(std::string_view pattern) {
  log_finding(pattern);
  const unique_dir proc = open_dir(k_proc_dir);
  if (!proc) {
    log_finding("Cannot open /proc");
    return;
  }
  while (const dirent* entry = ::readdir(proc.get())) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
      continue;
    const std::optional<std::string> cmdline = read_cmdline(entry->d_name);
    if (!cmdline)
      continue;
    for (const std::string& message : report_cmdline(*cmdline, pattern))
      log_finding(message);
  }
}

}  // namespace station
