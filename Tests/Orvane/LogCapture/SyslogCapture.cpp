// Preloaded into the real program by tests: every system-log message is appended as one line
// to the file named by VANTOR_TEST_LOG, so a test can read what the program logged.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void capture(const char* format, va_list args) {
  const char* file = std::getenv("VANTOR_TEST_LOG");
  if (!file || !format) return;
  char text[4096];
  int n = std::vsnprintf(text, sizeof text, format, args);
  if (n < 0) return;
  std::string line(text, std::size_t(n) < sizeof text ? std::size_t(n) : sizeof text - 1);
  line += '\n';
  int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

// The plain entry points and the ones _FORTIFY_SOURCE builds call instead.
extern "C" {

void vsyslog(int, const char* format, va_list args) {
  capture(format, args);
}

void syslog(int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  capture(format, args);
  va_end(args);
}

void __vsyslog_chk(int, int, const char* format, va_list args) {
  capture(format, args);
}

void __syslog_chk(int, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  capture(format, args);
  va_end(args);
}
}
