/*
 * Builds and resets the private root that the tests run in. The first call unshares a mount
 * namespace, adding a user namespace when not root, makes the mount tree private and keeps path
 * handles to a few machine devices. Each reset detaches every mount recorded so far, covers the
 * listed directories and /dev with fresh tmpfs and checks that each is empty, then binds a staged
 * file over the kernel's input device listing. Mounting, writing files and starting programs go
 * through prove_private, which aborts the program unless the process is still in the namespace
 * recorded at entry. run_program_within forks children that inherit this root and collects their
 * output under a deadline.
 */
#include "private_root.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace station::testing {
namespace {

namespace fs = std::filesystem;

// The directories covered by a fresh tmpfs (and /dev, below). /var/run is
// usually a link to /run; the mount lands on whatever it resolves to.
// The sysfs folders cover what the seats are announced through: the
// devices themselves, the USB bus's list of them and the classes (input
// devices, DRM cards, framebuffers) that list the others.
const char* const k_covered[] = {"/etc",         "/var/log", "/var/run",
                                 "/var/lib",     "/opt",     "/sys/class",
                                 "/sys/devices", "/sys/bus"};
// Each of these lies under a covered directory, so the tmpfs wipe them and every reset creates
// them again; anything the programs expect to find must be listed here.
const char* const k_expected_dirs[] = {
    "/etc/X11/Xinput",      "/etc/korvane",         "/opt/korvane/bin",
    "/var/log",             "/var/lib/stationinput", "/var/run",
    "/sys/bus/usb/devices", "/sys/class/input",      "/sys/class/drm",
    "/sys/class/graphics"};
// /dev is covered too, so tests can place nodes under /dev/input; these
// devices of the machine are bound back into it.
const char* const k_kept_devices[] = {"null",   "zero",    "full",
                                      "random", "urandom", "tty"};
// proc itself is not covered, so a staged file is bind-mounted over this one path.
constexpr char k_devices[] = "/proc/bus/input/devices";
// The staging directory lies under the covered /var/run, so each reset wipes it and lay_fresh_root
// creates it again before the first listing is written.
constexpr char k_staging_dir[] = "/var/run/.station-test";
constexpr char k_staged_listing[] = "/var/run/.station-test/devices";

// Aborts instead of exiting, so no test goes on and no atexit handler or static destructor runs
// once privacy is in doubt; errno is reported as the failing call left it.
[[noreturn]] void refuse(const std::string& why) {
  std::fprintf(stderr,
               "private root: %s (errno %d: %s)\nRefusing to run any test "
               "outside a private mount namespace.\n",
               why.c_str(), errno, std::strerror(errno));
  std::fflush(stderr);
  std::abort();
}

// Namespaces are compared by the text of this link, which differs for each mount namespace; an
// unreadable link aborts, because privacy cannot be shown without it.
std::string mount_namespace_of(const std::string& pid) {
  char buf[PATH_MAX];
  const std::string link = "/proc/" + pid + "/ns/mnt";
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0)
    refuse("cannot read " + link);
  return std::string(buf, static_cast<std::size_t>(n));
}

// Writes the whole text in one call and aborts on a short write; the uid and gid map files must be
// given their whole content in a single write.
void write_proc_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY);
  if (fd < 0)
    refuse(std::string("cannot open ") + path);
  const ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size()))
    refuse(std::string("cannot write ") + path);
}

// Lives for the whole process, across tests: the namespace is entered only once, and each reset
// only swaps the mounts.
struct namespace_state {
  bool entered = false;
  // Opened before /dev is covered, so the machine's nodes stay reachable through /proc/self/fd
  // afterwards.
  std::vector<std::pair<std::string, int>> kept_devices;  // name, O_PATH fd
  std::string own;  // the private namespace, as /proc/self/ns/mnt names it
  // Kept in mount order so that unmount_ours can detach in reverse, removing binds over files in
  // /dev before the tmpfs that holds them.
  std::vector<std::string> mounts;  // mount points of ours, in mount order
};
namespace_state& state() {
  static namespace_state s;
  return s;
}

