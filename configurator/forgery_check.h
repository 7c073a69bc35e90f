// The forged-device check of discovery: a device of the kernel's listing is
// taken only when sysfs gives every node it names to an input device with
// the block's Phys, and devices that pass and still name one node are all
// refused (the real one and its copy cannot be told apart).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stationutils.h"

namespace station {

// What sysfs says of the input nodes: node name (event3, mouse0) -> the Phys
// of the input device it belongs to. `present` is false when sysfs lists no
// input device at all, and then nothing can be checked.
struct sysfs_input_view {
  bool present = false;
  std::map<std::string, std::string, std::less<>> phys_by_node;
};

// Where the forged-device check learns which Phys a node belongs to.
class sysfs_lookup {
 public:
  virtual ~sysfs_lookup() = default;
  // The Phys of the input device that owns the node; nothing when sysfs
  // does not say.
  virtual std::optional<std::string_view> phys_of(std::string_view node) = 0;
  // False when sysfs lists no input device at all.
  virtual bool present() = 0;
};

// Reads /sys/class/input/<node>/device/phys of the nodes asked about, each
// once, and lists the directory only to learn that it is empty.
class sysfs_input_reader final : public sysfs_lookup {
 public:
  std::optional<std::string_view> phys_of(std::string_view node) override;
  bool present() override;

 private:
  std::map<std::string, std::optional<std::string>, std::less<>> read_;
  std::optional<bool> present_;
};

// Answers from a view made beforehand, as tests and fuzzers give it.
class fixed_sysfs final : public sysfs_lookup {
 public:
  explicit fixed_sysfs(const sysfs_input_view& view) : view_(view) {}
  std::optional<std::string_view> phys_of(std::string_view node) override;
  bool present() override { return view_.present; }

 private:
  const sysfs_input_view& view_;
};

// A configurable device of the listing before it is numbered.
struct candidate {
  usbinput_entry entry;
  std::string phys;                  // the Phys value as the listing gave it
  std::vector<std::string> nodes;    // the handler nodes its entry relies on
  bool unreadable_identity = false;  // its block began with a bad "I" line
};

// The handler nodes a device names, and the one its link would point at
// (the mouse node of a mouse, the event node of any other kind), each once.
std::vector<std::string> claimed_nodes(std::string_view handler_line,
                                       const usbinput_entry& entry);

// The Phys of a device for a message: at most 63 bytes, every byte outside
// printable ASCII written as \xHH, so that a note stays one line.
std::string escape_phys(std::string_view phys);

// The line for standard error that refuses the device, saying why.
std::string format_refusal(const candidate& c, std::string_view why);

// The forged-device check of every candidate that could be taken.
class forgery_check {
 public:
  explicit forgery_check(const std::vector<candidate>& found);

  // Checks candidates in order until 64 are taken; past that only those
  // that name a node of a believed candidate, since they may make it a
  // copy. A copy found late frees places, so the walk is repeated until
  // nothing new turns up.
  void run(sysfs_lookup& sysfs);

  // The refusal note of candidate i; empty when it may be taken.
  std::string refusal(std::size_t i) const;

 private:
  // What the node check found of one candidate.
  enum class node_check { not_made, belongs, foreign };

  bool check(std::size_t i, sysfs_lookup& sysfs);
  bool names_believed_node(const candidate& c) const;
  const std::string* shared_node(std::size_t i) const;

  const std::vector<candidate>& found_;
  std::vector<node_check> checks_;
  std::vector<const std::string*> foreign_;
  std::map<std::string_view, int> users_;
  bool sysfs_listed_ = true;  // until a node is missing and sysfs is empty
};

}  // namespace station
