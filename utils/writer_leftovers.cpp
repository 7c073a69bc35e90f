// What a writer killed part-way leaves behind: the atomic replacement's
// temporary files (/etc/.usbinput.XXXXXX, /etc/stationinput/.seats.PID and
// the like) and the link maker's
// temporary link (/etc/X11/Xinput/.link-PID). A run holding the lock removes
// them; nobody else can be writing them then.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "stationutils.h"
#include "unique_dir.h"

namespace station {
namespace {

// mkostemp fills six places with letters and digits.
constexpr std::size_t k_random_places = 6;
// A process id has at most ten digits.
constexpr std::size_t k_max_pid_digits = 10;

bool is_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool all_of(std::string_view text, bool (*keep)(char)) {
  for (const char c : text) {
    if (!keep(c))
      return false;
  }
  return true;
}

bool is_pid_text(std::string_view text) {
  return !text.empty() && text.size() <= k_max_pid_digits &&
         all_of(text, is_digit);
}

// A directory, the files replaced in it, and whether the link maker makes
// its temporary links there.
struct leftover_dir {
  const char* dir;
  std::string_view first_base, second_base;
  bool links;
};

bool is_leftover(const leftover_dir& where, std::string_view name) {
  if (where.links && is_link_leftover(name))
    return true;
  return is_replacement_leftover(name, where.first_base) ||
         (!where.second_base.empty() &&
          is_replacement_leftover(name, where.second_base));
}

// Only files and links are ours; a directory of that name is left alone.
int remove_in(const leftover_dir& where) {
  const unique_dir dir = open_dir(where.dir);
  if (!dir)
    return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (!is_leftover(where, name))
      continue;
    const std::string path = std::string(where.dir) + "/" + std::string(name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 ||
        !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
      continue;
    if (::unlink(path.c_str()) == 0)
      ++removed;
  }
  return removed;
}

}  // namespace

bool is_replacement_leftover(std::string_view name, std::string_view base) {
  if (name.size() < 2 + base.size() || name[0] != '.' ||
      name.substr(1, base.size()) != base || name[1 + base.size()] != '.')
    return false;
  const std::string_view tail = name.substr(2 + base.size());
  return is_pid_text(tail) ||
         (tail.size() == k_random_places && all_of(tail, is_alnum));
}

bool is_link_leftover(std::string_view name) {
  constexpr std::string_view k_prefix = ".link-";
  if (!name.starts_with(k_prefix))
    return false;
  return is_pid_text(name.substr(k_prefix.size()));
}

int remove_writer_leftovers() {
  const leftover_dir dirs[] = {
      {"/etc", "usbinput", "usbhub", false},
      {k_xinput_dir, "configstat", "", true},
      {k_state_dir, "remembered", "joined", false},
      {k_seats_dir, "seats", "", false},
  };
  int removed = 0;
  for (const leftover_dir& where : dirs)
    removed += remove_in(where);
  return removed;
}

}  // namespace station