// A second call returns at once; the first call must come before any mount, because prove_private
// compares against the namespace saved here.
void enter_namespace_once() {
  namespace_state& s = state();
  if (s.entered)
    return;
  // The new namespace must differ both from the one before and from the parent's, so an unshare
  // that left the process where it was is caught.
  const std::string before = mount_namespace_of("self");
  const std::string parent = mount_namespace_of(std::to_string(::getppid()));
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  // Without root, mounting needs a user namespace of its own, where the process is mapped to root.
  int flags = CLONE_NEWNS;
  if (uid != 0)
    flags |= CLONE_NEWUSER;
  if (::unshare(flags) != 0)
    refuse("cannot unshare the mount namespace");
  if (uid != 0) {
    // setgroups must be denied before gid_map may be written by an unprivileged process; the maps
    // then make the caller root inside, for example uid 1000 becomes "0 1000 1".
    write_proc_file("/proc/self/setgroups", "deny");
    write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  const std::string after = mount_namespace_of("self");
  if (after == before || after == parent)
    refuse("the mount namespace did not change after unshare");
  // Without this, mounts could propagate back into the machine's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    refuse("cannot make the mount tree private");
  s.own = after;
  // Devices the machine lacks are skipped without error and are then missing from the fresh /dev.
  for (const char* name : k_kept_devices) {
    const int fd =
        ::open(("/dev/" + std::string(name)).c_str(), O_PATH | O_CLOEXEC);
    if (fd >= 0)
      s.kept_devices.emplace_back(name, fd);
  }
  s.entered = true;
}

void prove_private() {
  if (mount_namespace_of("self") != state().own)
    refuse("not in the private mount namespace");
}

// Detaches lazily and ignores failures, so a mount still in use does not stop the reset; on the
// first reset the list is empty.
void unmount_ours() {
  std::vector<std::string>& mounts = state().mounts;
  for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
    ::umount2(it->c_str(), MNT_DETACH);
  mounts.clear();
}

// The check comes before the mount, so nothing is mounted outside the private namespace; the mount
// point is recorded only after it succeeds.
void mount_tmpfs(const std::string& dir, const std::string& options) {
  prove_private();
  if (::mount("stationtest", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              options.c_str()) != 0)
    refuse("cannot mount a tmpfs over " + dir);
  state().mounts.push_back(dir);
}

// Both the filesystem type and the emptiness are checked, so a failed or shadowed mount that still
// shows the machine's directory is caught.
void prove_fresh(const std::string& dir) {
  struct statfs info {};
  if (::statfs(dir.c_str(), &info) != 0 ||
      info.f_type != static_cast<decltype(info.f_type)>(TMPFS_MAGIC))
    refuse(dir + " is not a fresh tmpfs");
  if (fs::directory_iterator(dir) != fs::directory_iterator())
    refuse(dir + " is not empty after mounting");
}

// An O_EXCL file with a random name proves that /etc is writable and is seen by this process;
// finding /etc/passwd proves the machine's /etc still shows through.
void place_marker() {
  std::random_device random;
  const std::string marker = "/etc/.private-root-" +
                             std::to_string(::getpid()) + "-" +
                             std::to_string(random());
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0)
    refuse("cannot place the marker " + marker);
  ::close(fd);
  struct stat st {};
  if (::stat(marker.c_str(), &st) != 0)
    refuse("the marker " + marker + " is not there");
  if (::access("/etc/passwd", F_OK) == 0)
    refuse("the machine's own /etc/passwd is visible");
  ::unlink(marker.c_str());
}

// A fresh /dev holding only the machine's harmless devices, the usual
// links, and an empty /dev/input.
void lay_fresh_dev() {
  mount_tmpfs("/dev", "mode=0755");
  prove_fresh("/dev");
  for (const auto& [name, fd] : state().kept_devices) {
    const std::string node = "/dev/" + name;
    // A bind mount needs an existing file as its target, so an empty one is created first.
    const int placeholder = ::open(node.c_str(), O_WRONLY | O_CREAT, 0666);
    if (placeholder < 0)
      refuse("cannot create " + node);
    ::close(placeholder);
    // The /proc/self/fd path reaches the machine's node through the O_PATH handle, even though
    // /dev now shows only the tmpfs.
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    if (::mount(source.c_str(), node.c_str(), nullptr, MS_BIND, nullptr) != 0)
      refuse("cannot bind the machine's " + node);
    // Recorded after the /dev tmpfs, so the reset detaches the bind before it detaches /dev.
    state().mounts.push_back(node);
  }
  fs::create_directory_symlink("/proc/self/fd", "/dev/fd");
  fs::create_symlink("/proc/self/fd/0", "/dev/stdin");
  fs::create_symlink("/proc/self/fd/1", "/dev/stdout");
  fs::create_symlink("/proc/self/fd/2", "/dev/stderr");
  fs::create_directories("/dev/input");
  fs::create_directories("/dev/shm");
  // Sets mode 1777, so every user can write in /dev/shm, but only the owner of a file may remove
  // it.
  fs::permissions("/dev/shm", fs::perms::all | fs::perms::sticky_bit);
}

}  // namespace

// The order matters: enter the namespace, drop the last test's mounts, cover and check, place the
// marker, build /dev, then lay directories and an empty listing into the new tmpfs.
void lay_fresh_root() {
  enter_namespace_once();
  unmount_ours();
  for (const char* dir : k_covered) {
    mount_tmpfs(dir, "mode=0755");
    prove_fresh(dir);
  }
  place_marker();
  lay_fresh_dev();
  for (const char* dir : k_expected_dirs)
    fs::create_directories(dir);
  fs::create_directories(k_staging_dir);
  set_device_listing("");
}

// Unlinks first, so the text goes into a new file rather than the one still bound; a bind follows
// the inode, so the listing shows the new text only after the rebind below.
void set_device_listing(std::string_view text) {
  ::unlink(k_staged_listing);
  write_file(k_staged_listing, text);
  set_device_listing_node(k_staged_listing);
}

