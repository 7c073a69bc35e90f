#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "private_root.h"
#include "stationutils.h"

namespace station {
namespace {

using testing::PrivateRootTest;
using StateLock = PrivateRootTest;

// Each take opens the file anew, so two holds in one process contend as two
// processes would.
TEST_F(StateLock, ExcludesWritersAndSharesReaders) {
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

// A reader that must change nothing creates no lock file or directory,
// leaves a writer's mark and the file's mode as they are, and still waits
// for a writer and keeps one out.
TEST_F(StateLock, ReadOnlyHoldChangesNothing) {
  ASSERT_EQ(0, ::rmdir(k_state_dir));
  const state_lock none = take_state_lock_read_only(0);
  EXPECT_EQ(lock_status::unavailable, none.status());
  EXPECT_EQ(ENOENT, none.error());
  EXPECT_FALSE(testing::exists(k_state_dir));

  ASSERT_EQ(0, ::mkdir(k_state_dir, 0700));
  testing::write_file(k_lock_path, "1234\n");  // a writer cut short
  ASSERT_EQ(0, ::chmod(k_lock_path, 0644));
  struct stat before {};
  ASSERT_EQ(0, ::stat(k_lock_path, &before));
  {
    const state_lock reader = take_state_lock_read_only(0);
    ASSERT_TRUE(reader.held());
    EXPECT_EQ(lock_status::timed_out,
              take_state_lock(lock_mode::exclusive, 20).status());
    struct stat after {};
    ASSERT_EQ(0, ::stat(k_lock_path, &after));
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_EQ(before.st_ctim.tv_sec, after.st_ctim.tv_sec);
    EXPECT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec);
    EXPECT_EQ("1234\n", testing::read_file(k_lock_path));
    EXPECT_TRUE(take_state_lock(lock_mode::shared, 0).held());
  }

  const state_lock writer = take_state_lock(lock_mode::exclusive, 0);
  ASSERT_TRUE(writer.held());
  EXPECT_EQ(lock_status::timed_out, take_state_lock_read_only(20).status());
}

TEST_F(StateLock, RefusesALockFileThatIsNoRegularFile) {
  ASSERT_EQ(0, ::mkdir(k_lock_path, 0755));
  const state_lock lock = take_state_lock(lock_mode::exclusive, 0);
  EXPECT_EQ(lock_status::unavailable, lock.status());
  EXPECT_NE(0, lock.error());
}

}  // namespace
}  // namespace station
