/*
 * Builds one status model from a fixed /etc/usbinput table, hub list, link map, configstat counts
 * and kernel list, then checks it three ways: the model's fields, the whole plain text character
 * for character, and the JSON parsed back. Every test using sample_model shares these inputs, so
 * changing k_table, k_hubs, k_links or k_kernel moves the expectations of all of them. Two tests
 * build from bare inputs to pin down the placeholder texts and the JSON's handling of bytes that
 * are not UTF-8.
 */
#include "status.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "table_builders.h"

namespace station::ctl {
namespace {

using station::testing::make_device;
using station::testing::make_hub;

// The NODE column draws on these numbers: a mouse shows its mouse number (mouse 0 gives
// /dev/input/mouse0), the other kinds their event number (the touch screen, event 9, gives
// /dev/input/event9).
usbinput_entry with_nodes(usbinput_entry entry, int event, int mouse) {
  entry.event = event;
  entry.mouse = mouse;
  return entry;
}

// Two stations. Station 0: a confirmed keyboard on hub 1, a provisional
// mouse and a touch screen; station 1: a provisional keyboard; a spare
// keyboard on station 3.
const std::vector<usbinput_entry> k_table = {
    with_nodes(make_device(k_type_kbd, 0, 1, "usb-0000:00:1d.0-1.1/input0"), 2,
               0),
    with_nodes(make_device(k_type_mse, 0, 0, "usb-0000:00:1d.0-1.2/input0"), 3,
               0),
    with_nodes(make_device(k_type_kbd, 1, 0, "usb-0000:00:1d.0-2.1/input0"), 4,
               0),
    with_nodes(make_device(k_type_tch, 0, 0, "usb-0000:00:1d.1-1/input0"), 9,
               3),
    with_nodes(make_device(k_type_kbd, 3, 0, "usb-0000:00:1d.0-3.1/input0"), 7,
               0),
};

// Station 6 lies beyond station_count 2, so its hub goes to other_hubs instead of under a station.
const usbhub_list k_hubs = {
    make_hub(0, 1, 19, "usb-0000:00:1d.0-1."),
    make_hub(1, 1, 19, "usb-0000:00:1d.0-2."),
    make_hub(6, 1, 19, "usb-0000:00:1d.0-4."),
};

// touch0 is absent, so station 0's touch screen has no link and is reported missing; /dev/null
// counts as a placeholder just as /dev/input/null does; mouse1 names a real node where station 1
// has no mouse, which gives differs.
const std::map<std::string, std::string> k_links = {
    {"/etc/X11/Xinput/keyboard0", "/dev/input/event2"},  // agrees
    {"/etc/X11/Xinput/mouse0", "/dev/input/mouse5"},     // differs
    {"/etc/X11/Xinput/barcode0", "/dev/input/null"},     // placeholder
    {"/etc/X11/Xinput/magreader0", "/dev/null"},         // placeholder too
    {"/etc/X11/Xinput/keyboard1", "/dev/input/event4"},  // agrees
    {"/etc/X11/Xinput/mouse1", "/dev/input/mouse0"},     // no mouse there
    {"/etc/X11/Xinput/touch1", "/dev/input/null"},
    {"/etc/X11/Xinput/barcode1", "/dev/input/null"},
    {"/etc/X11/Xinput/magreader1", "/dev/input/null"},
};

// The kernel lists the station devices but the touch screen, and a mouse
// new on hub 2; the spare keyboard now shows up as a mouse.
const std::vector<usbinput_entry> k_kernel = {
    k_table[0],
    k_table[1],
    k_table[2],
    with_nodes(make_device(k_type_mse, 1, 0, "usb-0000:00:1d.0-2.2/input0"), 5,
               1),
    with_nodes(make_device(k_type_mse, 2, 0, "usb-0000:00:1d.0-3.1/input0"), 8,
               2),
};

status_model sample_model() {
  status_inputs in;
  in.station_count = 2;
  in.table = k_table;
  in.hubs = &k_hubs;
  in.links = &k_links;
  // Fields in the order the text prints them: stations, assigned stations, keyboards, assigned
  // keyboards, mice, assigned mice.
  in.configstat = configstat_counts{2, 1, 3, 1, 1, 0};
  in.kernel = std::span<const usbinput_entry>(k_kernel);
  return build_status_model(in);
}

TEST(StatusModel, JudgesEachLinkAgainstWhatTheTablePublishes) {
  const status_model model = sample_model();
  ASSERT_EQ(2u, model.stations.size());
  struct Case {
    int station;
    std::size_t kind;  // index in k_shown_types
    std::optional<std::size_t> device;
    link_state state;
  };
  // A kind with no device agrees when its link is a placeholder and differs when it names a real
  // node, as station 1's mouse does; k_shown_types runs keyboard, mouse, touch, barcode,
  // magreader, as the text test shows.
  const Case cases[] = {
      {0, 0, 0, link_state::agrees},   {0, 1, 1, link_state::differs},
      {0, 2, 3, link_state::missing},  {0, 3, {}, link_state::agrees},
      {0, 4, {}, link_state::agrees},  {1, 0, 2, link_state::agrees},
      {1, 1, {}, link_state::differs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.station << " " << c.kind);
    const kind_view& kind = model.stations[c.station].kinds[c.kind];
    EXPECT_EQ(k_shown_types[c.kind], kind.type);
    EXPECT_EQ(c.device,
              kind.device ? std::optional(kind.device->index) : std::nullopt);
    EXPECT_EQ(c.state, kind.state);
  }
}

TEST(StatusModel, PlacesHubsAndOtherDevicesAndComparesWithTheKernel) {
  const status_model model = sample_model();
  ASSERT_EQ(1u, model.stations[0].hubs.size());
  EXPECT_TRUE(model.stations[0].hubs[0].in_force);
  ASSERT_EQ(1u, model.stations[1].hubs.size());
  EXPECT_FALSE(model.stations[1].hubs[0].in_force);  // no confirmed keyboard
  ASSERT_EQ(1u, model.other_hubs.size());
  EXPECT_EQ(6, model.other_hubs[0].station);

  // Entry 4 belongs to station 3, outside the two stations counted.
  ASSERT_EQ(1u, model.elsewhere.size());
  EXPECT_EQ(4u, model.elsewhere[0].index);

  EXPECT_TRUE(model.kernel_listed);
  // The kernel's mouse at 1d.0-3.1 has the same path as table entry 4, a keyboard, yet neither
  // matches the other, so matching goes by more than the path.
  ASSERT_EQ(2u, model.kernel_only.size());
  EXPECT_EQ("usb-0000:00:1d.0-2.2/input0", model.kernel_only[0].path);
  EXPECT_EQ("/dev/input/mouse1", model.kernel_only[0].node);
  EXPECT_EQ("usb-0000:00:1d.0-3.1/input0", model.kernel_only[1].path);
  ASSERT_EQ(2u, model.table_only.size());
  // Entry 3, the touch screen, is absent from k_kernel; table_only keeps table order.
  EXPECT_EQ(3u, model.table_only[0].index);
  EXPECT_EQ(4u, model.table_only[1].index);
}

// Columns are padded to their widest cell plus two spaces; a kind without a device shows dashes,
// and LINK ends each row with ok, WRONG and the actual target, MISSING, or placeholder.
TEST(StatusText, ShowsAlignedColumns) {
  EXPECT_EQ(
      "2 stations\n"
      "configstat: 2 stations (1 assigned), 3 keyboards (1 assigned), 1 mice "
      "(0 assigned)\n"
      "\n"
      "STATION  KIND       #  STATE        NODE               USB PATH        "
      "             LINK\n"
      "0        keyboard   0  confirmed    /dev/input/event2  "
      "usb-0000:00:1d.0-1.1/input0  ok\n"
      "0        mouse      1  provisional  /dev/input/mouse0  "
      "usb-0000:00:1d.0-1.2/input0  WRONG /dev/input/mouse5\n"
      "0        touch      3  provisional  /dev/input/event9  "
      "usb-0000:00:1d.1-1/input0    MISSING\n"
      "0        barcode    -  -            -                  -               "
      "             placeholder\n"
      "0        magreader  -  -            -                  -               "
      "             placeholder\n"
      "1        keyboard   2  provisional  /dev/input/event4  "
      "usb-0000:00:1d.0-2.1/input0  ok\n"
      "1        mouse      -  -            -                  -               "
      "             WRONG /dev/input/mouse0\n"
      "1        touch      -  -            -                  -               "
      "             placeholder\n"
      "1        barcode    -  -            -                  -               "
      "             placeholder\n"
      "1        magreader  -  -            -                  -               "
      "             placeholder\n"
      "\n"
      "HUBS OF /etc/usbhub\n"
      "STATION  HUB                  LEVEL  IN FORCE\n"
      "0        usb-0000:00:1d.0-1.  1      yes\n"
      "1        usb-0000:00:1d.0-2.  1      no (no confirmed keyboard)\n"
      "6        usb-0000:00:1d.0-4.  1      no (no confirmed keyboard)\n"
      "\n"
      "OTHER DEVICES OF /etc/usbinput\n"
      "#  KIND      STATION  STATE        NODE               USB PATH\n"
      "4  keyboard  3        provisional  /dev/input/event7  "
      "usb-0000:00:1d.0-3.1/input0\n"
      "\n"
      "LISTED BY THE KERNEL, NOT IN /etc/usbinput\n"
      "KIND   NODE               USB PATH\n"
      "mouse  /dev/input/mouse1  usb-0000:00:1d.0-2.2/input0\n"
      "mouse  /dev/input/mouse2  usb-0000:00:1d.0-3.1/input0\n"
      "\n"
      "IN /etc/usbinput, NO LONGER LISTED BY THE KERNEL\n"
      "#  KIND      STATION  STATE        NODE               USB PATH\n"
      "3  touch     0        provisional  /dev/input/event9  "
      "usb-0000:00:1d.1-1/input0\n"
      "4  keyboard  3        provisional  /dev/input/event7  "
      "usb-0000:00:1d.0-3.1/input0\n",
      render_status_text(sample_model()));
}

// With no configstat, hubs or kernel list, each section states so instead of vanishing, the
// station header still prints at its headings' widths, and the two kernel sections become one
// naming the unreadable file.
TEST(StatusText, SaysWhatIsEmptyOrUnknown) {
  status_inputs in;
  in.station_count = 0;
  EXPECT_EQ(
      "0 stations\n"
      "configstat: unreadable or missing\n"
      "\n"
      "STATION  KIND  #  STATE  NODE  USB PATH  LINK\n"
      "\n"
      "HUBS OF /etc/usbhub\n(none)\n"
      "\n"
      "OTHER DEVICES OF /etc/usbinput\n(none)\n"
      "\n"
      "THE KERNEL'S LIST\n(unreadable: /proc/bus/input/devices)\n",
      render_status_text(build_status_model(in)));
}

TEST(StatusJson, ReadsBackWithTheModelsFacts) {
  const std::string text = render_status_json(sample_model());
  ASSERT_EQ('\n', text.back());
  // ordered_json keeps keys in document order, so the key list checks the order they are written
  // in, not only their presence.
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items())
    keys.push_back(key);
  const std::vector<std::string> expected_keys = {
      "station_count", "configstat", "stations", "other_devices",
      "other_hubs",    "remembered", "kernel"};
  EXPECT_EQ(expected_keys, keys);