// Detaches and forgets any earlier bind of the listing, so binds do not stack and the record holds
// the path at most once.
void set_device_listing_node(const std::string& source) {
  prove_private();
  std::vector<std::string>& mounts = state().mounts;
  for (auto it = mounts.begin(); it != mounts.end(); ++it) {
    if (*it == k_devices) {
      ::umount2(k_devices, MNT_DETACH);
      mounts.erase(it);
      break;
    }
  }
  if (::mount(source.c_str(), k_devices, nullptr, MS_BIND, nullptr) != 0)
    refuse("cannot bind the device listing over /proc/bus/input/devices");
  mounts.push_back(k_devices);
}

// STATION_TEST_DATA comes from the build; a missing file aborts rather than failing one test.
std::string read_test_data(std::string_view name) {
  const std::string path =
      std::string(STATION_TEST_DATA) + "/" + std::string(name);
  std::ifstream in(path, std::ios::binary);
  if (!in)
    refuse("cannot read test data " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// For example, 5 with {"event2"} writes input5/phys and links event2/device to ../input5; the link
// is relative, so it resolves inside /sys/class/input.
void add_sysfs_input(int number, std::string_view phys,
                     const std::vector<std::string>& nodes) {
  prove_private();
  const std::string base = "/sys/class/input/";
  const std::string input = "input" + std::to_string(number);
  fs::create_directories(base + input);
  write_file(base + input + "/phys", std::string(phys) + "\n");
  for (const std::string& node : nodes) {
    fs::create_directories(base + node);
    fs::create_symlink("../" + input, base + node + "/device");
  }
}

// For example, 4096 bytes gives the options "size=4096,mode=0755"; the mount is recorded like the
// others, so the next reset removes it.
void mount_small_tmpfs(const std::string& dir, std::size_t bytes) {
  mount_tmpfs(dir, "size=" + std::to_string(bytes) + ",mode=0755");
}

// Read-only can be set only by remounting a bind, so the directory is first bound onto itself; it
// is recorded before the remount, so a failed remount is still detached at the next reset.
void remount_read_only(const std::string& dir) {
  prove_private();
  if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0)
    refuse("cannot bind " + dir);
  state().mounts.push_back(dir);
  if (::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
              nullptr) != 0)
    refuse("cannot make " + dir + " read-only");
}

// Truncates any existing file; a failed write aborts the program instead of leaving a half-laid
// state.
void write_file(const std::string& path, std::string_view bytes) {
  prove_private();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out)
    refuse("cannot write " + path);
}

// Returns nullopt only when the file cannot be opened; an empty file gives "".
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns nullopt for a missing path or for one that is not a link.
std::optional<std::string> read_link(const std::string& path) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n < 0)
    return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

// Uses lstat, so a dangling link counts as existing.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

namespace {

// Reads once per call; end of file, or any error other than an interrupted read, marks the pipe as
// closed.
void drain(int fd, std::string& into, bool& open) {
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0)
    into.append(buf, static_cast<std::size_t>(n));
  else if (n == 0 || errno != EINTR)
    open = false;
}

}  // namespace

run_result run_program(const std::string& program,
                       const std::vector<std::string>& args,
                       const std::string& argv0) {
  constexpr int k_default_deadline = 60;
  return run_program_within(k_default_deadline, program, args, argv0);
}

// The pointers point into the strings' own buffers, so the words must not change or be resized
// while the result is in use.
std::vector<char*> exec_argv(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

// The pipes are close-on-exec; dup2 clears that flag on the copies, so the child keeps only its
// stdout and stderr ends.
run_result run_program_within(int seconds, const std::string& program,
                              const std::vector<std::string>& args,
                              const std::string& argv0) {
  prove_private();
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    refuse("cannot make pipes");
  std::vector<std::string> words;
  // An empty argv0 makes the program path serve as argv[0].
  words.push_back(argv0.empty() ? program : argv0);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = exec_argv(words);

  const pid_t pid = ::fork();
  if (pid < 0)
    refuse("cannot fork");
  if (pid == 0) {
    // stdin comes from /dev/null, so a program that reads input sees end of file at once; exit
    // code 127 marks a failed execv.
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  run_result result;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The parent has closed its write ends, so each pipe reaches end of file when the child and its
  // heirs close theirs.
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Kills the child at the deadline; the waitpid below still reaps it, so no zombie remains.
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    // poll ignores a negative fd, so a pipe already at end of file is not watched.
    pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                     {err_open ? err_pipe[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
      break;
    // POLLHUP counts too, so the final zero-length read is made and the pipe is marked closed.
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP)))
      drain(out_pipe[0], result.out, out_open);
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP)))
      drain(err_pipe[0], result.err, err_open);
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  // Retries an interrupted wait, so the status really comes from the child.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program killed by a signal reports 128 plus its number, for example 137 for SIGKILL.
  if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.status = 128 + WTERMSIG(status);
  return result;
}

}  // namespace station::testing
