#pragma once
#include <sys/resource.h>

#include <cstdint>

namespace orvane::test {

// A full disk for this process while the object lives: a write that would make a file longer
// than `bytes` fails (EFBIG, with SIGXFSZ ignored) as it would on a full disk. A file-size
// limit holds for root too, unlike a read-only folder. The old limit comes back at the end.
class DiskFull {
 public:
  explicit DiskFull(std::uint64_t bytes = 0);
  ~DiskFull();
  DiskFull(const DiskFull&) = delete;
  DiskFull& operator=(const DiskFull&) = delete;

 private:
  rlimit old_{};
};

}  // namespace orvane::test
