#include "unique_fd.h"

#include <fcntl.h>

#include <utility>

#include "gtest/gtest.h"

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

}  // namespace
}  // namespace station
