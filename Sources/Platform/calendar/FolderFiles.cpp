#include "Platform/calendar/FolderFiles.h"

#include <QCryptographicHash>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "OrvaneCore/day/CalendarRules.h"
#include "OrvaneCore/text/Text.h"
#include "Platform/calendar/ICalendarFile.h"
#include "Platform/system/SafeRead.h"
#include "Platform/system/SystemLog.h"

namespace orvane::platform {

std::uint64_t keyOf(const struct stat& st, const std::string& place) {
  std::string material = place;
  for (long long v : {(long long)st.st_dev, (long long)st.st_ino, (long long)st.st_size,
                      (long long)st.st_mtim.tv_sec, (long long)st.st_mtim.tv_nsec, (long long)st.st_mode})
    material.append(reinterpret_cast<const char*>(&v), sizeof v);
  return std::hash<std::string_view>{}(material);
}

bool isEventFile(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.ends_with(".ics");
}

Hash hashID(const std::string& calendar, const std::string& file, const std::string& uid, int ordinal,
            const std::string& key) {
  std::string material = calendar;
  for (const std::string* part : {&file, &uid}) {
    material += '\0';
    material += *part;
  }
  material += '\0';
  material += std::to_string(ordinal);
  material += '\0';
  material += key;
  QByteArray hash = QCryptographicHash::hash(QByteArray(material.data(), qsizetype(material.size())),
                                             QCryptographicHash::Sha256);
  Hash out{};
  std::memcpy(out.data(), hash.constData(), out.size());
  return out;
}

namespace {

bool inside(const std::string& canonicalRoot, const std::string& real) {
  return !canonicalRoot.empty() && real.size() > canonicalRoot.size() + 1 &&
         real.compare(0, canonicalRoot.size(), canonicalRoot) == 0 && real[canonicalRoot.size()] == '/';
}

}  // namespace

std::optional<std::string> resolve(const std::string& canonicalRoot, const std::string& path, struct stat& st,
                                   std::string& why) {
  if (::lstat(path.c_str(), &st) != 0) {
    why = "missing";
    return std::nullopt;
  }
  if (!S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) {
    why = "its link leads nowhere";
    return std::nullopt;
  }
  std::string out = real;
  std::free(real);
  if (!inside(canonicalRoot, out)) {
    why = "its link leads outside the calendars folder";
    return std::nullopt;
  }
  if (::stat(out.c_str(), &st) != 0) {
    why = "its link leads nowhere";
    return std::nullopt;
  }
  return out;
}

namespace {

std::string pathOf(const FolderFacts& f, const std::string& name) {
  return f.realPath + "/" + name;
}

}  // namespace

namespace {

// A file of a folder is opened without blocking and never through a link: what was opened is
// looked at on the descriptor itself.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

int openSoon(const FolderFacts& folder, const std::string& name) {
  if (folder.dir < 0) return -1;
  int fd = openToRead(folder.dir, name.c_str(), kOpenFlags);
  // Anything but a regular file says no to the advice, harmlessly.
  if (fd >= 0) ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
  return fd;
}

namespace {

// How far a zone (or the local one) may move a wall time from the date written, at most.
constexpr double kZoneReach = 7 * 86400;

bool named(std::string_view word, std::string_view name) {
  return word.size() == name.size() &&
         std::equal(word.begin(), word.end(), name.begin(), [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
}

// Days since 1970 of the date a time value starts with (YYYYMMDD, then nothing or T and the
// time, which is not read); nothing when it is not one.
std::optional<long> daysOf(std::string_view v) {
  if (v.size() < 8 || (v.size() > 8 && v[8] != 'T')) return std::nullopt;
  long n[8];
  for (int i = 0; i < 8; ++i) {
    if (v[i] < '0' || v[i] > '9') return std::nullopt;
    n[i] = v[i] - '0';
  }
  long y = n[0] * 1000 + n[1] * 100 + n[2] * 10 + n[3], m = n[4] * 10 + n[5], d = n[6] * 10 + n[7];
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  y -= m <= 2;
  long era = y / 400, year = y - era * 400;
  long day = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + year * 365 + year / 4 - year / 100 + day - 719468;
}

}  // namespace

std::optional<Window> spanOfSingles(std::string_view text) {
  long first = LONG_MAX, last = LONG_MIN;
  bool inEvent = false, started = false, anyEvent = false, timeLine = false;
  int nested = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line[0] == ' ' || line[0] == '\t') {
      if (timeLine) return std::nullopt;  // a folded time is left to the parser
      continue;
    }
    timeLine = false;
    std::size_t nameEnd = line.find_first_of(":;");
    if (nameEnd == std::string_view::npos) continue;
    std::string_view name = line.substr(0, nameEnd);
    std::string_view value = line.substr(std::min(line.size(), line.find(':') + 1));
    bool component = named(name, "begin") || named(name, "end");
    // A component's name written oddly is left to the parser to make out.
    if (component && (value.empty() || Text::trimmed(value, Text::Spaces::lineSpaces).size() != value.size()))
      return std::nullopt;
    if (named(name, "begin")) {
      if (inEvent) {
        ++nested;
      } else if (named(value, "vevent")) {
        inEvent = anyEvent = true;
        started = false;
      }
    } else if (named(name, "end")) {
      if (inEvent && nested > 0) {
        --nested;
      } else if (inEvent) {
        if (!started || !named(value, "vevent")) return std::nullopt;
        inEvent = false;
      }
    } else if (inEvent && nested == 0) {
      if (named(name, "rrule") || named(name, "rdate") || named(name, "exrule") || named(name, "recurrence-id") ||
          named(name, "duration"))
        return std::nullopt;
      bool start = named(name, "dtstart");
      if (start || named(name, "dtend")) {
        timeLine = true;
        std::optional<long> days = line.find('"') == std::string_view::npos ? daysOf(value) : std::nullopt;
        if (!days) return std::nullopt;
        first = std::min(first, *days);
        last = std::max(last, *days);
        started = started || start;
      }
    }
  }
  if (!anyEvent || inEvent) return std::nullopt;
  return Window{double(first) * 86400 - kZoneReach, double(last + 1) * 86400 + kZoneReach};
}

Outcome readEntry(const FolderFacts& folder, const std::string& name, const std::uint64_t* known,
                  ReadFile& out, std::optional<Window> expandFor, int opened) {
  Descriptor held{opened};
  std::string path = pathOf(folder, name);
  std::string where = folder.id + "/" + name;
  auto skip = [&](const std::string& reason) {
    logError("Calendar file skipped: " + where + ": " + reason);
    return Outcome::read;
  };
  // A file not read before, in a folder held open: opened, looked at and read through one
  // descriptor. A link (ELOOP) is looked at by its path below, and so is every file known.
  if (!known && folder.dir >= 0 && held.fd < 0) {
    held.fd = openToRead(folder.dir, name.c_str(), kOpenFlags);
    if (held.fd < 0 && errno == ENOENT) return Outcome::missing;
  }
  struct stat st {};
  std::string why;
  std::optional<std::string> target = path;
  if (held.fd >= 0) {
    if (::fstat(held.fd, &st) != 0) return skip(std::strerror(errno));
  } else {
    if (::fstatat(folder.dir >= 0 ? folder.dir : AT_FDCWD, folder.dir >= 0 ? name.c_str() : path.c_str(), &st,
                  AT_SYMLINK_NOFOLLOW) != 0)
      return Outcome::missing;
    // A link (seldom) is followed by its whole path, and only while it stays inside the root.
    if (S_ISLNK(st.st_mode)) target = resolve(folder.canonicalRoot, path, st, why);
    if (!target && why == "missing") return Outcome::missing;
    if (target && *target != path) out.link = *target;
  }
  out.key = keyOf(st, out.link.empty() ? path : out.link);
  out.mode = st.st_mode;
  if (known && *known == out.key) return Outcome::unchanged;
  if (!target) return skip(why);
  if (!S_ISREG(st.st_mode)) return skip("not a regular file");
  out.readable = true;
  if (st.st_size == 0) return Outcome::read;  // being written; its close is reported
  out.readable = false;
  if (std::size_t(st.st_size) > kMaxFileBytes) return skip("larger than 4 MiB");
  // Its link, if any, is resolved already: whatever is found there now is not followed.
  Expected<std::string> read = held.fd >= 0 ? readOpenFile(held.fd, st, kMaxFileBytes, name)
                               : *target == path && folder.dir >= 0
                                   ? readRegularFile(name, kMaxFileBytes, Links::refuse, folder.dir)
                                   : readRegularFile(*target, kMaxFileBytes, Links::refuse);
  if (!read) return skip(read.failure().cause);
  std::string text = std::move(*read);
  // Single events all away from the day asked for wait unparsed until a day asks for them. Only
  // small files: one is then read on the spot, in a moment.
  if (expandFor && text.size() <= kUnreadBytes)
    if (std::optional<Window> span = spanOfSingles(text);
        span && (span->second <= expandFor->first || span->first >= expandFor->second)) {
      out.readable = true;
      out.unread = span;
      return Outcome::read;
    }
  bool repaired = false;
  text = Text::repairedUTF8(text, &repaired);
  if (repaired) logInfo("Calendar file is not UTF-8, unreadable bytes replaced: " + where);
  std::string problem;
  std::optional<ics::File> file = ics::parse(text, folder.local, problem);
  if (!file) return skip(problem);
  for (const std::string& p : file->problems) logError("Calendar file " + where + ": " + p);
  out.readable = true;
  out.events.resize(file->events.size());
  for (std::size_t i = 0; i < file->events.size(); ++i) {
    ics::Event& ev = file->events[i];
    ReadEvent& e = out.events[i];
    e.start = ev.start;
    e.end = ev.end;
    e.title = std::move(ev.title);
    e.allDay = ev.allDay;
    e.cancelled = ev.status == ics::Status::canceled;
    std::vector<CalendarRules::Answer> answers;
    answers.reserve(ev.attendees.size());
    for (const ics::Attendee& a : ev.attendees)
      answers.push_back({a.address, a.status == ics::PartStat::declined});
    e.declined = CalendarRules::declinedByUser(answers, folder.owners);
    if (ev.recurrence) {
      if (expandFor) {
        std::string failed;
        ics::occurrences(*ev.recurrence, expandFor->first, expandFor->second, folder.local, failed);
        if (!failed.empty()) logError("Calendar file " + where + ": " + failed);
      }
      e.series = std::make_unique<Series>(Series{std::move(ev.uid), ev.ordinal, std::move(ev.recurrence)});
    } else
      e.id = hashID(folder.id, name, ev.uid, ev.ordinal, ev.recurrenceKey);
  }
  return Outcome::read;
}

}  // namespace orvane::platform
