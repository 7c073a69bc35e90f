#include "udev_source.h"

#include <libudev.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace station::hotplug {
namespace {

// Room for a storm: about 1,000 events of the input subsystem wait here
// while the watcher is busy; past that the socket says so (ENOBUFS) and the
// lost events count as one more.
constexpr int k_receive_buffer = 1 << 20;

class udev_source final : public event_source {
 public:
  udev_source(udev* context, udev_monitor* monitor)
      : context_(context), monitor_(monitor) {}
  ~udev_source() override {
    udev_monitor_unref(monitor_);
    udev_unref(context_);
  }
  udev_source(const udev_source&) = delete;
  udev_source& operator=(const udev_source&) = delete;

  int fd() const override { return udev_monitor_get_fd(monitor_); }

  batch take() override {
    batch found;
    for (;;) {
      errno = 0;
      udev_device* device = udev_monitor_receive_device(monitor_);
      if (device != nullptr) {
        if (const char* name = udev_device_get_sysname(device))
          found.nodes.emplace_back(name);
        udev_device_unref(device);
        continue;
      }
      if (errno == ENOBUFS) {
        found.lost = true;
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
          errno == 0)
        return found;
      // A message that is not udev's, or cannot be read whole, is dropped
      // by the monitor; what stops the reading altogether ends the watcher.
      if (errno != EINVAL && errno != EPERM) {
        std::fprintf(stderr, "stationhotplug: cannot read udev's events: %s\n",
                     std::strerror(errno));
        found.failed = true;
      }
      return found;
    }
  }

 private:
  udev* context_;
  udev_monitor* monitor_;
};

}  // namespace

std::unique_ptr<event_source> open_udev_source() {
  udev* context = udev_new();
  udev_monitor* monitor =
      context ? udev_monitor_new_from_netlink(context, "udev") : nullptr;
  if (monitor == nullptr ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor, "input",
                                                      nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor) < 0) {
    std::fprintf(stderr, "stationhotplug: cannot listen to udev: %s\n",
                 std::strerror(errno));
    if (monitor != nullptr)
      udev_monitor_unref(monitor);
    if (context != nullptr)
      udev_unref(context);
    return nullptr;
  }
  // Without the privilege to raise it past the system's limit, the limit
  // stands; overflows are still counted.
  udev_monitor_set_receive_buffer_size(monitor, k_receive_buffer);
  return std::make_unique<udev_source>(context, monitor);
}

}  // namespace station::hotplug
