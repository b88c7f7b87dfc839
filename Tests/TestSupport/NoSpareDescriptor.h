#pragma once
#include <sys/resource.h>
#include <unistd.h>

namespace orvane::test {

// No file descriptor can be opened while the object lives, as when a per-user limit is reached:
// the limit is lowered to the lowest free descriptor. The old limit comes back at the end.
class NoSpareDescriptor {
 public:
  NoSpareDescriptor() {
    getrlimit(RLIMIT_NOFILE, &old_);
    rlimit none = old_;
    int lowest = ::dup(0);
    ::close(lowest);
    none.rlim_cur = rlim_t(lowest);
    setrlimit(RLIMIT_NOFILE, &none);
  }
  ~NoSpareDescriptor() { setrlimit(RLIMIT_NOFILE, &old_); }
  NoSpareDescriptor(const NoSpareDescriptor&) = delete;
  NoSpareDescriptor& operator=(const NoSpareDescriptor&) = delete;

 private:
  rlimit old_{};
};

}  // namespace orvane::test
