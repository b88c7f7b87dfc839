/*
 * Replaces the C library's syslog entry points, plain and fortified, with ones that format the
 * message and append the text to one process-wide list under a mutex. The priority and flag
 * arguments are ignored. loggedLines copies that list and clearLog empties it.
 */
#include "TestSupport/LogLines.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace orvane::test {
namespace {

std::mutex lock;
std::vector<std::string>& lines() {
  static std::vector<std::string> kept;
  return kept;
}

// A null format records nothing. Longer text is cut to 4095 bytes: vsnprintf returns the full
// length (e.g. 5000), which min caps at the buffer's room.
void record(const char* format, va_list args) {
  if (!format) return;
  char text[4096];
  int n = std::vsnprintf(text, sizeof text, format, args);
  if (n < 0) return;
  std::string line(text, std::min(std::size_t(n), sizeof text - 1));
  std::lock_guard<std::mutex> hold(lock);
  lines().push_back(std::move(line));
}

}  // namespace

// Returns a copy, so the caller can read it without holding the lock.
std::vector<std::string> loggedLines() {
  std::lock_guard<std::mutex> hold(lock);
  return lines();
}

void clearLog() {
  std::lock_guard<std::mutex> hold(lock);
  lines().clear();
}

}  // namespace orvane::test

// The plain entry points and the ones _FORTIFY_SOURCE builds call instead.
extern "C" {
void vsyslog(int, const char* format, va_list args) {
  orvane::test::record(format, args);
}
void syslog(int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  orvane::test::record(format, args);
  va_end(args);
}
void __vsyslog_chk(int, int, const char* format, va_list args) {
  orvane::test::record(format, args);
}
void __syslog_chk(int, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  orvane::test::record(format, args);
  va_end(args);
}
}
