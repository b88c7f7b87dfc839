#include "Platform/system/RunningApplication.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "Platform/system/SystemLog.h"

namespace orvane::platform {
namespace fs = std::filesystem;

namespace {

// Identifiers become file names: only a plain identifier is accepted.
bool validIdentifier(const std::string& id) {
  if (id.empty() || id.size() > 200 || id[0] == '.') return false;
  for (char c : id)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
  return true;
}

std::optional<std::string> readSmall(int fd) {
  std::string text;
  char buffer[1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, std::size_t(n));
    if (text.size() > 8192) return std::nullopt;
  }
}

struct LockRecord {
  pid_t pid;
  std::string exe;
};

// The record of a lock file that a live process holds; none for a stale, foreign or
// malformed file.
std::optional<LockRecord> readHeldLock(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<LockRecord> record;
  struct stat st {};
  bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid();
  // A lock nobody holds belongs to a copy that has ended.
  if (ours && ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    if (auto text = readSmall(fd)) {
      std::istringstream in(*text);
      std::string pidLine, exe;
      std::getline(in, pidLine);
      std::getline(in, exe);
      long pid = 0;
      auto [end, ec] = std::from_chars(pidLine.data(), pidLine.data() + pidLine.size(), pid);
      if (ec == std::errc() && end == pidLine.data() + pidLine.size() && pid > 1 && pid <= 0x3fffffff &&
          !exe.empty() && exe[0] == '/')
        record = LockRecord{pid_t(pid), exe};
    }
  }
  ::close(fd);
  return record;
}

bool sameUser(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream fields(line.substr(4));
    long real = -1, effective = -1;
    fields >> real >> effective;
    return real == long(::getuid()) && effective == long(::getuid());
  }
  return false;
}

bool runs(pid_t pid, const std::string& exe) {
  std::error_code ec;
  std::string actual = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
  // An executable replaced on disk since the copy started still counts as the same one.
  return !ec && (actual == exe || actual == exe + " (deleted)");
}

int openHandle(pid_t pid) {
#ifdef SYS_pidfd_open
  return int(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

bool zombieOrGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

}  // namespace

std::string ownExecutable() {
  std::error_code ec;
  std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
  if (ec) return {};
  // A program replaced on disk while it runs is still that program.
  constexpr std::string_view deleted = " (deleted)";
  if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
  return exe;
}

namespace InstanceLock {

fs::path defaultFolder() {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && dir[0] == '/') return dir;
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
}

fs::path file(const std::string& identifier, const fs::path& folder) {
  return folder / (identifier + ".lock");
}

Hold hold(const std::string& identifier, const fs::path& folder) {
  if (!validIdentifier(identifier) || folder.empty()) return Hold::failed;
  fs::path path = file(identifier, folder);
  // Kept open (and locked) until the process ends.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    logError("Vantor: could not open the lock file " + path.string());
    return Hold::failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return Hold::taken;
    logError("Vantor: could not lock " + path.string());
    return Hold::failed;
  }
  std::string record = std::to_string(::getpid()) + "\n" + ownExecutable() + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, record.data(), record.size(), 0) != ssize_t(record.size())) {
    ::close(fd);
    logError("Vantor: could not write the lock file " + path.string());
    return Hold::failed;
  }
  return Hold::held;
}

}  // namespace InstanceLock

std::vector<RunningApplication> RunningApplication::runningApplications(const std::string& bundleIdentifier,
                                                                        const fs::path& folder,
                                                                        const std::string& program) {
  std::vector<RunningApplication> found;
  if (!validIdentifier(bundleIdentifier) || folder.empty() || program.empty()) return found;
  auto record = readHeldLock(InstanceLock::file(bundleIdentifier, folder));
  if (!record || record->pid == ::getpid()) return found;
  // Anyone who can write the lock file can name any process in it; only a copy of this
  // program is ever asked to end.
  if (record->exe != program) return found;
  // The handle first, then the checks: a handle taken on the checked process keeps
  // addressing it even when its pid is reused later.
  int handle = openHandle(record->pid);
  if (handle < 0 && errno != ENOSYS && errno != EPERM) return found;
  if (!sameUser(record->pid) || !runs(record->pid, record->exe)) {
    if (handle >= 0) ::close(handle);
    return found;
  }
  found.push_back(RunningApplication(record->pid, handle, record->exe));
  return found;
}

RunningApplication::RunningApplication(RunningApplication&& other) noexcept
    : pid_(other.pid_), handle_(std::exchange(other.handle_, -1)), exe_(std::move(other.exe_)) {}

RunningApplication& RunningApplication::operator=(RunningApplication&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    pid_ = other.pid_;
    handle_ = std::exchange(other.handle_, -1);
    exe_ = std::move(other.exe_);
  }
  return *this;
}

RunningApplication::~RunningApplication() {
  if (handle_ >= 0) ::close(handle_);
}

bool RunningApplication::signal(int sig) {
#ifdef SYS_pidfd_send_signal
  if (handle_ >= 0) return ::syscall(SYS_pidfd_send_signal, handle_, sig, nullptr, 0) == 0;
#endif
  // Without process handles, check the identity again right before the signal.
  return sameUser(pid_) && runs(pid_, exe_) && ::kill(pid_, sig) == 0;
}

bool RunningApplication::terminate() {
  return signal(SIGTERM);
}
bool RunningApplication::forceTerminate() {
  return signal(SIGKILL);
}

bool RunningApplication::isTerminated() const {
  if (handle_ >= 0) {
    pollfd p{handle_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  return zombieOrGone(pid_);
}

RunningApplicationWatcher::RunningApplicationWatcher(std::string bundleIdentifier, Handler handler,
                                                     fs::path folder, QObject* parent, std::string program)
    : QObject(parent),
      identifier_(std::move(bundleIdentifier)),
      handler_(std::move(handler)),
      folder_(std::move(folder)),
      program_(std::move(program)) {
  if (!folder_.empty()) watcher_.addPath(QString::fromStdString(folder_.string()));
  QString lock = QString::fromStdString(InstanceLock::file(identifier_, folder_).string());
  if (QFileInfo::exists(lock)) watcher_.addPath(lock);
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { changed(); });
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { changed(); });
}

void RunningApplicationWatcher::changed() {
  // A replaced file drops out of the watch list; take it up again.
  QString lock = QString::fromStdString(InstanceLock::file(identifier_, folder_).string());
  if (QFileInfo::exists(lock) && !watcher_.files().contains(lock)) watcher_.addPath(lock);
  std::vector<RunningApplication> apps =
      RunningApplication::runningApplications(identifier_, folder_, program_);
  std::vector<RunningApplication> started;
  for (RunningApplication& app : apps) {
    // Each copy is reported once, however often the folder changes while it runs.
    if (lastSeen_ == app.processIdentifier()) continue;
    lastSeen_ = app.processIdentifier();
    started.push_back(std::move(app));
  }
  if (!started.empty() && handler_) handler_(started);
}

}  // namespace orvane::platform
