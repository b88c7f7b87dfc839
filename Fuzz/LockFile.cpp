// A lock file of the earlier identifier with arbitrary bytes, held while it is read, as a
// running copy holds it: reading it never crashes, and no process is ever taken for a copy of
// a program that nothing runs (so none could be signalled).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/system/RunningApplication.h"

namespace {
namespace fs = std::filesystem;

void check(bool ok) {
  if (!ok) std::abort();
}

const fs::path& folder() {
  static fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "vantor-fuzz-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    check(made != nullptr);
    return fs::path(made);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using orvane::platform::RunningApplication;
  using orvane::platform::InstanceLock::file;
  fs::path path = file("com.brelwick.vantor", folder());
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  check(fd >= 0);
  check(::write(fd, data, size) == ssize_t(size));
  check(::flock(fd, LOCK_EX) == 0);  // held, as a running copy holds it
  // Inputs may name this program, or any pid: only "/nonexistent/vantor" counts as a copy.
  check(RunningApplication::runningApplications("com.brelwick.vantor", folder(), "/nonexistent/vantor")
            .empty());
  ::close(fd);
  return 0;
}