  EXPECT_EQ(2, doc["station_count"]);
  EXPECT_EQ(3, doc["configstat"]["total_keyboards"]);
  const auto& station0 = doc["stations"][0];
  EXPECT_EQ(0, station0["station"]);
  EXPECT_EQ("usb-0000:00:1d.0-1.1/input0",
            station0["keyboard"]["device"]["path"]);
  EXPECT_EQ(true, station0["keyboard"]["device"]["confirmed"]);
  EXPECT_EQ("/dev/input/event2", station0["keyboard"]["target"]);
  EXPECT_EQ(true, station0["keyboard"]["link_agrees"]);
  // expected is the table's node, set against the link's actual target /dev/input/mouse5.
  EXPECT_EQ("differs", station0["mouse"]["link_state"]);
  EXPECT_EQ("/dev/input/mouse0", station0["mouse"]["expected"]);
  // No touch0 link exists, so the target is null.
  EXPECT_TRUE(station0["touch"]["target"].is_null());
  EXPECT_TRUE(station0["barcode"]["device"].is_null());
  EXPECT_EQ(true, station0["barcode"]["expects_placeholder"]);
  EXPECT_EQ("usb-0000:00:1d.0-1.", station0["hubs"][0]["path"]);
  EXPECT_EQ(true, station0["hubs"][0]["in_force"]);
  EXPECT_EQ(4, doc["other_devices"][0]["index"]);
  EXPECT_EQ(6, doc["other_hubs"][0]["station"]);
  EXPECT_EQ("/dev/input/mouse1", doc["kernel"]["not_in_table"][0]["node"]);
  // not_in_table holds kernel devices missing from the table and not_listed holds table entries
  // the kernel dropped, the first being the touch screen at index 3.
  EXPECT_EQ(3, doc["kernel"]["not_listed"][0]["index"]);
}

// Paths are a device's own bytes; the document stays valid JSON.
TEST(StatusJson, ReplacesBytesThatAreNotUtf8) {
  const std::vector<usbinput_entry> table = {
      make_device(k_type_kbd, 0, 0, "usb-\xff\xfe-1.1/input0")};
  status_inputs in;
  in.station_count = 1;
  in.table = table;
  const nlohmann::json doc =
      nlohmann::json::parse(render_status_json(build_status_model(in)));
  // Each of the bytes 0xff and 0xfe becomes U+FFFD, EF BF BD in UTF-8; parse throws on ill-formed
  // UTF-8, so reaching this check already shows the output is valid.
  EXPECT_EQ("usb-\xef\xbf\xbd\xef\xbf\xbd-1.1/input0",
            doc["stations"][0]["keyboard"]["device"]["path"]);
  // No kernel list was given.
  EXPECT_EQ(false, doc["kernel"]["listed"]);
}

}  // namespace
}  // namespace station::ctl
