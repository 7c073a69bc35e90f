// Shared pieces of the tests that run the real stationinput and stationctl:
// the sample machine of tests/data, the links under /etc/X11/Xinput and the
// stamped lines of the event logs.
#pragma once

#include <dirent.h>
#include <linux/input.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log_stamp.h"
#include "private_root.h"

namespace station::testing {

inline run_result run_stationinput(const std::vector<std::string>& args) {
  return run_program(STATIONINPUT_BIN, args, "stationinput");
}
inline run_result run_stationctl(const std::vector<std::string>& args) {
  return run_program(STATIONCTL_BIN, args, "stationctl");
}
inline run_result run_station_id(const std::vector<std::string>& args) {
  return run_program(STATION_ID_BIN, args, "station_id");
}

// A copy of a program that nobody (65534) may run: the build tree may lie
// where nobody cannot enter. The programs are linked statically.
inline std::string copy_for_nobody(const char* program,
                                   const std::string& name) {
  const std::string copy = "/var/run/" + name;
  std::filesystem::copy_file(program, copy,
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(0, ::chmod(copy.c_str(), 0755));
  return copy;
}

// Runs a program as nobody, with no supplementary groups.
inline run_result run_as_nobody(const std::string& program,
                                const std::vector<std::string>& args) {
  std::vector<std::string> words = {"--reuid=65534", "--regid=65534",
                                    "--clear-groups", program};
  words.insert(words.end(), args.begin(), args.end());
  return run_program("/usr/bin/setpriv", words);
}

// One record of an input node, as a device sends it.
inline std::string event_record(int type, int code, int value) {
  input_event event{};
  event.type = static_cast<__u16>(type);
  event.code = static_cast<__u16>(code);
  event.value = value;
  return std::string(reinterpret_cast<const char*>(&event), sizeof event);
}

// One device block of the kernel's listing, as a USB device of the given
// location and handlers.
inline std::string device_block(const std::string& phys,
                                const std::string& handlers) {
  return "I: Bus=0003 Vendor=046d Product=c077 Version=0111\n"
         "N: Name=\"device\"\nP: Phys=" +
         phys + "\nH: Handlers=" + handlers + " \n\n";
}

// What stationctl says once it has remade the links of a change: that it
// signalled the display server, or that none runs to be told.
inline constexpr char k_told_server[] =
    "told the display server to reread the links (SIGUSR2)\n";
inline constexpr char k_no_server[] =
    "no display server to tell: /var/run/x.pid names none that runs\n";

// Three stations, the sample listing, its override table and blacklist.
inline void stage_sample_machine() {
  write_file("/etc/X11/stations", "3\n");
  write_file("/opt/korvane/bin/USBINPUTTABLE",
             read_test_data("override.table"));
  write_file("/etc/korvane/input-blacklist", read_test_data("blacklist.table"));
  set_device_listing(read_test_data("three_stations.devices"));
}

// /etc/usbinput after a first run on the sample machine.
inline constexpr char k_sample_first_usbinput[] =
    "D000(kbd): Bus=11 Dev#=001 Srn#=00 Prot=01 Mouse=00 Lev=00 "
    "Path=isa0060/serio0/input0\n"
    "D001(kbd): Bus=03 Dev#=002 Srn#=01 Prot=01 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-1.1/input0\n"
    "D002(mse): Bus=03 Dev#=003 Srn#=00 Prot=02 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-1.2/input0\n"
    "D003(kbd): Bus=03 Dev#=004 Srn#=02 Prot=01 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-2.1/input0\n"
    "D004(mse): Bus=03 Dev#=005 Srn#=01 Prot=02 Mouse=01 Lev=02 "
    "Path=usb-0000:00:1d.0-2.2/input0\n"
    "D005(bar): Bus=03 Dev#=006 Srn#=00 Prot=03 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-2.3/input0\n"
    "D006(kbd): Bus=03 Dev#=007 Srn#=03 Prot=01 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-3.1/input0\n"
    "D007(mse): Bus=03 Dev#=008 Srn#=03 Prot=02 Mouse=02 Lev=02 "
    "Path=usb-0000:00:1d.0-3.1/input1\n"
    "D008(tch): Bus=03 Dev#=009 Srn#=00 Prot=05 Mouse=03 Lev=01 "
    "Path=usb-0000:00:1d.1-1/input0\n"
    "D009(mag): Bus=03 Dev#=011 Srn#=00 Prot=04 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-1.3/input0\n";

// The 50 placeholder links of stations 0 to 9, by name.
inline std::map<std::string, std::string> placeholder_links(bool runtime) {
  std::map<std::string, std::string> links;
  for (int station = 0; station < 10; ++station) {
    const std::string n = std::to_string(station);
    for (const char* kind : {"keyboard", "barcode", "magreader", "touch"})
      links[kind + n] = "/dev/input/null";
    links["mouse" + n] = runtime ? "/dev/input/null" : "/dev/null";
  }
  return links;
}

// Every symbolic link under /etc/X11/Xinput, by name.
inline std::map<std::string, std::string> xinput_links() {
  std::map<std::string, std::string> links;
  DIR* dir = ::opendir("/etc/X11/Xinput");
  if (dir == nullptr)
    return links;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (const auto target = read_link("/etc/X11/Xinput/" + name))
      links[name] = *target;
  }
  ::closedir(dir);
  return links;
}

}  // namespace station::testing
