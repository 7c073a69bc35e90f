/*
 * Tests replace_file, replace_file_with_error and prepared_replacement on the PrivateRootTest
 * fixture, using absolute paths such as /etc/usbinput and /var/lib/remembered. list_dir and
 * new_names compare a directory's names before and after a replacement, so a temporary file left
 * behind, or a file made in the wrong directory, shows up as a difference. mode_of reads the
 * permission bits, and umask_guard holds a umask for one scope. The cases cover modes under
 * various umasks, links followed for tables but replaced for state files, a leftover temporary
 * name, failed opens, writes and renames, and when a prepared replacement reaches its name.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "prepared_file.h"
#include "private_root.h"
#include "stationutils.h"

namespace station {
namespace {

using testing::PrivateRootTest;
using testing::read_file;
using testing::read_link;
using testing::write_file;

std::vector<std::string> list_dir(const char* dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir);
  if (d == nullptr)
    return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  ::closedir(d);
  // Sorted so two listings compare equal as vectors whatever order readdir gave; a directory that
  // cannot be opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

// The names in dir that are not in `before`.
std::vector<std::string> new_names(const char* dir,
                                   const std::vector<std::string>& before) {
  std::vector<std::string> names = list_dir(dir);
  // Drops every name already present; what is left keeps list_dir's sorted order.
  std::erase_if(names, [&](const std::string& n) {
    return std::find(before.begin(), before.end(), n) != before.end();
  });
  return names;
}

mode_t mode_of(const char* path) {
  struct stat st {};
  // A failed stat records a test failure, and the zeroed struct then yields mode 0.
  EXPECT_EQ(0, ::stat(path, &st)) << path;
  return st.st_mode & 07777;
}

// Restores the process umask when a test ends.
class umask_guard {
 public:
  // umask returns the mask it replaced, which the destructor puts back.
  explicit umask_guard(mode_t mask) : old_(::umask(mask)) {}
  ~umask_guard() { ::umask(old_); }

 private:
  mode_t old_;
};

using ReplaceFile = PrivateRootTest;

// A new table is 0644 and a state file 0600 whatever the umask; a table
// replaced keeps its mode and owner, less write access for group and others,
// and a state file is always 0600.
TEST_F(ReplaceFile, GivesModesExplicitlyWhateverTheUmask) {
  // The length is given because of the NUL inside: 6 + 6 + 1 + 5 = 18 bytes. A C string would stop
  // at the NUL, so this checks that the bytes are written whole.
  const std::string bytes("first\nsecond\0third", 18);
  // Even under 077, which would strip all access for group and others, a new table must come out
  // 0644 and a state file 0600.
  for (const mode_t umask : {mode_t{0}, mode_t{027}, mode_t{077}}) {
    SCOPED_TRACE(umask);
    const umask_guard mask(umask);
    ::unlink("/etc/usbinput");
    ::unlink("/var/lib/remembered");
    // Taken after the unlinks, so exactly one new name, "usbinput", means no temporary file was
    // left.
    const std::vector<std::string> before = list_dir("/etc");
    ASSERT_EQ(replace_status::ok, replace_file("/etc/usbinput", bytes));
    EXPECT_EQ(bytes, read_file("/etc/usbinput"));
    EXPECT_EQ(0644u, mode_of("/etc/usbinput"));
    EXPECT_EQ(std::vector<std::string>{"usbinput"}, new_names("/etc", before));
    ASSERT_EQ(replace_status::ok,
              replace_file("/var/lib/remembered", "m\n", file_kind::state));
    EXPECT_EQ(0600u, mode_of("/var/lib/remembered"));
  }

  const struct {
    mode_t before;
    mode_t table_after;
  } cases[] = {{0666, 0644}, {0640, 0640}, {0604, 0604}, {0620, 0600}};
  const umask_guard mask(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    // These act on the files the loop above left behind.
    ASSERT_EQ(0, ::chmod("/etc/usbinput", c.before));
    ASSERT_EQ(0, ::chmod("/var/lib/remembered", c.before));
    ASSERT_EQ(replace_status::ok, replace_file("/etc/usbinput", "t\n"));
    ASSERT_EQ(replace_status::ok,
              replace_file("/var/lib/remembered", "m\n", file_kind::state));
    EXPECT_EQ(c.table_after, mode_of("/etc/usbinput"));
    EXPECT_EQ(0600u, mode_of("/var/lib/remembered"));
  }
}

// A state file's name is replaced as it stands: a link planted there is
// replaced by the file, and what it pointed at is left alone.
TEST_F(ReplaceFile, ReplacesALinkAtAStateFileInsteadOfFollowingIt) {
  write_file("/etc/victim", "untouched\n");
  // One link has a target that exists and one has a target that does not. Because a state file's
  // name is renamed over as it stands, neither target may be touched or created.
  ASSERT_EQ(0, ::symlink("/etc/victim", "/var/lib/remembered"));
  ASSERT_EQ(0, ::symlink("/etc/made-here", "/var/lib/dangling"));
  ASSERT_EQ(replace_status::ok,
            replace_file("/var/lib/remembered", "new\n", file_kind::state));
  ASSERT_EQ(replace_status::ok,
            replace_file("/var/lib/dangling", "new\n", file_kind::state));
  EXPECT_EQ("untouched\n", read_file("/etc/victim"));
  EXPECT_FALSE(testing::exists("/etc/made-here"));
  struct stat st {};
  // lstat, not stat: a link still in place would show as a link here, not as the file behind it.
  ASSERT_EQ(0, ::lstat("/var/lib/remembered", &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ("new\n", read_file("/var/lib/remembered"));
  EXPECT_EQ("new\n", read_file("/var/lib/dangling"));
}

TEST_F(ReplaceFile, ReplacesTheTargetOfASymbolicLink) {
  // A relative link to a link in another directory, ending at a file.
  ASSERT_EQ(0, ::mkdir("/var/run/tables", 0755));
  write_file("/var/run/tables/usbinput", "old\n");
  ASSERT_EQ(0, ::symlink("/var/run/tables/usbinput", "/etc/usbinput.real"));
  // The relative target is joined to /etc, the link's own directory. The next hop is absolute, so
  // the rename happens in /var/run/tables and both links survive.
  ASSERT_EQ(0, ::symlink("usbinput.real", "/etc/usbinput"));

  ASSERT_EQ(replace_status::ok, replace_file("/etc/usbinput", "new\n"));
  EXPECT_EQ("usbinput.real", read_link("/etc/usbinput"));
  EXPECT_EQ("/var/run/tables/usbinput", read_link("/etc/usbinput.real"));
  EXPECT_EQ("new\n", read_file("/var/run/tables/usbinput"));
  // The temporary file was made beside the final file and renamed away, so that directory holds
  // only the one name.
  EXPECT_EQ(std::vector<std::string>{"usbinput"}, list_dir("/var/run/tables"));
}

TEST_F(ReplaceFile, CreatesTheMissingTargetOfADanglingLink) {
  const std::vector<std::string> etc_before = list_dir("/etc");
  const std::vector<std::string> run_before = list_dir("/var/run");
  // lstat of the target fails, so resolve_links stops at /var/run/usbinput and the file is created
  // there. /etc gains only the link and /var/run only the file.
  ASSERT_EQ(0, ::symlink("/var/run/usbinput", "/etc/usbinput"));
  ASSERT_EQ(replace_status::ok, replace_file("/etc/usbinput", "made\n"));
  EXPECT_EQ("/var/run/usbinput", read_link("/etc/usbinput"));
  EXPECT_EQ("made\n", read_file("/var/run/usbinput"));
  EXPECT_EQ(std::vector<std::string>{"usbinput"},
            new_names("/etc", etc_before));
  EXPECT_EQ(std::vector<std::string>{"usbinput"},
            new_names("/var/run", run_before));
}

TEST_F(ReplaceFile, PassesOverATemporaryFileLeftByAnEarlierProcess) {
  write_file("/etc/usbinput", "old\n");
  // Also a link there: creating the temporary file never follows it.
  const std::string left = "/etc/.usbinput." + std::to_string(::getpid());
  // With O_EXCL, open fails with EEXIST on this link without following it, so /etc/victim is never
  // made and the random mkostemp name is used instead.
  ASSERT_EQ(0, ::symlink("/etc/victim", left.c_str()));
  const std::vector<std::string> before = list_dir("/etc");
  ASSERT_EQ(replace_status::ok, replace_file("/etc/usbinput", "new\n"));
  EXPECT_EQ("new\n", read_file("/etc/usbinput"));
  EXPECT_EQ("/etc/victim", read_link(left.c_str()));
  EXPECT_FALSE(testing::exists("/etc/victim"));
  // The listing matches only if the random temporary name was renamed away and the planted link
  // was left in place.
  EXPECT_EQ(before, list_dir("/etc"));
}

TEST_F(ReplaceFile, MissingDirectoryIsAFailedOpen) {
  // open in a directory that does not exist fails with ENOENT, which is reported as open_failed;
  // nothing is created on the way.
  const replace_outcome outcome =
      replace_file_with_error("/etc/nowhere/usbinput", "x");
  EXPECT_EQ(replace_status::open_failed, outcome.status);
  EXPECT_EQ(ENOENT, outcome.error);
  EXPECT_FALSE(testing::exists("/etc/nowhere"));
}

TEST_F(ReplaceFile, FullFileSystemKeepsThePreviousFile) {
  testing::mount_small_tmpfs("/etc", 4096);
  const std::string previous(3000, 'p');
  write_file("/etc/usbinput", previous);

  const replace_outcome outcome =
      replace_file_with_error("/etc/usbinput", std::string(6000, 'n'));
  EXPECT_EQ(replace_status::write_failed, outcome.status);
  EXPECT_EQ(ENOSPC, outcome.error);
  EXPECT_EQ(previous, read_file("/etc/usbinput"));
  EXPECT_EQ(std::vector<std::string>{"usbinput"}, list_dir("/etc"));
}

TEST_F(ReplaceFile, RenameOntoADirectoryFailsAndCleansUp) {
  ASSERT_EQ(0, ::mkdir("/etc/usbinput", 0755));
  const std::vector<std::string> before = list_dir("/etc");
  // The temporary file is written, but renaming a regular file onto a directory fails with EISDIR.
  // The temporary file is then unlinked, and the directory stays empty.
  const replace_outcome outcome = replace_file_with_error("/etc/usbinput", "x");
  EXPECT_EQ(replace_status::write_failed, outcome.status);
  EXPECT_EQ(EISDIR, outcome.error);
  EXPECT_EQ(std::vector<std::string>{}, list_dir("/etc/usbinput"));
  EXPECT_EQ(before, list_dir("/etc"));
}

using PreparedReplacement = PrivateRootTest;

// Prepared, the new bytes wait beside the name, which keeps its content
// until the commit; a second commit changes nothing more.
TEST_F(PreparedReplacement, ReplacesTheNameOnlyAtTheCommit) {
  write_file("/etc/X11/Xinput/configstat", "old\n");
  const std::vector<std::string> before = list_dir("/etc/X11/Xinput");
  // The default writeback starts the write early. Only the temporary .configstat.<pid> appears,
  // and the name keeps its old bytes until commit.
  prepared_replacement replacement("/etc/X11/Xinput/configstat", "new\n");
  EXPECT_EQ("old\n", read_file("/etc/X11/Xinput/configstat"));
  EXPECT_EQ(std::vector<std::string>{".configstat." + std::to_string(::getpid())},
            new_names("/etc/X11/Xinput", before));
  const replace_outcome outcome = replacement.commit();
  EXPECT_EQ(replace_status::ok, outcome.status);
  EXPECT_EQ("new\n", read_file("/etc/X11/Xinput/configstat"));
  EXPECT_EQ(before, list_dir("/etc/X11/Xinput"));
  EXPECT_EQ(0644, mode_of("/etc/X11/Xinput/configstat"));

  // The first commit released the descriptor, so this one reports write_failed with EBADF and
  // renames nothing.
  const replace_outcome again = replacement.commit();
  EXPECT_EQ(replace_status::write_failed, again.status);
  EXPECT_EQ("new\n", read_file("/etc/X11/Xinput/configstat"));
}

// A writer that stops before the commit leaves the old file and no
// temporary one; a preparation that failed says so at the commit, as
// replace_file_with_error would have.
TEST_F(PreparedReplacement, DroppedOrFailedLeavesTheOldFile) {
  write_file("/etc/usbinput", "old\n");
  const std::vector<std::string> before = list_dir("/etc");
  {
    // The destructor unlinks the temporary file of a replacement that was never committed.
    const prepared_replacement dropped("/etc/usbinput", "new\n");
  }
  EXPECT_EQ("old\n", read_file("/etc/usbinput"));
  EXPECT_EQ(before, list_dir("/etc"));

  // The constructor already stored open_failed with ENOENT; commit only returns that outcome.
  prepared_replacement nowhere("/etc/nowhere/usbinput", "x");
  const replace_outcome missing = nowhere.commit();
  EXPECT_EQ(replace_status::open_failed, missing.status);
  EXPECT_EQ(ENOENT, missing.error);

  testing::mount_small_tmpfs("/etc", 4096);
  write_file("/etc/usbinput", std::string(3000, 'p'));
  // The write fails in the constructor, which removes the temporary file at once; commit then
  // reports the stored ENOSPC.
  prepared_replacement full("/etc/usbinput", std::string(6000, 'n'));
  const replace_outcome outcome = full.commit();
  EXPECT_EQ(replace_status::write_failed, outcome.status);
  EXPECT_EQ(ENOSPC, outcome.error);
  EXPECT_EQ(std::string(3000, 'p'), read_file("/etc/usbinput"));
  EXPECT_EQ(std::vector<std::string>{"usbinput"}, list_dir("/etc"));
}

}  // namespace
}  // namespace station
