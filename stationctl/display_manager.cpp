// LightDM's logind-check-graphical: read as LightDM reads its files, and
// turned on through a drop-in of its own folder while the stations are
// seats.
#include "display_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "station_text.h"
#include "stationutils.h"
#include "unique_dir.h"
#include "unique_fd.h"

namespace station::ctl {
namespace {

// write_lightdm_dropin compares against this exact text, so an unchanged drop-in is not rewritten;
// it holds a [LightDM] section with the key set to true.
constexpr char k_dropin_text[] =
    "# Written by stationctl seats on, removed by stationctl seats off: while\n"
    "# the stations are seats, LightDM starts a seat's greeter only once the\n"
    "# login manager says the seat can show one (it has its graphics "
    "device).\n"
    "[LightDM]\n"
    "logind-check-graphical=true\n";
// The package manager's own query, which prints an installed package's
// version and nothing else.
constexpr char k_dpkg_query[] = "/usr/bin/dpkg-query";
// Reading dpkg-query's output stops once this many bytes are held, which bounds the version text
// kept.
constexpr std::size_t k_version_bound = 256;
constexpr std::string_view k_key = "logind-check-graphical";

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  // The end also loses \r, so lines of a file with CRLF endings still compare equal to their keys.
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// The numbers of a version up to its first character that is neither a
// digit nor a dot: "1.26.0-8" is 1, 26, 0.
std::vector<int> version_numbers(std::string_view version) {
  // Each part is capped at 99999 so a long run of digits cannot overflow; "2" gives just 2, and an
  // empty version gives 0.
  std::vector<int> numbers{0};
  for (const char c : version) {
    if (is_digit(c))
      numbers.back() = std::min(numbers.back() * 10 + (c - '0'), 99999);
    else if (c == '.')
      numbers.push_back(0);
    else
      break;
  }
  return numbers;
}

// The .conf files of a folder, in the order LightDM reads them.
std::vector<std::string> conf_files(const char* dir) {
  std::vector<std::string> files;
  const unique_dir listing = open_dir(dir);
  if (!listing)
    return files;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    // Hidden names are skipped, and the byte-wise sort gives the order in which later files
    // override earlier ones.
    if (name.ends_with(".conf") && !name.starts_with("."))
      files.push_back(std::string(dir) + "/" + std::string(name));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The version dpkg-query gives for an installed package; nothing when it
// cannot be asked or knows none.
std::optional<std::string> query_package_version(const char* package) {
  int pipe_fds[2];
  // Both pipe ends are close-on-exec, and the dup2 action makes a copy as dpkg-query's standard
  // output, which stays open. Standard error goes to /dev/null, so only the status word and the
  // version come back.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
    return std::nullopt;
  const unique_fd reading(pipe_fds[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  char* const argv[] = {const_cast<char*>("dpkg-query"),
                        const_cast<char*>("--show"),
                        const_cast<char*>("--showformat=${db:Status-Status} "
                                          "${Version}"),
                        const_cast<char*>(package), nullptr};
  // dpkg-query runs from its full path with an empty environment.
  char* const envp[] = {nullptr};
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, k_dpkg_query, &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0)
    return std::nullopt;
  std::string out;
  char buffer[k_version_bound];
  for (ssize_t n; out.size() < k_version_bound &&
                  (n = ::read(reading.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  // Once spawned, the child is reaped, retrying on EINTR, even when reading stopped early.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  constexpr std::string_view k_installed = "installed ";
  // The output is "<status> <version>". Only a clean exit with the status word installed and a
  // non-empty version after it counts, so "installed 1.26.0-8" yields "1.26.0-8".
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      !out.starts_with(k_installed) || out.size() == k_installed.size())
    return std::nullopt;
  return out.substr(k_installed.size());
}

bool lightdm_installed() {
  struct stat st {};
  return ::stat(k_lightdm_dir, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<bool> parse_lightdm_check_graphical(std::string_view text) {
  std::optional<bool> value;
  bool in_section = false;
  while (!text.empty()) {
    const std::string_view line = trim(take_line(text));
    if (line.empty() || line.front() == '#' || line.front() == ';')
      continue;
    if (line.front() == '[') {
      // Any other section header ends the [LightDM] section, so the key is ignored there.
      in_section = line == "[LightDM]";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!in_section || equals == std::string_view::npos ||
        trim(line.substr(0, equals)) != k_key)
      continue;
    const std::string_view word = trim(line.substr(equals + 1));
    // Later lines override earlier ones; a value other than true, 1, false or 0 leaves the
    // previous value in place.
    if (word == "true" || word == "1")
      value = true;
    else if (word == "false" || word == "0")
      value = false;
  }
  return value;
}

bool lightdm_checks_graphical_by_default(std::string_view version) {
  const std::vector<int> numbers = version_numbers(version);
  const int major = numbers[0];
  const int minor = numbers.size() > 1 ? numbers[1] : 0;
  // For example, "1.26.0-8" is 1 and 26 and gives false, while "1.30" and "2.0" give true.
  return major > 1 || (major == 1 && minor >= 30);
}

std::optional<lightdm_setting> read_lightdm_setting() {
  if (!lightdm_installed())
    return std::nullopt;
  std::vector<std::string> files =
      conf_files("/usr/share/lightdm/lightdm.conf.d");
  for (std::string& file : conf_files(k_lightdm_dropin_dir))
    files.push_back(std::move(file));
  // The package folder comes first, then the drop-in folder, then lightdm.conf. Each file that
  // sets the key replaces the setting, so the last one in this order wins and is named as its
  // source.
  files.push_back(std::string(k_lightdm_dir) + "/lightdm.conf");
  std::optional<lightdm_setting> setting;
  for (const std::string& file : files) {
    const std::optional<std::string> text = read_whole_file(file.c_str());
    if (!text)
      continue;
    if (const std::optional<bool> value = parse_lightdm_check_graphical(*text))
      setting = lightdm_setting{*value, file};
  }
  if (setting)
    return setting;
  const std::optional<std::string> version = query_package_version("lightdm");
  // When dpkg-query gives no version, the pre-1.30 default of false is assumed.
  if (!version)
    return lightdm_setting{false, "the default of LightDM before 1.30"};
  return lightdm_setting{lightdm_checks_graphical_by_default(*version),
                         "the default of LightDM " + *version};
}

result<bool> write_lightdm_dropin() {
  // false means nothing was written: either LightDM's folder is absent or the drop-in already
  // holds exactly this text.
  if (!lightdm_installed())
    return false;
  if (const std::optional<std::string> text = read_whole_file(k_lightdm_dropin);
      text && *text == k_dropin_text)
    return false;
  // The chmod after a fresh mkdir sets 0755 whatever the umask is; an existing folder is left as
  // it is.
  if (::mkdir(k_lightdm_dropin_dir, 0755) == 0)
    ::chmod(k_lightdm_dropin_dir, 0755);
  else if (errno != EEXIST)
    return failure{std::string("cannot make ") + k_lightdm_dropin_dir + ": " +
                   std::strerror(errno)};
  const replace_outcome written =
      replace_file_with_error(k_lightdm_dropin, k_dropin_text);
  if (written.status == replace_status::ok)
    return true;
  return failure{std::string("cannot write ") + k_lightdm_dropin + ": " +
                 std::strerror(written.error)};
}

result<bool> remove_lightdm_dropin() {
  if (::unlink(k_lightdm_dropin) == 0)
    return true;
  // A missing drop-in or folder is not a failure, only a case where nothing was removed.
  if (errno == ENOENT || errno == ENOTDIR)
    return false;
  return failure{std::string("cannot remove ") + k_lightdm_dropin + ": " +
                 std::strerror(errno)};
}

}  // namespace station::ctl
