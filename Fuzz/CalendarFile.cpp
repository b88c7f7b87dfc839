// A calendar file of arbitrary bytes: reading it, expanding its recurrences, then moving and
// deleting an occurrence must never crash, leak or hang, and whatever is written back must read.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "OrvaneCore/text/Text.h"
#include "Platform/calendar/ICalendarFile.h"

namespace {

using namespace orvane::platform;

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr double kNow = 1710496800;  // 2024-03-15 10:00 UTC
constexpr double kDay = 86400;

icaltimezone* local() {
  static icaltimezone* zone = [] {
    icalerror_set_errors_are_fatal(0);
    return icaltimezone_get_builtin_timezone("Europe/Berlin");
  }();
  return zone;
}

// The first occurrence of the file in the week around kNow, as an edit target.
std::optional<ics::Target> firstTarget(ics::File& file) {
  for (ics::Event& e : file.events) {
    if (!e.recurrence) return ics::Target{e.uid, e.ordinal, e.recurrenceKey};
    std::string problem;
    const auto& found = ics::occurrences(*e.recurrence, kNow - 3 * kDay, kNow + 4 * kDay, local(), problem);
    if (!found.empty()) return ics::Target{e.uid, e.ordinal, found.front().key};
  }
  return std::nullopt;
}

std::optional<ics::File> read(const std::string& text) {
  std::string problem;
  auto file = ics::parse(text, local(), problem);
  check(file || !problem.empty());
  return file;
}

}  // namespace

// libical keeps each string it hands out in a ring of temporary buffers; emptied after every
// input, a run frees what it allocated, so the fuzzer's leak check (which runs whenever the
// two counts differ) stays quiet: with the ring kept, it ran on every input, at a third of
// the speed.
struct RingEmptied {
  ~RingEmptied() { icalmemory_free_ring(); }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RingEmptied emptied;
  if (size > (64u << 10)) return 0;
  std::string text = orvane::Text::repairedUTF8(std::string_view(reinterpret_cast<const char*>(data), size));
  auto file = read(text);
  if (!file) return 0;
  auto target = firstTarget(*file);
  if (!target) return 0;
  auto moved = ics::retime(text, *target, kNow + 3600, kNow + 5400, kNow, local());
  if (!moved) return 0;
  check(read(*moved).has_value());
  auto left = ics::removeOccurrence(*moved, *target, kNow, local());
  if (left && *left) check(read(**left).has_value());
  return 0;
}
