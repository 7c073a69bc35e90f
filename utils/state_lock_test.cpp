#include <gtest/gtest.h>
#include <sys/stat.h>

#include "private_root.h"
#include "stationutils.h"

namespace station {
namespace {

using testing::PrivateRootTest;

// Each take opens the file anew, so two holds in one process contend as two
// processes would.
TEST_F(PrivateRootTest, StateLockExcludesWritersAndSharesReaders) {
  ::rmdir(k_state_dir);  // made again on the first take
  {
    const state_lock writer = take_state_lock(lock_mode::exclusive, 0);
    ASSERT_TRUE(writer.held());
    EXPECT_EQ(lock_status::timed_out,
              take_state_lock(lock_mode::exclusive, 20).status());
    EXPECT_EQ(lock_status::timed_out,
              take_state_lock(lock_mode::shared, 20).status());
  }
  {
    const state_lock reader = take_state_lock(lock_mode::shared, 0);
    ASSERT_TRUE(reader.held());
    EXPECT_TRUE(take_state_lock(lock_mode::shared, 0).held());
    EXPECT_EQ(lock_status::timed_out,
              take_state_lock(lock_mode::exclusive, 20).status());
  }
  state_lock moved = take_state_lock(lock_mode::exclusive, 0);
  ASSERT_TRUE(moved.held());
  state_lock owner = std::move(moved);
  EXPECT_FALSE(moved.held());
  EXPECT_FALSE(take_state_lock(lock_mode::exclusive, 0).held());
  owner = state_lock();
  EXPECT_TRUE(take_state_lock(lock_mode::exclusive, 0).held());
}

TEST_F(PrivateRootTest, StateLockRefusesALockFileThatIsNoRegularFile) {
  ASSERT_EQ(0, ::mkdir(k_lock_path, 0755));
  const state_lock lock = take_state_lock(lock_mode::exclusive, 0);
  EXPECT_EQ(lock_status::unavailable, lock.status());
  EXPECT_NE(0, lock.error());
}

}  // namespace
}  // namespace station
