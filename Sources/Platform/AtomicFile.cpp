/*
 * Replaces a file in one step: the bytes go to a temporary file with a random name next to the
 * target, which is flushed, renamed over the target, and then the folder is flushed too. Reads go
 * through `readRegularFile`. The user's home, config and data folders come from the environment,
 * with fixed fallbacks. Every failure throws `std::system_error` carrying the `errno` that caused
 * it.
 */
#include "Platform/AtomicFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>

#include "Platform/SafeRead.h"

namespace orvane::platform {
namespace fs = std::filesystem;

namespace {
// Reads `errno` when called, so callers that clean up first save `errno` and put it back before
// calling.
[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

std::string randomSuffix() {
  // One generator per thread, seeded once from `random_device`, so threads never share its state.
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  for (int i = 0; i < 10; ++i) s += digits[gen() % 36];
  return s;
}
}  // namespace

void writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode) {
  fs::path temp = path;
  temp += "." + randomSuffix() + ".tmp";
  // O_EXCL makes a name clash fail instead of reusing someone else's file, and O_NOFOLLOW refuses
  // a link placed at the temporary name. The effective mode is also cut by the process umask.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) fail("cannot create " + temp.filename().string());
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // A write interrupted by a signal is retried. Partial writes move `p` forward until every
      // byte is out.
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      errno = saved;
      fail("cannot write " + path.filename().string());
    }
    p += n;
    left -= size_t(n);
  }
  // The data must be on disk before the rename makes it visible. After a crash, the target then
  // holds either the old content or the new content in full.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    fail("cannot write " + path.filename().string());
  }
  // The rename is atomic only within one filesystem, which is why the temporary file sits in the
  // target's own folder.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    fail("cannot replace " + path.filename().string());
  }
  // The rename itself reaches the disk with the folder.
  int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened or flushed is not an error here, because the file has already
  // been replaced.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::string readFile(const fs::path& path, std::size_t maxBytes) {
  return readRegularFile(path, maxBytes);
}

fs::path homeFolder() {
  // An empty HOME counts as unset. The fallbacks are the password entry's folder, then "/".
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

fs::path configHome() {
  // A relative XDG value is ignored, and only absolute paths are accepted.
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/') return c;
  return homeFolder() / ".config";
}

fs::path dataHome() {
  if (const char* c = std::getenv("XDG_DATA_HOME"); c && *c == '/') return c;
  return homeFolder() / ".local" / "share";
}

}  // namespace orvane::platform
