/*
 * Opens and reads a file only when its open descriptor is a regular file within a size bound.
 * readRegularFile builds on openRegularFile, sizing its buffer from fstat and growing it in steps
 * up to one byte past the bound, so a file that grows while being read still fails with EFBIG.
 */
#include "Platform/SafeRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace orvane::platform {

namespace {
[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}
}  // namespace

int openRegularFile(const std::filesystem::path& path, std::size_t maxBytes) {
  std::string name = path.filename().string();
  // O_NONBLOCK keeps the open itself from waiting, and O_NOCTTY keeps a terminal from becoming the
  // controlling one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fail(errno, "cannot open " + name);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    fail(error, "cannot read " + name);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    fail(EINVAL, "not a file: " + name);
  }
  if (std::size_t(st.st_size) > maxBytes) {
    ::close(fd);
    fail(EFBIG, "too large: " + name);
  }
  int flags = ::fcntl(fd, F_GETFL);
  // Clearing the flag again makes later reads wait for data as usual.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::string readRegularFile(const std::filesystem::path& path, std::size_t maxBytes) {
  int fd = openRegularFile(path, maxBytes);
  // The size at open time is only a first guess; the loop below grows the buffer when the file
  // grows.
  struct stat st {};
  ::fstat(fd, &st);
  std::string out;
  out.resize(std::size_t(st.st_size));
  std::size_t got = 0;
  while (true) {
    if (got == out.size()) {
      // Read one byte past the bound to tell a file that grew past it from one that ends there.
      if (out.size() > maxBytes) break;
      // With maxBytes 100 and a 100-byte file, the buffer grows to 101, so a file that ends there
      // reads 0 bytes next.
      out.resize(std::min(maxBytes + 1, out.size() + 4096));
    }
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      fail(error, "cannot read " + path.filename().string());
    }
    if (n == 0) break;
    got += std::size_t(n);
  }
  ::close(fd);
  if (got > maxBytes) fail(EFBIG, "too large: " + path.filename().string());
  out.resize(got);
  return out;
}

}  // namespace orvane::platform
