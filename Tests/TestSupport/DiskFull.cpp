/*
 * Lowers the soft file-size limit to `bytes`, ignoring SIGXFSZ, and restores the saved limit on
 * destruction.
 */
#include "DiskFull.h"

#include <csignal>

namespace orvane::test {

DiskFull::DiskFull(std::uint64_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  getrlimit(RLIMIT_FSIZE, &old_);
  rlimit tight = old_;
  tight.rlim_cur = rlim_t(bytes);
  setrlimit(RLIMIT_FSIZE, &tight);
}

DiskFull::~DiskFull() {
  setrlimit(RLIMIT_FSIZE, &old_);
}

}  // namespace orvane::test
