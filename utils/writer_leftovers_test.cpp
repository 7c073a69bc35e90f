/*
 * Checks the two name tests on a table of names. It then builds leftovers and near misses under
 * the test's root, and checks that remove_writer_leftovers deletes exactly the leftovers and
 * counts them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "private_root.h"
#include "stationutils.h"

namespace station {
namespace {

using testing::exists;
using testing::PrivateRootTest;
using RemoveWriterLeftovers = PrivateRootTest;
using testing::write_file;

TEST(WriterLeftovers, KnowsOnlyTheExactShapes) {
  struct Case {
    const char* name;
    bool replacement, link;
  };
  // The base here is "usbinput", so a tail counts only as six letters or digits or as one to ten
  // digits: ".usbinput.12a" is neither, and eleven digits are one too many for a process id.
  const Case cases[] = {
      {".usbinput.a1B2c3", true, false},
      {".usbinput.a1B2c", false, false},
      {".usbinput.a1B2c34", false, false},
      {".usbinput.a1-2c3", false, false},
      {".usbinput.1", true, false},  // the writer's process id
      {".usbinput.4194304", true, false},
      {".usbinput.12345678901", false, false},
      {".usbinput.", false, false},
      {".usbinput.12a", false, false},
      {"usbinput.a1B2c3", false, false},
      {".usbinputXa1B2c3", false, false},
      {".usbhub.a1B2c3", false, false},  // another base
      {".link-1", false, true},
      {".link-4194304", false, true},
      {".link-12345678901", false, false},
      {".link-", false, false},
      {".link-12a", false, false},
      {"link-12", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.replacement, is_replacement_leftover(c.name, "usbinput"));
    EXPECT_EQ(c.link, is_link_leftover(c.name));
  }
}

TEST_F(RemoveWriterLeftovers, RemovesTheExactShapesAndNothingElse) {
  const char* leftovers[] = {"/etc/.usbinput.Ab12Cd", "/etc/.usbhub.000000",
                             "/etc/X11/Xinput/.configstat.zzZZ99",
                             "/var/lib/stationinput/.remembered.q1w2e3",
                             "/etc/stationinput/.seats.4242"};
  ASSERT_EQ(0, ::mkdir(k_seats_dir, 0755));
  for (const char* path : leftovers)
    write_file(path, "cut");
  // The link is judged by its name and lstat alone, never by its target.
  ASSERT_EQ(0, ::symlink("/dev/input/event3", "/etc/X11/Xinput/.link-4242"));
  // Each of these misses a leftover by one step: the bare file, five places, a base that belongs
  // to another directory, and a link tail that is no number.
  const char* kept[] = {"/etc/usbinput",
                        "/etc/.usbinput.Ab12C",
                        "/etc/.configstat.Ab12Cd",
                        "/etc/X11/Xinput/.link-x",
                        "/var/lib/stationinput/lock",
                        "/etc/stationinput/seats"};
  for (const char* path : kept)
    write_file(path, "keep");
  // Its name has the six-place shape of a usbhub leftover, but remove_in skips anything that is
  // neither a regular file nor a link.
  ASSERT_EQ(0, ::mkdir("/etc/.usbhub.dir123", 0755));

  // The five leftover files and the one link.
  EXPECT_EQ(6, remove_writer_leftovers());
  for (const char* path : leftovers)
    EXPECT_FALSE(exists(path)) << path;
  struct stat st;
  // lstat checks the link itself rather than its target.
  EXPECT_NE(0, ::lstat("/etc/X11/Xinput/.link-4242", &st));
  for (const char* path : kept)
    EXPECT_TRUE(exists(path)) << path;
  EXPECT_TRUE(exists("/etc/.usbhub.dir123"));
}

}  // namespace
}  // namespace station
