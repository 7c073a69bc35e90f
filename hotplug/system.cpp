// What the watcher reads of the system: the links, the kernel's input nodes
// and the device table; and the one message it sends the service manager.
#include <dirent.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hotplug.h"
#include "unique_dir.h"

namespace station::hotplug {

// Reads what the watcher compares: the links under the Xinput directory as name to target, and the
// kernel's watched input nodes with the Phys of each one's device. startup_run_owed loads the
// device table and hands both it and the nodes to kernel_differs_from_table, and asks for a run
// when the table cannot be loaded. notify_ready sends one READY=1 datagram to the service
// manager's socket. Each reader returns an empty map when its directory cannot be opened.
link_map read_links() {
  link_map links;
  const unique_dir dir = open_dir(k_xinput_dir);
  if (!dir)
    return links;
  while (const dirent* entry = ::readdir(dir.get())) {
    // DT_UNKNOWN is let through because some file systems give no type; readlinkat then fails on
    // anything but a link, and that entry is skipped.
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
      continue;
    char target[PATH_MAX];
    // readlinkat adds no terminating NUL, so the target string is built from exactly n bytes.
    const ssize_t n =
        ::readlinkat(::dirfd(dir.get()), entry->d_name, target, sizeof target);
    if (n >= 0)
      links.emplace(entry->d_name,
                    std::string(target, static_cast<std::size_t>(n)));
  }
  return links;
}

node_map read_input_nodes() {
  node_map nodes;
  const unique_dir dir = open_dir(k_sysfs_input_dir);
  if (!dir)
    return nodes;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!is_watched_node(entry->d_name))
      continue;
    const std::string path = std::string(k_sysfs_input_dir) + "/" +
                             entry->d_name + "/device/phys";
    const file_text phys = read_bounded_file(path.c_str(), 4096);
    // Any status but ok leaves the Phys empty, as an unreadable one is described in the header.
    std::string text = phys.status == read_status::ok ? phys.text : "";
    if (!text.empty() && text.back() == '\n')
      text.pop_back();
    nodes.emplace(entry->d_name, std::move(text));
  }
  return nodes;
}

bool startup_run_owed() {
  device_table table;
  const int count = load_from_usbinput(table);
  // A negative count means the table could not be loaded; a run is owed so that it says why.
  if (count < 0)
    return true;
  return kernel_differs_from_table(
      read_input_nodes(),
      std::span<const usbinput_entry>(table.data(),
                                      static_cast<std::size_t>(count)));
}

// The datagram protocol of sd_notify(3): "@" begins an abstract name.
bool notify_ready() {
  const char* socket_path = std::getenv("NOTIFY_SOCKET");
  // Without a socket there is no service manager to tell, and that counts as success.
  if (socket_path == nullptr || socket_path[0] == '\0')
    return true;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(socket_path);
  if ((socket_path[0] != '/' && socket_path[0] != '@') ||
      length >= sizeof address.sun_path) {
    std::fprintf(stderr, "stationhotplug: NOTIFY_SOCKET is no socket name\n");
    return false;
  }
  std::memcpy(address.sun_path, socket_path, length);
  // The leading '@' becomes a NUL byte, which marks an abstract name on Linux.
  if (address.sun_path[0] == '@')
    address.sun_path[0] = '\0';
  const unique_fd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  constexpr char k_ready[] = "READY=1";
  // The address size counts the family field plus exactly length bytes of name, with no
  // terminator: "@x" gives the offset plus 2.
  const auto size =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE.
  if (!fd || ::sendto(fd.get(), k_ready, sizeof k_ready - 1, MSG_NOSIGNAL,
                      reinterpret_cast<const sockaddr*>(&address),
                      size) < 0) {
    std::fprintf(stderr, "stationhotplug: cannot tell systemd it is ready: %s\n",
                 std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace station::hotplug
