#include "Platform/calendar/FolderFiles.h"

#include <QCryptographicHash>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
  int fd = ::openat(folder.dir, name.c_str(), kOpenFlags);
  // Anything but a regular file says no to the advice, harmlessly.
  if (fd >= 0) ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
  return fd;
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
    held.fd = ::openat(folder.dir, name.c_str(), kOpenFlags);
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
