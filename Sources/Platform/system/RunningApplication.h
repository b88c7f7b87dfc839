#pragma once
#include <sys/types.h>

#include <QFileSystemWatcher>
#include <QObject>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

// The lock files through which copies of the program find each other by identifier: a
// running copy holds "<runtime folder>/<identifier>.lock" locked, with its pid and its
// executable's path inside.
namespace InstanceLock {

// $XDG_RUNTIME_DIR, or Qt's private fallback for it.
std::filesystem::path defaultFolder();
std::filesystem::path file(const std::string& identifier, const std::filesystem::path& folder);

enum class Hold {
  held,    // by this process, for the rest of its life
  taken,   // another process holds it
  failed,  // the file cannot be opened or written (logged)
};
Hold hold(const std::string& identifier, const std::filesystem::path& folder = defaultFolder());

}  // namespace InstanceLock

// The path of the program this process runs.
std::string ownExecutable();

// A running copy of the program under some identifier. A process counts only when its pid
// comes from that identifier's held lock file, it belongs to this user, and both the lock file
// and /proc/<pid>/exe name `program` (by default the program this process runs): a lock file
// naming another program never gets that program signalled. The copy is then addressed
// through a process handle, so a pid that is reused later is never signalled.
class RunningApplication {
 public:
  static std::vector<RunningApplication> runningApplications(
      const std::string& bundleIdentifier,
      const std::filesystem::path& folder = InstanceLock::defaultFolder(),
      const std::string& program = ownExecutable());

  RunningApplication(RunningApplication&& other) noexcept;
  RunningApplication& operator=(RunningApplication&& other) noexcept;
  RunningApplication(const RunningApplication&) = delete;
  RunningApplication& operator=(const RunningApplication&) = delete;
  ~RunningApplication();

  pid_t processIdentifier() const { return pid_; }
  // The executable the copy started from.
  const std::string& executablePath() const { return exe_; }

  // Asks the copy to end (SIGTERM); false when it could not be asked.
  bool terminate();
  // Ends it (SIGKILL).
  bool forceTerminate();
  bool isTerminated() const;

 private:
  RunningApplication(pid_t pid, int handle, std::string exe)
      : pid_(pid), handle_(handle), exe_(std::move(exe)) {}
  bool signal(int sig);

  pid_t pid_ = 0;
  int handle_ = -1;  // pidfd; -1 where the kernel offers none
  std::string exe_;
};

// Reports copies under an identifier that start while it watches (its lock file appears or
// changes), on the main thread.
class RunningApplicationWatcher : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(std::vector<RunningApplication>& started)>;
  RunningApplicationWatcher(std::string bundleIdentifier, Handler handler,
                            std::filesystem::path folder = InstanceLock::defaultFolder(),
                            QObject* parent = nullptr, std::string program = ownExecutable());

 private:
  void changed();

  std::string identifier_;
  Handler handler_;
  std::filesystem::path folder_;
  std::string program_;
  QFileSystemWatcher watcher_;
  std::optional<pid_t> lastSeen_;
};

}  // namespace orvane::platform
