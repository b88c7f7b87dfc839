#include "Platform/system/SafeRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvane::platform {

namespace {

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

int openToRead(int dir, const char* path, int flags) {
  int fd = ::openat(dir, path, flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::openat(dir, path, flags);  // another user's file
  return fd;
}

Expected<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes, Links links,
                                      int dir) {
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
  Descriptor file{openToRead(dir >= 0 ? dir : AT_FDCWD, path.c_str(), flags)};
  std::string name = path.filename().string();
  if (file.fd < 0) return Failure::system(errno, "cannot open " + name);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return Failure::system(errno, "cannot read " + name);
  return readOpenFile(file.fd, st, maxBytes, name);
}

Expected<std::string> readOpenFile(int fd, const struct stat& st, std::size_t maxBytes, const std::string& name) {
  if (!S_ISREG(st.st_mode)) return Failure::system(EINVAL, "not a file: " + name);
  if (st.st_size < 0 || std::size_t(st.st_size) > maxBytes)
    return Failure::system(EFBIG, "too large: " + name);
  std::size_t size = std::size_t(st.st_size);
  std::string out;
  // A byte more than its size: a read that ends short of it, past the size, met the end; one
  // that fills it finds the file grew, and goes on to its end, never past the bound. A file
  // that gives no size (those of /proc) hands out a page a read: it is read to its end.
  out.resize(size + 1);
  std::size_t got = 0;
  while (true) {
    if (got == out.size()) {
      if (got > maxBytes) return Failure::system(EFBIG, "too large: " + name);
      out.resize(std::min(maxBytes + 1, out.size() + 4096));
    }
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure::system(errno, "cannot read " + name);
    }
    if (n == 0) break;
    got += std::size_t(n);
    if (size > 0 && got >= size && got < out.size()) break;
  }
  out.resize(got);
  return out;
}

}  // namespace orvane::platform
