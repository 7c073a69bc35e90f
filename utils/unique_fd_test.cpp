#include "unique_fd.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "gtest/gtest.h"
#include "unique_dir.h"

namespace station {
namespace {

bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

// A descriptor is closed exactly once, by its last owner; a moved-from
// owner holds nothing; close() reports the close.
TEST(UniqueFd, ClosesOnceAndMoves) {
  int raw = -1;
  {
    unique_fd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    raw = first.get();
    ASSERT_TRUE(first);
    unique_fd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(raw, second.get());
    unique_fd third;
    third = std::move(second);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  unique_fd closing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  raw = closing.get();
  EXPECT_TRUE(closing.close());
  EXPECT_FALSE(is_open(raw));
  EXPECT_FALSE(closing.close());

  unique_fd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  raw = kept.release();
  EXPECT_FALSE(kept);
  EXPECT_TRUE(is_open(raw));
  ::close(raw);
}

// The directory stream's descriptor is closed with its last owner; a
// directory that cannot be opened gives an empty owner and its errno.
TEST(UniqueDir, ClosesWithItsOwner) {
  int raw = -1;
  {
    unique_dir dir = open_dir("/");
    ASSERT_TRUE(dir);
    raw = ::dirfd(dir.get());
    const unique_dir moved = std::move(dir);
    EXPECT_FALSE(dir);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  errno = 0;
  EXPECT_FALSE(open_dir("/no/such/dir"));
  EXPECT_EQ(ENOENT, errno);
}

}  // namespace
}  // namespace station
