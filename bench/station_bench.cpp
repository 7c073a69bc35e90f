// The pure work of one stationinput run, step by step, on the sample
// machine's listing repeated to a full table: discovery with classification
// and pairing, carry-over against the previous table, the table's text and
// the link plan.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "configurator.h"

namespace {

using namespace station;

std::string read_data(const char* name) {
  std::ifstream in(std::string(STATION_TEST_DATA) + "/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The sample listing six times over: 60 configurable devices.
const std::string& full_listing() {
  static const std::string listing = [] {
    std::string one = read_data("three_stations.devices"), all;
    for (int i = 0; i < 6; ++i)
      all += one;
    return all;
  }();
  return listing;
}

void discover(configurator_state& state) {
  parse_inputtable(read_data("override.table"), state.usbtable_head);
  std::string notes;
  discover_devices(state, full_listing(), sysfs_input_view{}, notes);
  pair_mice(state);
}

void BM_Discovery(benchmark::State& bench) {
  for (auto _ : bench) {
    configurator_state state;
    discover(state);
    benchmark::DoNotOptimize(state.deviceNum);
  }
}
BENCHMARK(BM_Discovery);

void BM_CarryOver(benchmark::State& bench) {
  configurator_state discovered;
  discover(discovered);
  const std::string previous = format_usbinput(discovered.devices());
  for (auto _ : bench) {
    configurator_state state = discovered;
    state.tmp_deviceNum = parse_usbinput(previous, state.tmp_usb_input);
    carry_over_previous(state);
    count_assigned(state);
    benchmark::DoNotOptimize(state.assigned_kbd);
  }
}
BENCHMARK(BM_CarryOver);

void BM_TableTextAndLinkPlan(benchmark::State& bench) {
  configurator_state state;
  discover(state);
  for (auto _ : bench) {
    std::string text = format_usbinput(state.devices());
    link_plan plan = plan_links(state.devices(), false);
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_TableTextAndLinkPlan);

}  // namespace
