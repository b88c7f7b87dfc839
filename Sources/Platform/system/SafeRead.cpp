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

Expected<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes, Links links,
                                      int dir) {
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
  Descriptor file{::openat(dir >= 0 ? dir : AT_FDCWD, path.c_str(), flags)};
  std::string name = path.filename().string();
  if (file.fd < 0) return Failure::system(errno, "cannot open " + name);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return Failure::system(errno, "cannot read " + name);
  if (!S_ISREG(st.st_mode)) return Failure::system(EINVAL, "not a file: " + name);
  if (st.st_size < 0 || std::size_t(st.st_size) > maxBytes)
    return Failure::system(EFBIG, "too large: " + name);
  std::string out;
  out.resize(std::size_t(st.st_size));
  std::size_t got = 0;
  // The size may change while reading: read to the end, but never past the bound.
  while (true) {
    if (got == out.size()) {
      if (out.size() >= maxBytes) {
        char probe;
        ssize_t more = ::read(file.fd, &probe, 1);
        if (more > 0) return Failure::system(EFBIG, "too large: " + name);
        break;
      }
      out.resize(std::min(maxBytes, out.size() + 4096));
    }
    ssize_t n = ::read(file.fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure::system(errno, "cannot read " + name);
    }
    if (n == 0) break;
    got += std::size_t(n);
  }
  out.resize(got);
  return out;
}

}  // namespace orvane::platform
