/*
 * Tests read_bounded_file and read_whole_file in a private root. A regular file, a link to it, an
 * empty file and a /proc file that claims no size must all read whole. Names that are absent are
 * classed missing, and everything else that fails is refused, with its reason and errno.
 * read_whole_file prints only the refused ones.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "gtest/gtest.h"
#include "private_root.h"
#include "stationutils.h"

namespace station {
namespace {

using ReadBoundedFile = testing::PrivateRootTest;

// The numbered lines total about 23890 bytes, more than one 16384-byte chunk, so several reads are
// needed. The tail puts a NUL inside the text, which must be kept.
TEST_F(ReadBoundedFile, ReadsEveryByteOfARegularFile) {
  std::string big;
  for (int i = 0; i < 5000; ++i)
    big += std::to_string(i) + '\n';
  big += std::string("\0tail", 5);
  testing::write_file("/etc/big", big);
  testing::write_file("/etc/empty", "");
  ASSERT_EQ(0, ::symlink("/etc/big", "/etc/link"));
  for (const char* path : {"/etc/big", "/etc/link"}) {
    SCOPED_TRACE(path);
    const file_text file = read_bounded_file(path);
    EXPECT_EQ(read_status::ok, file.status);
    EXPECT_EQ(big, file.text);
  }
  EXPECT_EQ(read_status::ok, read_bounded_file("/etc/empty").status);
  // A sysfs attribute claims a page; a /proc file claims nothing.
  const file_text self = read_bounded_file("/proc/self/stat");
  EXPECT_EQ(read_status::ok, self.status);
  EXPECT_NE(std::string::npos, self.text.find(") "));
}

// Only a name that does not exist is missing. A dangling link and a link loop are refused with the
// strerror text. The FIFO, the device behind /etc/zero and the directory are refused as not
// regular. With a bound of 4, five bytes are refused and four accepted.
TEST_F(ReadBoundedFile, OnlyANameThatIsNotThereIsMissing) {
  ASSERT_EQ(0, ::symlink("/etc/nowhere", "/etc/dangling"));
  ASSERT_EQ(0, ::symlink("/etc/loop", "/etc/loop"));
  ASSERT_EQ(0, ::mkfifo("/etc/fifo", 0644));
  ASSERT_EQ(0, ::symlink("/dev/zero", "/etc/zero"));
  testing::write_file("/etc/file", "x");
  const std::size_t bound = 4;
  testing::write_file("/etc/five", "12345");
  testing::write_file("/etc/four", "1234");
  struct Case {
    const char* path;
    read_status status;
    const char* why;
    int error;  // the errno kept with the result
  };
  const Case cases[] = {
      {"/etc/missing", read_status::missing, "", ENOENT},
      {"/etc/file/below", read_status::missing, "", ENOTDIR},
      {"/etc/dangling", read_status::refused, "No such file or directory",
       ENOENT},
      {"/etc/loop", read_status::refused, "Too many levels of symbolic links",
       ELOOP},
      {"/etc/fifo", read_status::refused, "not a regular file", 0},
      {"/etc/zero", read_status::refused, "not a regular file", 0},
      {"/etc", read_status::refused, "not a regular file", 0},
      {"/etc/five", read_status::refused, "larger than 4 bytes", 0},
      {"/etc/four", read_status::ok, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const file_text file = read_bounded_file(c.path, bound);
    EXPECT_EQ(c.status, file.status);
    EXPECT_EQ(c.why, file.why);
    EXPECT_EQ(c.error, file.error);
  }
}

// /proc files claim no size: only reading shows one past the bound.
TEST_F(ReadBoundedFile, BoundsAFileThatClaimsNoSize) {
  // The stat text is longer than 8 bytes, so reading stops at byte 9 and refuses.
  const file_text file = read_bounded_file("/proc/self/stat", 8);
  EXPECT_EQ(read_status::refused, file.status);
  EXPECT_EQ("larger than 8 bytes", file.why);
}

// A missing file prints nothing, so the captured text holds only the FIFO's line.
TEST_F(ReadBoundedFile, ReadWholeFileNamesWhatItRefuses) {
  ASSERT_EQ(0, ::mkfifo("/etc/fifo", 0644));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(read_whole_file("/etc/fifo"));
  EXPECT_FALSE(read_whole_file("/etc/missing"));
  EXPECT_EQ("Error: Unable to read /etc/fifo: not a regular file\n",
            ::testing::internal::GetCapturedStderr());
}

}  // namespace
}  // namespace station
