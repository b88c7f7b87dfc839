/*
 * Writes files through a locked, randomly named temporary that is renamed over the target, sweeps
 * up temporaries left by writers that died, and reads and locates the user's files and folders.
 * writeFileAtomically clears stale temporaries from the target's folder before it makes its own.
 * The lock it takes on its temporary is what removeStaleTemporaries tests, and the name it builds
 * is what isTemporaryName matches.
 */
#include "Platform/system/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <random>

#include "Platform/system/SafeRead.h"

namespace orvane::platform {
namespace fs = std::filesystem;

namespace {
constexpr std::size_t kSuffixLength = 10;
// Covers the moment between creating a temporary and locking it.
constexpr time_t kStaleAfterSeconds = 10;

// thread_local gives each thread its own generator, seeded once, so writers on different threads
// share no state.
std::string randomSuffix() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  for (std::size_t i = 0; i < kSuffixLength; ++i) s += digits[gen() % 36];
  return s;
}
}  // namespace

Expected<void> writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode) {
  // A bare file name has an empty parent, and "." then stands for the working folder.
  fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  removeStaleTemporaries(folder);
  fs::path temp = path;
  temp += "." + randomSuffix() + ".tmp";
  // O_EXCL fails rather than reuse a name that exists, and O_NOFOLLOW refuses a link found at it.
  // The umask still applies to `mode`.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return Failure::system(errno, "cannot create " + temp.filename().string());
  // Held until the rename: a temporary nobody holds was left by a writer that died.
  ::flock(fd, LOCK_EX | LOCK_NB);
  // Saves the errno of the failed call before close and unlink can change it. It removes the
  // temporary, so the target stays as it was.
  auto abandon = [&](const std::string& what) {
    int saved = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return Failure::system(saved, what + path.filename().string());
  };
  const char* p = bytes.data();
  size_t left = bytes.size();
  // write may take fewer bytes than asked: 10 of 16 written moves p on by 10 and leaves 6 for the
  // next pass.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("cannot write ");
    }
    p += n;
    left -= size_t(n);
  }
  // Flushed before the rename, so the new name never points at data that is still only in memory.
  if (::fsync(fd) != 0) return abandon("cannot write ");
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon("cannot replace ");
  ::close(fd);
  // The rename itself reaches the disk with the folder.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened is no failure, for the file has already been replaced.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

bool isTemporaryName(const std::string& name) {
  // "<target>.<ten of 0-9 a-z>.tmp", as writeFileAtomically names them.
  constexpr std::size_t kTail = 1 + kSuffixLength + 4;
  // kTail is 15: the dot, ten characters and ".tmp". The name must be longer so that a target name
  // comes first: "a.0123456789.tmp" has 16 characters, with its dot at index 1.
  if (name.size() <= kTail || !name.ends_with(".tmp") || name[name.size() - kTail] != '.') return false;
  for (std::size_t i = name.size() - kTail + 1; i < name.size() - 4; ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'z'))) return false;
  return true;
}

void removeStaleTemporaries(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  time_t now = ::time(nullptr);
  while (dirent* de = ::readdir(dir)) {
    std::string name = de->d_name;
    if (!isTemporaryName(name)) continue;
    // O_NONBLOCK keeps the open from waiting on a FIFO of that name, and O_NOFOLLOW passes over
    // links.
    int fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // Ours, not written to lately, and held by no writer.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        now - st.st_mtime >= kStaleAfterSeconds && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlinkat(::dirfd(dir), name.c_str(), 0);
    ::close(fd);
  }
  ::closedir(dir);
}

Expected<std::string> readFile(const fs::path& path, std::size_t maxBytes) {
  return readRegularFile(path, maxBytes);
}

bool isExecutableFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

fs::path homeFolder() {
  // An empty HOME counts as unset; the password entry comes next, then "/".
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

fs::path configHome() {
  // Only an absolute path is taken; an empty or relative value falls back to the default under the
  // home folder.
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/') return c;
  return homeFolder() / ".config";
}

fs::path dataHome() {
  if (const char* c = std::getenv("XDG_DATA_HOME"); c && *c == '/') return c;
  return homeFolder() / ".local" / "share";
}

}  // namespace orvane::platform
