/*
 * Tests for the /etc/usbinput table. format_usbinput_line is checked against golden lines and
 * against snprintf applied to the same format. parse_usbinput_line reads the fixed number columns
 * and the path from column 64. parse_usbinput skips short lines and stops at 64 entries, and
 * update_device_num adds to per-type counters. create_usbinput and load_from_usbinput are run
 * against real files, including the log copy, a read-only or full /etc, and a linked table.
 * make_entry and numbered_lines build inputs, and expect_same_entry compares them field by field.
 */
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "log_stamp.h"
#include "private_root.h"
#include "stationutils.h"

namespace station {
namespace {

using testing::PrivateRootTest;
using testing::read_file;
using testing::write_file;

// The arguments follow the printed order of the line. configured is narrowed to uint8_t, so
// callers keep it within 0..255.
usbinput_entry make_entry(int configured, int bus, int event, int screen,
                          int type, int mouse, int level,
                          std::string_view path) {
  usbinput_entry e;
  e.configured = static_cast<std::uint8_t>(configured);
  e.bus = bus;
  e.event = event;
  e.screen = screen;
  e.type = type;
  e.mouse = mouse;
  e.level = level;
  store_path(e.path, path);
  return e;
}

// Each field is checked on its own, so a failure names the column that went wrong.
void expect_same_entry(const usbinput_entry& want, const usbinput_entry& got) {
  EXPECT_EQ(want.configured, got.configured);
  EXPECT_EQ(want.bus, got.bus);
  EXPECT_EQ(want.event, got.event);
  EXPECT_EQ(want.screen, got.screen);
  EXPECT_EQ(want.type, got.type);
  EXPECT_EQ(want.mouse, got.mouse);
  EXPECT_EQ(want.level, got.level);
  EXPECT_EQ(path_text(want.path), path_text(got.path));
}

const usbinput_entry k_keyboard =
    make_entry(1, 3, 2, 0, 1, 0, 1, "usb-0000:00:1d.0-1/input0");
const usbinput_entry k_mouse =
    make_entry(0, 3, 7, 1, 2, 1, 2, "usb-0000:00:1d.0-1.3/input0");
// This is k_keyboard written at index 0: 'D', the confirmation 1, then the index as two digits
// gives "D100".
const char k_keyboard_line[] =
    "D100(kbd): Bus=03 Dev#=002 Srn#=00 Prot=01 Mouse=00 Lev=01 "
    "Path=usb-0000:00:1d.0-1/input0\n";
const char k_mouse_line_at_5[] =
    "D005(mse): Bus=03 Dev#=007 Srn#=01 Prot=02 Mouse=01 Lev=02 "
    "Path=usb-0000:00:1d.0-1.3/input0\n";

TEST(UsbinputLine, GoldenLines) {
  struct Case {
    usbinput_entry entry;
    int index;
    const char* line;
  };
  const Case cases[] = {
      {k_keyboard, 0, k_keyboard_line},
      {k_mouse, 5, k_mouse_line_at_5},
      {make_entry(0, 3, 1234, -1, 5, 0, 0, "p"), 63,
       "D063(tch): Bus=03 Dev#=1234 Srn#=-01 Prot=05 Mouse=00 Lev=00 Path=p\n"},
      {make_entry(1, 0, 0, 0, 66, 0, 0, ""), 7,
       "D107(\?\?\?): Bus=00 Dev#=000 Srn#=00 Prot=66 Mouse=00 Lev=00 Path=\n"},
      {make_entry(0, 3, 0, 0, 3, 0, 0, "b"), 10,
       "D010(bar): Bus=03 Dev#=000 Srn#=00 Prot=03 Mouse=00 Lev=00 Path=b\n"},
      {make_entry(0, 3, 0, 0, 4, 0, 0, "m"), 99,
       "D099(mag): Bus=03 Dev#=000 Srn#=00 Prot=04 Mouse=00 Lev=00 Path=m\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.line, format_usbinput_line(c.entry, c.index));
  }
}

TEST(UsbinputLine, ExtremeNumbersAndAFullPathAreWrittenWhole) {
  const std::string path(k_path_max, 'x');
  // INT_MIN has no positive int counterpart; append_number reaches its magnitude through unsigned.
  // The INT_MIN index is written as "-2147483648" straight after the confirmation 255.
  const usbinput_entry e = make_entry(255, INT_MIN, INT_MIN, INT_MIN, INT_MIN,
                                      INT_MIN, INT_MIN, path);
  const std::string n = "-2147483648";
  EXPECT_EQ("D255" + n + "(\?\?\?): Bus=" + n + " Dev#=" + n + " Srn#=" + n +
                " Prot=" + n + " Mouse=" + n + " Lev=" + n + " Path=" + path +
                "\n",
            format_usbinput_line(e, INT_MIN));
}

// The line is written by hand; it must be what printf makes of the file's
// format for every width a number can take, negative ones included.
TEST(UsbinputLine, IsWhatPrintfMakesOfTheFormat) {
  // The values cover every digit count from 1 to 10, with both signs and both extremes.
  const int values[] = {INT_MIN, INT_MIN + 1, -1000, -999, -100, -99, -10, -9,
                        -1,      0,           1,     9,    10,   99,  100, 999,
                        1000,    123456,      INT_MAX};
  const std::size_t n = std::size(values);
  for (std::size_t i = 0; i < n; ++i) {
    // v rotates through the values, so across the iterations each field, including the index v(6),
    // meets each value.
    const auto v = [&](std::size_t k) { return values[(i + k) % n]; };
    // The expression i * 37 % 256 keeps configured within uint8_t. The path length varies from 0
    // upward and never passes k_path_max.
    const usbinput_entry e =
        make_entry(static_cast<int>(i * 37 % 256), v(0), v(1), v(2), v(3),
                   v(4), v(5), std::string(i * 3 % (k_path_max + 1), 'p'));
    char want[512];
    // %s needs a NUL-terminated string, which a string_view does not promise, hence the temporary
    // std::string copies.
    std::snprintf(want, sizeof want,
                  "D%d%2.2d(%s): Bus=%2.2d Dev#=%3.3d Srn#=%2.2d Prot=%2.2d "
                  "Mouse=%2.2d Lev=%2.2d Path=%s\n",
                  e.configured, v(6), std::string(type_label(e.type)).c_str(),
                  e.bus, e.event, e.screen, e.type, e.mouse, e.level,
                  std::string(path_text(e.path)).c_str());
    SCOPED_TRACE(want);
    EXPECT_EQ(want, format_usbinput_line(e, v(6)));
  }
}

TEST(UsbinputLine, ReadsBackWhatWasWritten) {
  const usbinput_entry entries[] = {
      k_keyboard,
      k_mouse,
      make_entry(1, 99, 999, 99, 5, 99, 99, std::string(k_path_max, 'z')),
      make_entry(0, 0, 0, 0, 3, 0, 0, ""),
  };
  for (const usbinput_entry& e : entries) {
    const std::string line = format_usbinput_line(e, 5);
    SCOPED_TRACE(line);
    // The newline is dropped so the parser sees the line without its newline. Every number here
    // fits its column, so each field reads back exactly.
    const std::optional<usbinput_entry> got =
        parse_usbinput_line(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(got);
    expect_same_entry(e, *got);
  }
}

// Per the existing comments, every window after the overflowing field shifts onto "=0". Type,
// mouse 4 and level 1 therefore all read 0, and the path gains a leading '='.
TEST(UsbinputLine, WiderNumbersShiftTheLaterColumns) {
  const std::string path = "usb-0000:00:1d.0-1/input0";
  struct Case {
    usbinput_entry entry;
    int event;
    int screen;
  };
  const Case cases[] = {
      // Dev#=1234: the event column holds 123, and every later window
      // starts at the '=' of its field name.
      {make_entry(1, 3, 1234, 2, 1, 4, 1, path), 123, 0},
      // Srn#=-01: the station column holds "-0".
      {make_entry(1, 3, 5, -1, 1, 4, 1, path), 5, 0},
  };
  for (const Case& c : cases) {
    const std::string line = format_usbinput_line(c.entry, 0);
    SCOPED_TRACE(line);
    const std::optional<usbinput_entry> got =
        parse_usbinput_line(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(got);
    EXPECT_EQ(1, got->configured);
    EXPECT_EQ(3, got->bus);
    EXPECT_EQ(c.event, got->event);
    EXPECT_EQ(c.screen, got->screen);
    EXPECT_EQ(0, got->type);
    EXPECT_EQ(0, got->mouse);
    EXPECT_EQ(0, got->level);
    EXPECT_EQ("=" + path, path_text(got->path));
  }
}

TEST(UsbinputLine, OnlyTheColumnsAreRead) {
  // Another marker, index and label; blanks, signs and letters in the
  // number columns.
  std::string line(k_keyboard_line, 64);
  const auto put = [&line](std::size_t pos, std::string_view text) {
    line.replace(pos, text.size(), text);
  };
  put(0, "X742");
  put(5, "zzz");
  put(15, " 3");
  put(23, "+12");
  put(32, "-4");
  put(40, "2x");
  put(49, "ab");
  put(56, "  ");
  // Worked reads: "X742" gives configured 7, and the index and label are ignored. " 3" gives 3,
  // "+12" gives 12, "-4" gives -4, and "2x" gives 2. "ab" and blanks have no digits, so they read
  // 0.
  const std::optional<usbinput_entry> got = parse_usbinput_line(line + "here");
  ASSERT_TRUE(got);
  expect_same_entry(make_entry(7, 3, 12, -4, 2, 0, 0, "here"), *got);
}

TEST(UsbinputLine, PathColumnHoldsAtMost63Characters) {
  // 64 dashes meet the length check exactly. A line of exactly 64 characters is accepted, with an
  // empty path.
  const std::string head(64, '-');
  for (const std::size_t length : {0u, 1u, 62u, 63u, 64u, 300u}) {
    SCOPED_TRACE(length);
    const std::string path(length, 'p');
    const std::optional<usbinput_entry> got = parse_usbinput_line(head + path);
    ASSERT_TRUE(got);
    EXPECT_EQ(path.substr(0, k_path_max), path_text(got->path));
  }
}

TEST(UsbinputLine, EveryPrefixOfAGoodLine) {
  // Subtracting 2 drops the terminating NUL and the '\n'.
  const std::string line(k_keyboard_line, sizeof k_keyboard_line - 2);
  for (std::size_t n = 0; n <= line.size(); ++n) {
    SCOPED_TRACE(n);
    const std::optional<usbinput_entry> got =
        parse_usbinput_line(std::string_view(line).substr(0, n));
    // Any line shorter than column 64 is refused. From there on the path is whatever part of the
    // token the prefix holds.
    if (n < 64) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got);
    expect_same_entry(make_entry(1, 3, 2, 0, 1, 0, 1, line.substr(64, n - 64)),
                      *got);
  }
}

// A text of n lines: line i holds station i and path "path<i>".
std::string numbered_lines(int n) {
  // Index and station stay within their two-digit columns while i < 100, which every caller here
  // keeps.
  std::string text;
  for (int i = 0; i < n; ++i)
    text += format_usbinput_line(
        make_entry(0, 3, i, i, 1, 0, 0, "path" + std::to_string(i)), i);
  return text;
}

TEST(UsbinputText, TakesAtMost64Lines) {
  struct Case {
    int lines;
    int count;
  };
  // From 65 lines on, the table stops at 64 entries and the remaining lines are ignored.
  const Case cases[] = {{0, 0}, {1, 1}, {63, 63}, {64, 64}, {65, 64}, {70, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    device_table table;
    ASSERT_EQ(c.count, parse_usbinput(numbered_lines(c.lines), table));
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(i, table[static_cast<std::size_t>(i)].screen);
      EXPECT_EQ("path" + std::to_string(i),
                path_text(table[static_cast<std::size_t>(i)].path));
    }
  }
}

TEST(UsbinputText, ShortLinesTakeNoEntryAndALastLineNeedsNoNewline) {
  std::string lines[3];
  for (int i = 0; i < 3; ++i)
    lines[i] = format_usbinput_line(
        make_entry(0, 3, i, i, 1, 0, 0, "path" + std::to_string(i)), i);
  lines[2].pop_back();
  // Three lines are refused: the empty one, "short line", and 63 dots, one short of the path
  // column. lines[2] has no newline and is still taken.
  const std::string text = "\nshort line\n" + lines[0] + std::string(63, '.') +
                           "\n" + lines[1] + lines[2];
  device_table table;
  ASSERT_EQ(3, parse_usbinput(text, table));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(i, table[static_cast<std::size_t>(i)].screen);
    EXPECT_EQ("path" + std::to_string(i),
              path_text(table[static_cast<std::size_t>(i)].path));
  }
}

TEST(UpdateDeviceNum, CountsEachTypeOnTopOfTheStartValues) {
  const usbinput_entry table[] = {
      make_entry(0, 3, 0, 0, 1, 0, 0, "a"),
      make_entry(0, 3, 0, 0, 2, 0, 0, "b"),
      make_entry(0, 3, 0, 1, 1, 0, 0, "c"),
      make_entry(0, 3, 0, 0, 5, 0, 0, "d"),
      make_entry(0, 3, 0, 0, 66, 0, 0, "e"),
      make_entry(0, 3, 0, 0, 0, 0, 0, "f"),
  };
  // The counters are added to, not reset.
  int kbd = 0, mse = 0, bar = 0, mag = 0, tch = 0;
  update_device_num(table, kbd, mse, bar, mag, tch);
  // Type 5 counts as tch, while types 66 and 0 match no case and are skipped.
  EXPECT_EQ(std::vector<int>({2, 1, 0, 0, 1}),
            std::vector<int>({kbd, mse, bar, mag, tch}));
  // A second call on the first two entries adds one kbd and one mse to the earlier totals.
  update_device_num(std::span(table).first(2), kbd, mse, bar, mag, tch);
  EXPECT_EQ(std::vector<int>({3, 2, 0, 0, 1}),
            std::vector<int>({kbd, mse, bar, mag, tch}));
}

// ---- The files ----

// The log's copy of a table written with its log flag, stamp masked.
std::string log_copy(const std::string& lines) {
  // The table text is followed by an extra "\n", because write_usbinput logs the text with a
  // newline appended.
  return "<stamp> libvesk-utils: Create /etc/usbinput\n" + lines + "\n";
}

// A log file with its stamps masked; "" when it cannot be read.
std::string masked_log(const char* path) {
  // A missing log reads as "", so a comparison with "" also covers a log that was never created.
  return testing::mask_log_stamps(read_file(path).value_or(""));
}

using CreateUsbinput = PrivateRootTest;

TEST_F(CreateUsbinput, WritesTheTableAndAppendsItsCopyToTheLog) {
  const usbinput_entry table[] = {k_keyboard, k_mouse};
  // The mouse is written at index 1 this time, so its line starts with "D001" rather than "D005".
  const std::string text =
      std::string(k_keyboard_line) +
      "D001(mse): Bus=03 Dev#=007 Srn#=01 Prot=02 Mouse=01 Lev=02 "
      "Path=usb-0000:00:1d.0-1.3/input0\n";

  ASSERT_EQ(0, create_usbinput(table, true));
  EXPECT_EQ(text, read_file("/etc/usbinput"));
  EXPECT_EQ(log_copy(text), masked_log("/var/log/usbinput.log"));

  ASSERT_EQ(0, create_usbinput(std::span(table).first(1), true));
  EXPECT_EQ(k_keyboard_line, read_file("/etc/usbinput"));
  // Each logged write appends its copy, so the log grows by one copy per call. A successful write
  // creates no start-up log.
  EXPECT_EQ(log_copy(text) + log_copy(k_keyboard_line),
            masked_log("/var/log/usbinput.log"));
  EXPECT_FALSE(testing::exists("/var/log/korvane-start.log"));
}

TEST_F(CreateUsbinput, EmptyTableAndNoLogFlag) {
  write_file("/etc/usbinput", k_keyboard_line);
  // An empty table still replaces the file, leaving it empty. Without the log flag, no log file
  // appears.
  ASSERT_EQ(0, create_usbinput({}, false));
  EXPECT_EQ("", read_file("/etc/usbinput"));
  EXPECT_FALSE(testing::exists("/var/log/usbinput.log"));

  ASSERT_EQ(0, create_usbinput({}, true));
  EXPECT_EQ(log_copy(""), masked_log("/var/log/usbinput.log"));
}

TEST_F(CreateUsbinput, UnopenableLogSendsTheCopyToStandardError) {
  // A directory at the log's path makes the log impossible to open as a file. The copy then goes
  // to stderr, and the write still returns 0.
  ASSERT_EQ(0, ::mkdir("/var/log/usbinput.log", 0755));
  const usbinput_entry table[] = {k_keyboard};
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(0, create_usbinput(table, true));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log_copy(k_keyboard_line), testing::mask_log_stamps(err));
  EXPECT_EQ(k_keyboard_line, read_file("/etc/usbinput"));
}

TEST_F(CreateUsbinput, ReadOnlyEtcIsAFailedOpen) {
  write_file("/etc/usbinput", k_keyboard_line);
  testing::remount_read_only("/etc");
  const usbinput_entry table[] = {k_mouse};
  // The open fails, so this returns -1. The old table stays, the failure goes to the start-up log,
  // and no table copy is logged.
  EXPECT_EQ(-1, create_usbinput(table, true));
  EXPECT_EQ(k_keyboard_line, read_file("/etc/usbinput"));
  EXPECT_EQ("<stamp> libvesk-utils: Unable to open /etc/usbinput\n",
            masked_log("/var/log/korvane-start.log"));
  EXPECT_FALSE(testing::exists("/var/log/usbinput.log"));
}

TEST_F(CreateUsbinput, FullDiskKeepsThePreviousTable) {
  // The 64 mouse lines are 92 bytes each, which is 5888 bytes. That exceeds the 4096-byte tmpfs,
  // which already holds the roughly 2830-byte previous table.
  testing::mount_small_tmpfs("/etc", 4096);
  const std::string previous = numbered_lines(40);  // about 2.8 kB
  write_file("/etc/usbinput", previous);
  std::vector<usbinput_entry> table(64, k_mouse);  // about 6 kB

  EXPECT_EQ(-1, create_usbinput(table, true));
  EXPECT_EQ(previous, read_file("/etc/usbinput"));
  EXPECT_EQ("<stamp> libvesk-utils: Unable to write /etc/usbinput\n",
            masked_log("/var/log/korvane-start.log"));
  EXPECT_FALSE(testing::exists("/var/log/usbinput.log"));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("/etc"))
    names.push_back(e.path().filename());
  EXPECT_EQ(std::vector<std::string>{"usbinput"}, names);  // no temporary
}

TEST_F(CreateUsbinput, ALinkedTableHasItsTargetReplaced) {
  write_file("/opt/usbinput", "old\n");
  // /etc/usbinput becomes a link to /opt/usbinput.
  ASSERT_EQ(0, ::symlink("/opt/usbinput", "/etc/usbinput"));
  const usbinput_entry table[] = {k_keyboard};
  ASSERT_EQ(0, create_usbinput(table, false));
  // The link itself survives, and the new text lands in its target.
  EXPECT_EQ("/opt/usbinput", testing::read_link("/etc/usbinput"));
  EXPECT_EQ(k_keyboard_line, read_file("/opt/usbinput"));
}

using LoadFromUsbinput = PrivateRootTest;

TEST_F(LoadFromUsbinput, MissingEmptyAndWrittenTables) {
  device_table table;
  // A missing file gives -1, while an empty one gives 0 entries.
  EXPECT_EQ(-1, load_from_usbinput(table));

  write_file("/etc/usbinput", "");
  EXPECT_EQ(0, load_from_usbinput(table));

  const usbinput_entry written[] = {k_keyboard, k_mouse};
  ASSERT_EQ(0, create_usbinput(written, false));
  // The entries come back in file order, unlike the usbhub reader, which puts the last line first.
  ASSERT_EQ(2, load_from_usbinput(table));
  expect_same_entry(k_keyboard, table[0]);
  expect_same_entry(k_mouse, table[1]);
}

}  // namespace
}  // namespace station
