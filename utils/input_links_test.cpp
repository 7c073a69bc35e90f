/*
 * Checks the input link maker, from plan to disk. The plan tests build tables with device() and
 * compare plan_links, flattened by as_list, against placeholders() changed by retarget and by
 * appended names, so the creation order is checked along with every target. The MakeLinks tests
 * run make_link_for_usbinput and write_links on /etc/X11/Xinput under the PrivateRootTest fixture.
 * They read the result back through expect_links, which also requires that no other name, such as
 * a leftover temporary link, is in the directory. format_link_failures and probe_link_directory
 * are also checked on their own.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "private_root.h"
#include "stationutils.h"

namespace station {
namespace {

using testing::PrivateRootTest;
using testing::read_link;

// Every field but type, screen, event and mouse is fixed, so a case differs from another only in
// what the link maker reads.
usbinput_entry device(int type, int screen, int event, int mouse) {
  usbinput_entry e;
  e.bus = 3;
  e.type = type;
  e.screen = screen;
  e.event = event;
  e.mouse = mouse;
  store_path(e.path, "usb-0000:00:1d.0-1/input0");
  return e;
}

using plan_list = std::vector<std::pair<std::string, std::string>>;

// Pairs of name and target in plan order, so EXPECT_EQ checks the order as well as the contents.
plan_list as_list(const link_plan& plan) {
  plan_list out;
  for (const link_plan_entry& link : plan.links)
    out.emplace_back(link.name, link.target);
  return out;
}

// The names and targets status and check compare against are the ones the
// link maker writes; a placeholder is either null node.
TEST(InputLinkNames, NamesTargetsAndPlaceholders) {
  EXPECT_EQ("/etc/X11/Xinput/magreader12", input_link_name(k_type_mag, 12));
  // Type 6 has no kind, so it gets no name; type 0 below likewise gets no target.
  EXPECT_EQ("", input_link_name(6, 0));
  // A mouse links to its mouse node, numbered by the mouse field; every other kind links to its
  // event node.
  EXPECT_EQ("/dev/input/mouse4",
            input_link_target(device(k_type_mse, 0, 9, 4)));
  EXPECT_EQ("/dev/input/event9",
            input_link_target(device(k_type_tch, 0, 9, 4)));
  EXPECT_EQ("", input_link_target(device(0, 0, 9, 4)));
  // An empty table leaves only the placeholders, and each must point at one of the two null nodes
  // whichever flag is given.
  for (const bool runtime_conf : {false, true}) {
    const link_plan plan = plan_links({}, runtime_conf);
    for (const link_plan_entry& link : plan.links)
      EXPECT_TRUE(is_placeholder_target(link.target)) << link.name;
  }
  EXPECT_FALSE(is_placeholder_target("/dev/input/event0"));
}

// The 50 placeholders in the order they are made.
plan_list placeholders(bool runtime_conf) {
  // The kinds in the order of the link maker's k_kinds; every station makes all five before the
  // next station starts.
  const char* const kinds[] = {"keyboard", "barcode", "magreader", "mouse",
                               "touch"};
  plan_list out;
  for (int station = 0; station < 10; ++station) {
    for (const std::string kind : kinds) {
      // Without the runtime flag a mouse placeholder points at /dev/null, and every other
      // placeholder points at /dev/input/null.
      const bool dev_null = kind == "mouse" && !runtime_conf;
      out.emplace_back("/etc/X11/Xinput/" + kind + std::to_string(station),
                       dev_null ? "/dev/null" : "/dev/input/null");
    }
  }
  return out;
}

// Sets the target of a name already in the list.
void retarget(plan_list& list, const std::string& leaf,
              const std::string& target) {
  // The name keeps its place in the list, as set_link keeps a name made earlier, so only its
  // target changes.
  for (auto& [name, t] : list) {
    if (name == "/etc/X11/Xinput/" + leaf)
      t = target;
  }
}

// The kind a link name carries reads back to its type (export files and
// identify's kinds name devices this way); nothing else is a kind.
TEST(InputLinkNames, KindNamesReadBackToTheirTypes) {
  // Every type in this range must have a kind whose name reads back to it.
  for (int type = k_type_kbd; type <= k_type_tch; ++type)
    EXPECT_EQ(type, input_link_type(input_link_kind(type)));
  // Matching is exact: a different case, a trailing station number or a type's short label is not
  // a kind.
  for (const char* name : {"", "any", "Keyboard", "keyboard0", "mse", "kbd"})
    EXPECT_EQ(std::nullopt, input_link_type(name)) << name;
}

TEST(PlanLinks, PlaceholdersForStationsZeroToNine) {
  for (const bool runtime_conf : {false, true}) {
    SCOPED_TRACE(runtime_conf);
    const link_plan plan = plan_links({}, runtime_conf);
    EXPECT_FALSE(plan.bad_type);
    EXPECT_EQ(placeholders(runtime_conf), as_list(plan));
  }
}

TEST(PlanLinks, DevicesTakeTheirStationsNames) {
  const usbinput_entry table[] = {
      device(k_type_kbd, 2, 5, 0),  device(k_type_mse, 1, 7, 3),
      device(k_type_tch, 11, 4, 0), device(k_type_bar, 0, 8, 0),
      device(k_type_mag, 9, 12, 1), device(k_type_bar, 0, 9, 0),
      device(k_type_kbd, -1, 6, 0),
  };
  // Stations 0 to 9 already have placeholders, so their devices only retarget them. Stations 11
  // and -1 have none and are appended after the 50 placeholders, in table order.
  plan_list want = placeholders(false);
  retarget(want, "keyboard2", "/dev/input/event5");
  // The entry's event 7 is ignored; mouse 3 gives /dev/input/mouse3.
  retarget(want, "mouse1", "/dev/input/mouse3");    // not its event node
  retarget(want, "barcode0", "/dev/input/event9");  // the later reader wins
  retarget(want, "magreader9", "/dev/input/event12");
  want.emplace_back("/etc/X11/Xinput/touch11", "/dev/input/event4");
  // Station -1 is not refused: its number is printed with the minus sign, and the name fits.
  want.emplace_back("/etc/X11/Xinput/keyboard-1", "/dev/input/event6");

  const link_plan plan = plan_links(table, false);
  EXPECT_FALSE(plan.bad_type);
  EXPECT_EQ(want, as_list(plan));
}

TEST(PlanLinks, StopsAtTheFirstEntryOfAnotherType) {
  // 0, 6, 65, 66 and -1 each lack a kind. The fourth entry, a valid keyboard after the bad one,
  // must not reach the plan.
  for (const int bad : {0, 6, 65, 66, -1}) {
    SCOPED_TRACE(bad);
    const usbinput_entry table[] = {
        device(k_type_kbd, 0, 1, 0),
        device(k_type_mse, 12, 0, 2),
        device(bad, 3, 9, 0),
        device(k_type_kbd, 3, 9, 0),
    };
    // The runtime flag is set, so mouse placeholders point at /dev/input/null here.
    plan_list want = placeholders(true);
    retarget(want, "keyboard0", "/dev/input/event1");
    // Entries before the bad one are kept, so the plan returned with bad_type still holds them.
    want.emplace_back("/etc/X11/Xinput/mouse12", "/dev/input/mouse2");

    const link_plan plan = plan_links(table, true);
    EXPECT_TRUE(plan.bad_type);
    EXPECT_EQ(want, as_list(plan));
  }
}

TEST(PlanLinks, NamesLongerThan29CharactersAreNotMade) {
  // "/etc/X11/Xinput/" is 16 characters, so a leaf of 13 makes 29, which fits the 30-byte buffer.
  // magreader10000 makes 30, and barcode-2147483648 makes 34.
  const usbinput_entry table[] = {
      device(k_type_mag, 9999, 1, 0),     // magreader9999: 29 characters
      device(k_type_mag, 10000, 2, 0),    // 30: not made
      device(k_type_kbd, 99999, 3, 0),    // keyboard99999: 29
      device(k_type_bar, INT_MIN, 4, 0),  // not made
      device(k_type_kbd, 4, INT_MIN, 0),  // event-2147483648 fits
  };
  plan_list want = placeholders(false);
  // The target is "/dev/input/event" (16) plus 11 characters, 27 in all, so it fits and replaces
  // the placeholder.
  retarget(want, "keyboard4", "/dev/input/event-2147483648");
  want.emplace_back("/etc/X11/Xinput/magreader9999", "/dev/input/event1");
  want.emplace_back("/etc/X11/Xinput/keyboard99999", "/dev/input/event3");

  const link_plan plan = plan_links(table, false);
  EXPECT_FALSE(plan.bad_type);
  EXPECT_EQ(want, as_list(plan));
}

// ---- The links themselves ----

std::vector<std::string> xinput_names() {
  // Sorted because the directory order is not fixed; filenames only, so the list compares with the
  // leaves that expect_links collects.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("/etc/X11/Xinput"))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Every planned name is a link to its target, and the directory holds
// nothing else but `others`.
void expect_links(const plan_list& want, std::vector<std::string> others = {}) {
  // Each planned leaf joins `others`, so the final equality fails on any extra name, such as a
  // temporary .link- name, and on any missing one.
  for (const auto& [name, target] : want) {
    SCOPED_TRACE(name);
    EXPECT_EQ(target, read_link(name));
    others.push_back(std::filesystem::path(name).filename());
  }
  std::sort(others.begin(), others.end());
  EXPECT_EQ(others, xinput_names());
}

using MakeLinks = PrivateRootTest;

TEST_F(MakeLinks, PlaceholdersWithAndWithoutRuntimeFlag) {
  for (const bool runtime_conf : {false, true}) {
    SCOPED_TRACE(runtime_conf);
    // The second pass runs over the links of the first, so it also shows that existing links are
    // replaced: the mouse placeholders move from /dev/null to /dev/input/null.
    EXPECT_EQ(0, make_link_for_usbinput({}, runtime_conf));
    expect_links(placeholders(runtime_conf));
  }
}

TEST_F(MakeLinks, ReplacesFilesAndOldLinksInPlace) {
  // A regular file, a link to a placeholder's name and a link to a device's name must all be
  // replaced by rename, which overwrites them.
  testing::write_file("/etc/X11/Xinput/keyboard0", "a regular file");
  ASSERT_EQ(0, ::symlink("/dev/input/event40", "/etc/X11/Xinput/mouse0"));
  ASSERT_EQ(0, ::symlink("/dev/input/event41", "/etc/X11/Xinput/touch12"));
  const usbinput_entry table[] = {device(k_type_kbd, 0, 3, 0),
                                  device(k_type_tch, 12, 6, 0)};

  EXPECT_EQ(0, make_link_for_usbinput(table, false));
  plan_list want = placeholders(false);
  // mouse0's old link to event40 is not a device in the table, so it becomes the /dev/null
  // placeholder again.
  retarget(want, "keyboard0", "/dev/input/event3");
  want.emplace_back("/etc/X11/Xinput/touch12", "/dev/input/event6");
  expect_links(want);
}

TEST_F(MakeLinks, BadTypeLeavesLaterNamesAsTheyWere) {
  ASSERT_EQ(0, ::symlink("/dev/input/event40", "/etc/X11/Xinput/keyboard15"));
  const usbinput_entry table[] = {
      device(k_type_mse, 0, 1, 4), device(k_type_kbd, 1, 2, 0),
      device(66, 1, 3, 0), device(k_type_kbd, 15, 5, 0)};

  // The links are made, yet bad_type alone makes the result -1.
  EXPECT_EQ(-1, make_link_for_usbinput(table, false));
  plan_list want = placeholders(false);
  retarget(want, "mouse0", "/dev/input/mouse4");
  retarget(want, "keyboard1", "/dev/input/event2");
  // keyboard15 is not a placeholder station, so its old link to event40 is left as it was.
  want.emplace_back("/etc/X11/Xinput/keyboard15", "/dev/input/event40");
  expect_links(want);
}

// A name held by a directory cannot be replaced: it is named on standard
// error and passed over, and the others are made as usual.
TEST_F(MakeLinks, ANameThatCannotBeReplacedIsNamedAndPassedOver) {
  // A directory with a file in it cannot be replaced by a renamed link; rename reports EISDIR.
  ASSERT_EQ(0, ::mkdir("/etc/X11/Xinput/touch0", 0755));
  testing::write_file("/etc/X11/Xinput/touch0/keep", "");
  const usbinput_entry table[] = {device(k_type_tch, 0, 3, 0),
                                  device(k_type_kbd, 0, 2, 0)};
  ::testing::internal::CaptureStderr();
  // Other links were made, so one name passed over still gives 0.
  EXPECT_EQ(0, make_link_for_usbinput(table, true));
  EXPECT_EQ("Unable to make the link /etc/X11/Xinput/touch0: Is a directory\n",
            ::testing::internal::GetCapturedStderr());

  plan_list want = placeholders(true);
  retarget(want, "keyboard0", "/dev/input/event2");
  std::erase_if(want, [](const auto& link) {
    return link.first == "/etc/X11/Xinput/touch0";
  });
  // touch0 is the only extra name, so no temporary link stayed behind after the failed rename.
  expect_links(want, {"touch0"});  // no temporary link left beside it
  EXPECT_TRUE(std::filesystem::is_directory("/etc/X11/Xinput/touch0"));
}

// Not one link can be made: the link maker fails, naming the directory and
// the reason once, and creates nothing.
TEST_F(MakeLinks, NoLinkAtAllIsAFailureNamingTheDirectory) {
  struct Case {
    const char* what;
    void (*spoil)();
    int error;
    const char* err;
  };
  // A missing directory gives ENOENT and a read-only one EROFS; the single error line carries the
  // errno of the first failure.
  const Case cases[] = {
      {"missing", [] { ASSERT_EQ(0, ::rmdir("/etc/X11/Xinput")); }, ENOENT,
       "Error: Unable to make the links in /etc/X11/Xinput: No such file or "
       "directory\n"},
      {"read-only", [] { testing::remount_read_only("/etc/X11/Xinput"); },
       EROFS,
       "Error: Unable to make the links in /etc/X11/Xinput: Read-only file "
       "system\n"},
  };
  const usbinput_entry table[] = {device(k_type_kbd, 0, 2, 0)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh root for each case, so the second case does not start from the first one's missing
    // directory.
    testing::lay_fresh_root();
    c.spoil();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(-1, make_link_for_usbinput(table, false));
    EXPECT_EQ(c.err, ::testing::internal::GetCapturedStderr());
    // The probe reaches the same errno through the same temporary-link step that write_links uses.
    EXPECT_EQ(c.error, probe_link_directory());
  }
  EXPECT_FALSE(testing::exists("/etc/X11/Xinput/keyboard0"));
}

TEST_F(MakeLinks, MissingDirectoryIsNotCreated) {
  ASSERT_EQ(0, ::rmdir("/etc/X11/Xinput"));
  const usbinput_entry table[] = {device(k_type_kbd, 0, 2, 0)};
  ::testing::internal::CaptureStderr();
  // Standard error is captured only to keep it out of the output; the check is that the directory
  // is not created again.
  EXPECT_EQ(-1, make_link_for_usbinput(table, false));
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(testing::exists("/etc/X11/Xinput"));
}

// What write_links counts: every name made, every name passed over with
// its errno, in creation order.
TEST_F(MakeLinks, CountsTheLinksMadeAndThoseThatFailed) {
  const link_plan plan = plan_links({}, false);
  // The empty plan holds the 50 placeholders: 10 stations of 5 kinds.
  ASSERT_EQ(50u, plan.links.size());

  // In a fresh directory every link is created new.
  const link_outcome all = write_links(plan);
  EXPECT_EQ(50, all.made);
  EXPECT_TRUE(all.failures.empty());
  EXPECT_FALSE(all.none_made());

  ASSERT_EQ(0, ::unlink("/etc/X11/Xinput/mouse3"));
  ASSERT_EQ(0, ::mkdir("/etc/X11/Xinput/mouse3", 0755));
  ASSERT_EQ(0, ::unlink("/etc/X11/Xinput/barcode7"));
  ASSERT_EQ(0, ::mkdir("/etc/X11/Xinput/barcode7", 0755));
  // This second write runs over the existing links. Only the two names turned into directories
  // fail, listed in creation order: station 3 comes before station 7.
  const link_outcome some = write_links(plan);
  EXPECT_EQ(48, some.made);
  ASSERT_EQ(2u, some.failures.size());
  EXPECT_EQ("/etc/X11/Xinput/mouse3", some.failures[0].name);
  EXPECT_EQ(EISDIR, some.failures[0].error);
  EXPECT_EQ("/etc/X11/Xinput/barcode7", some.failures[1].name);
  EXPECT_FALSE(some.none_made());

  std::filesystem::remove_all("/etc/X11/Xinput");
  // With the directory gone, every symlink of the temporary name fails with ENOENT, so nothing is
  // made and none_made holds.
  const link_outcome none = write_links(plan);
  EXPECT_EQ(0, none.made);
  EXPECT_EQ(50u, none.failures.size());
  for (const link_failure& failure : none.failures)
    EXPECT_EQ(ENOENT, failure.error) << failure.name;
  EXPECT_TRUE(none.none_made());
}

// The messages for standard error, from the outcome alone.
TEST(LinkFailures, OneLineForNoLinkAtAllElseOneLinePerName) {
  struct Case {
    const char* what;
    link_outcome outcome;
    const char* text;
  };
  // Each outcome is built as {made, failures}. An outcome with nothing made and no failures prints
  // nothing. When none is made, one line reports the errno of the first failure only.
  const Case cases[] = {
      {"all made", {50, {}}, ""},
      {"nothing to make", {0, {}}, ""},
      {"none made",
       {0,
        {{"/etc/X11/Xinput/keyboard0", EACCES},
         {"/etc/X11/Xinput/barcode0", EACCES}}},
       "Error: Unable to make the links in /etc/X11/Xinput: Permission "
       "denied\n"},
      {"some passed over",
       {48,
        {{"/etc/X11/Xinput/touch0", EISDIR},
         {"/etc/X11/Xinput/mouse9", EBUSY}}},
       "Unable to make the link /etc/X11/Xinput/touch0: Is a directory\n"
       "Unable to make the link /etc/X11/Xinput/mouse9: Device or resource "
       "busy\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.text, format_link_failures(c.outcome));
  }
}

// The probe makes and then removes its temporary link, so the directory stays empty.
TEST_F(MakeLinks, ProbeLeavesNothingBehind) {
  EXPECT_EQ(0, probe_link_directory());
  EXPECT_TRUE(xinput_names().empty());
  ASSERT_EQ(0, ::rmdir("/etc/X11/Xinput"));
  EXPECT_EQ(ENOENT, probe_link_directory());
}

}  // namespace
}  // namespace station
