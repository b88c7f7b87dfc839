#pragma once
// A private session bus in a private home, on which D-Bus activation starts Evolution Data
// Server's source registry and calendar factory by themselves: tests and benchmarks reach a real
// EDS and never the developer's. Header-only, so benchmark programs can use it too.
//
// `exportToProcess` points this process's own session bus, home and XDG folders at the session;
// do that before anything touches GLib or D-Bus. Without EDS on the bus (`withEds` false) a
// call to it fails with ServiceUnknown, as on a machine where EDS is not installed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvane::test {

class EdsSession {
 public:
  static constexpr const char* registryName = "org.gnome.evolution.dataserver.Sources5";
  static constexpr const char* calendarName = "org.gnome.evolution.dataserver.Calendar8";
  static constexpr const char* registryService = "/usr/share/dbus-1/services/org.gnome.evolution.dataserver.Sources5.service";

  explicit EdsSession(bool withEds = true) {
    if (withEds && !installed()) {
      why_ = "evolution-data-server is not installed";
      return;
    }
    if (find("dbus-daemon").empty()) {
      why_ = "dbus-daemon is not installed";
      return;
    }
    char pattern[] = "/tmp/vantor-eds-XXXXXX";
    if (!mkdtemp(pattern)) {
      why_ = "no temporary folder";
      return;
    }
    home_ = pattern;
    for (const char* sub : {"config", "data", "cache", "runtime"}) std::filesystem::create_directories(home_ / sub);
    chmod((home_ / "runtime").c_str(), 0700);
    vars_ = {"HOME=" + home_.string(),
             "XDG_CONFIG_HOME=" + (home_ / "config").string(),
             "XDG_DATA_HOME=" + (home_ / "data").string(),
             "XDG_CACHE_HOME=" + (home_ / "cache").string(),
             "XDG_RUNTIME_DIR=" + (home_ / "runtime").string(),
             // No dconf service: EDS's settings stay in memory.
             "GSETTINGS_BACKEND=memory"};
    std::vector<std::string> argv{find("dbus-daemon"), "--nofork", "--print-address=1"};
    if (withEds) {
      argv.push_back("--session");
    } else {
      std::ofstream(home_ / "bus.conf") << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                                           "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                                           "busconfig.dtd\">\n<busconfig><type>session</type><listen>unix:dir="
                                        << (home_ / "runtime").string()
                                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
                                           "send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                           "<allow own=\"*\"/></policy></busconfig>\n";
      argv.push_back("--config-file=" + (home_ / "bus.conf").string());
    }
    int fds[2];
    if (pipe(fds) != 0) {
      why_ = "no pipe";
      return;
    }
    daemon_ = spawn(argv, vars_, fds[1]);
    close(fds[1]);
    address_ = readLine(fds[0], std::chrono::seconds(10));
    close(fds[0]);
    if (daemon_ <= 0 || address_.empty()) {
      why_ = "dbus-daemon did not start";
      return;
    }
    vars_.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
    ok_ = true;
  }

  ~EdsSession() {
    // What the bus started (the registry, the factory and its helpers), then the bus itself.
    for (pid_t pid : busClients()) {
      kill(pid, SIGCONT);
      kill(pid, SIGTERM);
    }
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
    std::error_code ignored;
    if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
  }

  EdsSession(const EdsSession&) = delete;
  EdsSession& operator=(const EdsSession&) = delete;

  static bool installed() { return access(registryService, R_OK) == 0; }

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  const std::string& address() const { return address_; }
  const std::filesystem::path& home() const { return home_; }
  // "NAME=value" for every variable a client of this session needs.
  const std::vector<std::string>& environment() const { return vars_; }

  void exportToProcess() const {
    for (const std::string& v : vars_) {
      std::size_t eq = v.find('=');
      setenv(v.substr(0, eq).c_str(), v.substr(eq + 1).c_str(), 1);
    }
  }

  // The process that owns `name` on this bus (0 when none).
  pid_t owner(const std::string& name) const {
    std::string out = run({find("dbus-send"), "--bus=" + address_, "--print-reply=literal",
                           "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:" + name});
    std::size_t at = out.find("uint32");
    return at == std::string::npos ? 0 : pid_t(std::atol(out.c_str() + at + 6));
  }

  // Every other process connected to the bus (what activation started), children first.
  std::vector<pid_t> busClients() const {
    std::vector<pid_t> out;
    if (address_.empty()) return out;
    std::string names = run({find("dbus-send"), "--bus=" + address_, "--print-reply=literal",
                             "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"});
    std::size_t pos = 0;
    while ((pos = names.find(':', pos)) != std::string::npos) {
      std::size_t end = names.find_first_of(" \n", pos);
      pid_t pid = owner(names.substr(pos, end - pos));
      pos = end;
      if (pid > 0 && pid != getpid() && pid != daemon_ && std::find(out.begin(), out.end(), pid) == out.end())
        out.insert(out.begin(), pid);
    }
    return out;
  }

 private:
  static std::string find(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
      std::size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      std::string candidate = dirs.substr(start, end - start) + "/" + name;
      if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
    return {};
  }

  // Starts `argv` with the environment plus `extra`; its output to `outFd` (or nowhere).
  static pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra, int outFd = -1) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      bool replaced = entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0;
      for (const std::string& x : extra) replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0)
      posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    else
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  std::string run(const std::vector<std::string>& argv) const {
    int fds[2];
    if (argv[0].empty() || pipe(fds) != 0) return {};
    pid_t pid = spawn(argv, vars_, fds[1]);
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, std::size_t(n));
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return out;
  }

  static std::string readLine(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    while (std::chrono::steady_clock::now() < deadline) {
      char c;
      ssize_t n = read(fd, &c, 1);
      if (n == 1) {
        if (c == '\n') return line;
        line += c;
      } else if (n == 0) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return line;
  }

  pid_t daemon_ = -1;
  std::string why_, address_;
  std::filesystem::path home_;
  std::vector<std::string> vars_;
  bool ok_ = false;
};

}  // namespace orvane::test
