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

#include "TestSupport/Spawn.h"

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
    if (findOnPath("dbus-daemon").empty()) {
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
    std::vector<std::string> argv{findOnPath("dbus-daemon"), "--nofork", "--print-address=1"};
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
    daemon_ = spawnProgram(argv, vars_, fds[1], {"DBUS_SESSION_BUS_ADDRESS"});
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
    std::string out = run({findOnPath("dbus-send"), "--bus=" + address_, "--print-reply=literal",
                           "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:" + name});
    std::size_t at = out.find("uint32");
    return at == std::string::npos ? 0 : pid_t(std::atol(out.c_str() + at + 6));
  }

  // Every other process connected to the bus (what activation started), children first.
  std::vector<pid_t> busClients() const {
    std::vector<pid_t> out;
    if (address_.empty()) return out;
    std::string names = run({findOnPath("dbus-send"), "--bus=" + address_, "--print-reply=literal",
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
  std::string run(const std::vector<std::string>& argv) const {
    int fds[2];
    if (argv[0].empty() || pipe(fds) != 0) return {};
    pid_t pid = spawnProgram(argv, vars_, fds[1], {"DBUS_SESSION_BUS_ADDRESS"});
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, std::size_t(n));
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return out;
  }

  pid_t daemon_ = -1;
  std::string why_, address_;
  std::filesystem::path home_;
  std::vector<std::string> vars_;
  bool ok_ = false;
};

}  // namespace orvane::test
