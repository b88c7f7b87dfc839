/*
 * Serves calendars that live as folders of .ics files under one root. Each folder is a calendar,
 * each .ics file holds events, and two optional files in a folder give its title and the user's
 * addresses. inotify marks the root, folders and single file names as dirty. Every public read
 * first calls `refresh()`, which applies only those marks, or re-reads everything when inotify is
 * missing or has overflowed. Parsed events are indexed by start, or kept in a list when long, or
 * kept per file when recurring, and `query()` merges them and caches its last answer under a
 * generation counter that any change bumps. Ids handed out map back to their file through
 * `located`, so a write re-reads the file, edits it with `ics`, writes it atomically and reads it
 * back as confirmation.
 */
#include "Platform/EventStore.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QSocketNotifier>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>

#include "OrvaneCore/Calendar.h"
#include "OrvaneCore/Text.h"
#include "Platform/AtomicFile.h"
#include "Platform/ICalendarFile.h"
#include "Platform/SafeRead.h"
#include "Platform/SystemLog.h"

namespace orvane::platform {
namespace fs = std::filesystem;

namespace {

// An event file over 4 MiB is skipped and logged. A title or owner file over 64 KiB fails to read,
// is logged once, and counts as empty.
constexpr std::size_t kMaxFileBytes = 4u << 20;
constexpr std::size_t kMaxMetadataBytes = 64u << 10;
// Events longer than this are kept out of the time index and checked on every query.
constexpr double kLongEvent = 2 * 86400.0;
// Bursts of changes inside this window produce a single `changed()`.
constexpr int kCoalesceMs = 100;

// The root is watched only for entries appearing, leaving or changing attributes, and for the root
// itself going away. IN_ONLYDIR makes the watch fail unless the path is a folder.
constexpr uint32_t kRootMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Calendar folders are also watched for IN_CLOSE_WRITE, so a file rewritten in place is read again
// once its writer closes it.
constexpr uint32_t kCalendarMask = IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// A file is re-read when any of these fields changes. The nanosecond mtime tells apart two writes
// within one second of equal size.
struct FileKey {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long long mtimeNs = 0;
  mode_t mode = 0;
  bool operator==(const FileKey&) const = default;
};

FileKey keyOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
          st.st_mode};
}

bool endsWith(const std::string& s, const char* suffix) {
  std::size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Hidden names are left out, and so are the ".tmp" files that atomic writes leave in a folder.
bool isEventFile(const std::string& name) {
  return !name.empty() && name[0] != '.' && endsWith(name, ".ics");
}

// Maps errno to the sentence the user sees. Permission and read-only errors, and space and quota
// errors, are grouped; any other errno is shown with its system text.
std::string plainMessage(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
      return "The calendar folder is read-only.";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return "The disk is full.";
    default:
      return "The calendar file couldn't be written (" + std::string(std::strerror(err)) + ").";
  }
}

std::string freshUUID() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

double wallClock() {
  return double(std::time(nullptr));
}

// A write that cannot be done, with the user's sentence; it ends at the public call.
struct WriteFailed {
  std::string message;
};

using Event = CalendarSource::Event;

// Where an occurrence handed out lives, so a write can find it by its id.
struct Location {
  // `calendarID` and `fileName` are looked up afresh at write time. `target` names the event
  // inside the file by uid, ordinal and occurrence key.
  std::string calendarID;
  std::string fileName;
  ics::Target target;
};

// Ids handed out are remembered up to this many; a write names one just listed.
constexpr std::size_t kMaxLocations = 1u << 14;

}  // namespace

struct CalendarFolder;
struct FileEntry;

// Points into a `FileEntry`'s parsed file. A slot is valid only while that file stays in place, so
// `unindex` must run before an entry is replaced or freed.
struct Slot {
  FileEntry* file;
  const ics::Event* event;
};

// `indexed` keeps this file's iterators into `byStart`, so `unindex` removes exactly its own slots
// without a search.
struct FileEntry {
  CalendarFolder* calendar = nullptr;
  std::string name;
  std::string realPath;  // where it is read and written
  FileKey key;
  // Absent means the file was skipped and logged. A zero-length file gets an empty `ics::File`
  // instead.
  std::optional<ics::File> file;  // absent: skipped
  std::vector<std::multimap<double, Slot>::iterator> indexed;
};

// `id` is the folder's name under the root, and `realPath` is the folder it resolves to. Both
// dirty flags start true, so the first refresh reads the whole folder. `wd` is -1 while the folder
// is not watched.
struct CalendarFolder {
  std::string id;
  std::string realPath;
  std::string title;
  bool writable = false;
  std::set<std::string> owners;
  int wd = -1;
  // A full rescan re-checks every .ics file in the folder and drops entries for names that have
  // gone.
  bool fullRescan = true;
  bool metadataDirty = true;
  // File names inotify reported since the last refresh; each one is checked on its own.
  std::set<std::string> dirtyNames;
  std::map<std::string, std::unique_ptr<FileEntry>> files;
};

struct EventStore::Impl {
  EventStore* q;
  fs::path root;
  fs::path accessRecord;
  icaltimezone* local = nullptr;
  bool grantedThisRun = false;
  bool refusedThisRun = false;

  // -1 when inotify could not be created. Every refresh then re-reads everything.
  int fd = -1;
  int rootWd = -1;
  // Sticky. Once set, it makes every refresh re-read the whole tree for the rest of the run.
  bool overflowed = false;
  std::unique_ptr<QSocketNotifier> notifier;
  QTimer coalesce;

  bool rootDirty = true;
  std::string canonicalRoot;
  std::map<std::string, std::unique_ptr<CalendarFolder>> calendars;
  // A vector, because two calendar names that lead to the same real folder get the same watch
  // descriptor from inotify.
  std::unordered_map<int, std::vector<CalendarFolder*>> byWd;

  std::multimap<double, Slot> byStart;
  std::vector<Slot> longEvents;
  // Files holding at least one recurring event. These files are expanded again on every query.
  std::set<FileEntry*> recurring;
  // Bumped by every change to calendars, files, titles or owners. A cached query answer is reused
  // only while it stays the same.
  unsigned long generation = 0;
  std::set<std::string> loggedOnce;

  // The last answer and the exact window, filter and generation it was built for.
  struct LastQuery {
    bool valid = false;
    double from = 0, to = 0;
    std::optional<std::string> filter;
    unsigned long generation = 0;
    std::vector<Event> result;
  } last;
  // Event id to where the event lives, filled in by `make` as events are handed out.
  std::unordered_map<std::string, Location> located;

  // --- watching -------------------------------------------------------------------------------

  void logOnce(const std::string& message) {
    // `insert` reports true only the first time a message is seen, so each distinct message is
    // logged once per run.
    if (loggedOnce.insert(message).second) logError(message);
  }

  void watchRoot() {
    // Does nothing without inotify, or while the root is already watched.
    if (fd < 0 || rootWd >= 0) return;
    rootWd = inotify_add_watch(fd, root.c_str(), kRootMask);
    // Changes made before the watch existed were not seen, so the root is rescanned.
    if (rootWd >= 0) rootDirty = true;
  }

  void watch(CalendarFolder* cal) {
    if (fd < 0) return;
    int wd = inotify_add_watch(fd, cal->realPath.c_str(), kCalendarMask);
    if (wd < 0) {
      logOnce("Calendar folder not watched for changes: " + cal->id + ": " + std::strerror(errno));
      return;
    }
    cal->wd = wd;
    byWd[wd].push_back(cal);
  }

  void unwatch(CalendarFolder* cal) {
    if (cal->wd < 0) return;
    auto it = byWd.find(cal->wd);
    if (it != byWd.end()) {
      // The kernel watch is removed only when the last calendar sharing it is gone.
      std::erase(it->second, cal);
      if (it->second.empty()) {
        inotify_rm_watch(fd, cal->wd);
        byWd.erase(it);
      }
    }
    cal->wd = -1;
  }

  // Reads what inotify queued; true when an event or calendar may have changed.
  bool drain() {
    if (fd < 0) return false;
    bool relevant = false;
    // Aligned because the records are read in place as `inotify_event`.
    alignas(inotify_event) char buf[16384];
    for (;;) {
      // The descriptor is non-blocking, so once the queue is empty `read` fails with EAGAIN and
      // the loop ends.
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(p);
        // Each record is the header followed by `len` bytes of NUL-padded name.
        p += sizeof(inotify_event) + ev->len;
        std::string name = ev->len ? std::string(ev->name) : std::string();
        if (ev->mask & IN_Q_OVERFLOW) {
          // Changes were lost and may be again: from now on every read looks at every file.
          if (!overflowed) logError("Calendar changes overflowed the watcher; the day is read again on every tick.");
          overflowed = true;
          rootDirty = true;
          for (auto& [id, cal] : calendars) cal->fullRescan = cal->metadataDirty = true;
          relevant = true;
          continue;
        }
        // IN_IGNORED arrives after the kernel has already dropped the watch, so `inotify_rm_watch`
        // is called only for the other two cases.
        bool gone = ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED);
        if (ev->wd == rootWd) {
          if (gone) {
            if (!(ev->mask & IN_IGNORED)) inotify_rm_watch(fd, rootWd);
            rootWd = -1;
          }
          rootDirty = true;
          relevant = true;
          continue;
        }
        auto it = byWd.find(ev->wd);
        // Records can still arrive for a watch that `unwatch` has already let go of; they are
        // ignored.
        if (it == byWd.end()) continue;
        if (gone) {
          // Rescanning the root finds the folder again (watched anew) or drops the calendar.
          for (CalendarFolder* cal : it->second) {
            cal->wd = -1;
            cal->fullRescan = true;
          }
          if (!(ev->mask & IN_IGNORED)) inotify_rm_watch(fd, ev->wd);
          byWd.erase(it);
          rootDirty = true;
          relevant = true;
        } else if (isEventFile(name)) {
          for (CalendarFolder* cal : it->second) cal->dirtyNames.insert(name);
          relevant = true;
        } else if (name == displayNameFile || name == ownerAddressesFile) {
          for (CalendarFolder* cal : it->second) cal->metadataDirty = true;
          relevant = true;
        }
      }
    }
    return relevant;
  }

  void announce() {
    // The timer is not restarted while it runs. The first change opens the window, and later
    // changes in it fold into the same signal.
    if (!coalesce.isActive()) coalesce.start();
  }

  void onReadable() {
    if (drain()) announce();
    // Watch calendar folders made since, so changes inside them are reported too.
    if (rootDirty) rescanRoot();
  }

  // --- the tree -------------------------------------------------------------------------------

  bool inside(const std::string& real) const {
    // True only for paths strictly below the root. With the root "/a/c", "/a/c/x" is inside, while
    // "/a/c" and "/a/cal/x" are not.
    return !canonicalRoot.empty() && real.size() > canonicalRoot.size() + 1 &&
           real.compare(0, canonicalRoot.size(), canonicalRoot) == 0 && real[canonicalRoot.size()] == '/';
  }

  // The path a name in a folder stands for, with links followed only while they stay inside
  // the root; nothing when it leads outside or nowhere.
  std::optional<std::string> resolve(const std::string& path, struct stat& st, std::string& why) {
    // `lstat` looks at a link itself, so plain entries are returned as they are without resolving
    // anything.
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
    if (!inside(out)) {
      why = "its link leads outside the calendars folder";
      return std::nullopt;
    }
    // Fills `st` again from the target, so callers see the target's type, size and key rather than
    // the link's.
    if (::stat(out.c_str(), &st) != 0) {
      why = "its link leads nowhere";
      return std::nullopt;
    }
    return out;
  }

  void dropCalendar(const std::string& id) {
    auto it = calendars.find(id);
    if (it == calendars.end()) return;
    CalendarFolder* cal = it->second.get();
    // Slots point into this calendar's parsed files, so they are removed from the index before the
    // files are freed.
    for (auto& [name, entry] : cal->files) unindex(entry.get());
    unwatch(cal);
    calendars.erase(it);
    ++generation;
  }

  void rescanRoot() {
    rootDirty = false;
    // The root is resolved on every rescan, so the prefix that `inside()` checks follows a root
    // that was moved or relinked.
    char* real = ::realpath(root.c_str(), nullptr);
    DIR* dir = real ? ::opendir(real) : nullptr;
    canonicalRoot = real ? real : "";
    std::free(real);
    if (!dir) {
      canonicalRoot.clear();
      while (!calendars.empty()) dropCalendar(calendars.begin()->first);
      return;
    }
    std::set<std::string> seen;
    while (dirent* de = ::readdir(dir)) {
      std::string name = de->d_name;
      if (name.empty() || name[0] == '.') continue;
      std::string path = canonicalRoot + "/" + name;
      struct stat st {};
      std::string why;
      std::optional<std::string> target = resolve(path, st, why);
      if (!target) {
        if (why != "missing") logOnce("Calendar folder skipped: " + name + ": " + why);
        continue;
      }
      if (!S_ISDIR(st.st_mode)) continue;
      // Calendar ids are stored as settings text.
      if (!Text::isUTF8(name)) {
        logOnce("Calendar folder skipped: its name is not UTF-8");
        continue;
      }
      seen.insert(name);
      auto it = calendars.find(name);
      // The same name now leads to a different folder. The old calendar is dropped, so its files
      // and watch go, and it is added again as new.
      if (it != calendars.end() && it->second->realPath != *target) {
        dropCalendar(name);
        it = calendars.end();
      }
      if (it == calendars.end()) {
        auto cal = std::make_unique<CalendarFolder>();
        cal->id = name;
        cal->realPath = *target;
        cal->title = name;
        it = calendars.emplace(name, std::move(cal)).first;
        ++generation;
      }
      CalendarFolder* cal = it->second.get();
      if (cal->wd < 0) {
        watch(cal);
        // A folder that was not watched may have changed unseen, so all of its files are checked.
        cal->fullRescan = true;
      }
      // Whether the folder is writable is checked again on every root rescan.
      cal->writable = ::access(cal->realPath.c_str(), W_OK) == 0;
    }
    ::closedir(dir);
    // Names are collected first because `dropCalendar` erases from the map being walked.
    std::vector<std::string> gone;
    for (auto& [id, cal] : calendars)
      if (!seen.count(id)) gone.push_back(id);
    for (const std::string& id : gone) dropCalendar(id);
  }

  std::string readSmall(const CalendarFolder* cal, const char* name) {
    struct stat st {};
    std::string why;
    std::optional<std::string> path = resolve(cal->realPath + "/" + name, st, why);
    // A metadata file that cannot be resolved, or is not a regular file, reads as empty.
    if (!path || !S_ISREG(st.st_mode)) return {};
    try {
      return Text::repairedUTF8(readFile(*path, kMaxMetadataBytes));
    } catch (const std::exception& e) {
      logOnce("Calendar metadata not read: " + cal->id + "/" + name + ": " + e.what());
      return {};
    }
  }

  void loadMetadata(CalendarFolder* cal) {
    cal->metadataDirty = false;
    std::string title(Text::trimmed(readSmall(cal, displayNameFile), Text::Spaces::lineSpaces));
    if (title.empty()) title = cal->id;
    std::set<std::string> owners;
    std::string text = readSmall(cal, ownerAddressesFile);
    std::size_t pos = 0;
    // `<=` lets a last line without a newline be read. For "a\nb", the first pass takes "a" and
    // sets pos to 2; the second takes "b" and sets pos to 4, which ends the loop. Empty text
    // yields one empty line, which is skipped.
    while (pos <= text.size()) {
      std::size_t nl = text.find('\n', pos);
      std::string line(Text::trimmed(std::string_view(text).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos),
                                    Text::Spaces::lineSpaces));
      pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
      if (line.empty() || line[0] == '#') continue;
      for (char& c : line)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      if (line.rfind("mailto:", 0) == 0) line.erase(0, 7);
      if (!line.empty()) owners.insert(line);
    }
    // Re-reading metadata that turns out unchanged leaves the generation, and so the query cache,
    // alone.
    if (title != cal->title || owners != cal->owners) ++generation;
    cal->title = std::move(title);
    cal->owners = std::move(owners);
  }

  void unindex(FileEntry* entry) {
    for (auto it : entry->indexed) byStart.erase(it);
    entry->indexed.clear();
    std::erase_if(longEvents, [&](const Slot& s) { return s.file == entry; });
    recurring.erase(entry);
  }

  void index(FileEntry* entry) {
    if (!entry->file) return;
    for (const ics::Event& ev : entry->file->events) {
      // One recurring event puts the whole file in `recurring`. The file's other events are still
      // indexed one by one.
      if (ev.recurrence)
        recurring.insert(entry);
      else if (ev.end - ev.start > kLongEvent)
        longEvents.push_back({entry, &ev});
      else
        entry->indexed.push_back(byStart.emplace(ev.start, Slot{entry, &ev}));
    }
  }

  void removeFile(CalendarFolder* cal, const std::string& name) {
    auto it = cal->files.find(name);
    if (it == cal->files.end()) return;
    unindex(it->second.get());
    cal->files.erase(it);
    ++generation;
  }

  // When replacing an entry, the old entry is unindexed before its parsed file is freed.
  void putFile(CalendarFolder* cal, std::unique_ptr<FileEntry> entry) {
    auto it = cal->files.find(entry->name);
    if (it != cal->files.end()) {
      unindex(it->second.get());
      it->second = std::move(entry);
    } else {
      it = cal->files.emplace(entry->name, std::move(entry)).first;
    }
    index(it->second.get());
    ++generation;
  }

  // Brings one file up to date: re-read only when its identity, size or time changed.
  void checkFile(CalendarFolder* cal, const std::string& name) {
    std::string path = cal->realPath + "/" + name;
    struct stat st {};
    std::string why;
    std::optional<std::string> target = resolve(path, st, why);
    // Only a missing file removes its entry. Other failures store an entry without a file, so the
    // key is remembered and the same file is not read or logged again until it changes.
    if (!target && why == "missing") {
      removeFile(cal, name);
      return;
    }
    auto entry = std::make_unique<FileEntry>();
    entry->calendar = cal;
    entry->name = name;
    entry->realPath = target.value_or(path);
    entry->key = keyOf(st);
    auto old = cal->files.find(name);
    // An unchanged key and path mean nothing is read.
    if (old != cal->files.end() && old->second->key == entry->key && old->second->realPath == entry->realPath)
      return;
    std::string where = cal->id + "/" + name;
    auto skip = [&](const std::string& reason) {
      logError("Calendar file skipped: " + where + ": " + reason);
      // The skipped entry is stored without a parsed file.
      putFile(cal, std::move(entry));
    };
    if (!target) return skip(why);
    if (!S_ISREG(st.st_mode)) return skip("not a regular file");
    if (st.st_size == 0) {
      // A zero-length file counts as empty without a log entry. The close that ends its write
      // triggers another check.
      entry->file = ics::File{};  // being written; its close is reported
      return putFile(cal, std::move(entry));
    }
    if (std::size_t(st.st_size) > kMaxFileBytes) return skip("larger than 4 MiB");
    std::string text;
    try {
      // Its link, if any, is resolved already: whatever is found there now is not followed.
      text = readRegularFile(*target, kMaxFileBytes, Links::refuse);
    } catch (const std::exception& e) {
      return skip(e.what());
    }
    bool repaired = false;
    text = Text::repairedUTF8(text, &repaired);
    if (repaired) logInfo("Calendar file is not UTF-8, unreadable bytes replaced: " + where);
    std::string problem;
    // Floating times are read in the user's zone, `local`.
    std::optional<ics::File> file = ics::parse(text, local, problem);
    if (!file) return skip(problem);
    // Problems inside a file that still parses are logged, and the file is kept.
    for (const std::string& p : file->problems) logError("Calendar file " + where + ": " + p);
    entry->file = std::move(file);
    putFile(cal, std::move(entry));
  }

  void scanCalendar(CalendarFolder* cal) {
    // The dirty names are cleared because the full scan below checks every file anyway.
    cal->fullRescan = false;
    cal->dirtyNames.clear();
    std::set<std::string> seen;
    if (DIR* dir = ::opendir(cal->realPath.c_str())) {
      while (dirent* de = ::readdir(dir)) {
        std::string name = de->d_name;
        if (!isEventFile(name)) continue;
        seen.insert(name);
        checkFile(cal, name);
      }
      ::closedir(dir);
    }
    std::vector<std::string> gone;
    for (auto& [name, entry] : cal->files)
      if (!seen.count(name)) gone.push_back(name);
    for (const std::string& name : gone) removeFile(cal, name);
  }

  // Applies what changed since the last call; without inotify, looks at everything.
  void refresh() {
    // Draining here also picks up changes queued before the notifier fired.
    if (drain()) announce();
    // Without a working watcher, the root is rescanned on every refresh.
    if (fd < 0 || overflowed) rootDirty = true;
    // A root watch that was lost, for example because the root was deleted, is added again here.
    watchRoot();
    if (rootDirty) rescanRoot();
    for (auto& [id, cal] : calendars) {
      // An unwatched or overflowed folder has all of its files and metadata re-read on every call.
      if (cal->wd < 0 || overflowed) cal->fullRescan = cal->metadataDirty = true;
      if (cal->metadataDirty) loadMetadata(cal.get());
      if (cal->fullRescan) {
        scanCalendar(cal.get());
      } else if (!cal->dirtyNames.empty()) {
        std::set<std::string> names;
        // The names are swapped out first, so the set is empty before the checks run.
        names.swap(cal->dirtyNames);
        for (const std::string& name : names) checkFile(cal.get(), name);
      }
    }
  }

  // --- events ---------------------------------------------------------------------------------

  static std::string makeID(const std::string& calendar, const std::string& file, const std::string& uid,
                            int ordinal, const std::string& key) {
    // NUL separators keep the fields apart, so ("ab","c") and ("a","bc") hash differently. The id
    // is the first 16 bytes of SHA-256 as 32 hex characters. It stays the same as long as the
    // calendar, file name, uid, ordinal and occurrence key do.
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
    return hash.left(16).toHex().toStdString();
  }

  Event make(const FileEntry* file, const ics::Event& ev, const ics::Occurrence& at) {
    Event e;
    const CalendarFolder* cal = file->calendar;
    e.id = makeID(cal->id, file->name, ev.uid, ev.ordinal, at.key);
    e.calendarID = cal->id;
    e.title = ev.title;
    e.start = Date(at.start);
    e.end = Date(at.end);
    e.allDay = ev.allDay;
    e.cancelled = ev.status == ics::Status::canceled;
    // The first attendee who is the user answers for the user.
    auto me = std::find_if(ev.attendees.begin(), ev.attendees.end(), [&](const ics::Attendee& a) {
      return !a.address.empty() && cal->owners.count(a.address) > 0;
    });
    e.declined = me != ev.attendees.end() && me->status == ics::PartStat::declined;
    // Recorded so that a later write can find this occurrence's file from its id alone.
    located[e.id] = {cal->id, file->name, {ev.uid, ev.ordinal, at.key}};
    return e;
  }

  std::vector<Event> query(double from, double to, const std::optional<std::string>& filter) {
    // The cache is reused only for the exact same window, filter and generation.
    if (last.valid && last.from == from && last.to == to && last.filter == filter &&
        last.generation == generation)
      return last.result;
    // Once the map holds more than 16384 ids it is emptied, and this query fills it again.
    if (located.size() > kMaxLocations) located.clear();
    auto wanted = [&](const CalendarFolder* cal) { return !filter || *filter == cal->id; };
    std::vector<Event> out;
    auto take = [&](const Slot& s) {
      const ics::Event& ev = *s.event;
      // Candidates come from a window widened back by `kLongEvent`, so each one's real overlap is
      // checked here.
      if (ics::overlaps(ev.start, ev.end, from, to) && wanted(s.file->calendar))
        out.push_back(make(s.file, ev, {ev.start, ev.end, ev.recurrenceKey}));
    };
    // The scan starts two days before the window and stops at the first start at or after `to`.
    // For a window starting Monday 10:00, an event that started Saturday 12:00 and lasts just
    // under two days is still reached.
    for (auto it = byStart.lower_bound(from - kLongEvent); it != byStart.end() && it->first < to; ++it)
      take(it->second);
    for (const Slot& s : longEvents) take(s);
    for (FileEntry* file : recurring) {
      if (!wanted(file->calendar)) continue;
      for (ics::Event& ev : file->file->events) {
        if (!ev.recurrence) continue;
        std::string problem;
        // Recurring events are expanded in the user's zone for just this window. An expansion
        // problem is logged and the occurrences found so far are kept.
        for (const ics::Occurrence& o : ics::occurrences(*ev.recurrence, from, to, local, problem))
          out.push_back(make(file, ev, o));
        if (!problem.empty())
          logError("Calendar file " + file->calendar->id + "/" + file->name + ": " + problem);
      }
    }
    // Sorting by start, then by id, gives the same order for the same data.
    std::sort(out.begin(), out.end(), [](const Event& a, const Event& b) {
      return a.start != b.start ? a.start < b.start : a.id < b.id;
    });
    last = {true, from, to, filter, generation, out};
    return out;
  }

  // --- writes ---------------------------------------------------------------------------------

  CalendarFolder* calendarOf(const std::string& id) {
    auto it = calendars.find(id);
    return it == calendars.end() ? nullptr : it->second.get();
  }

  // The file of an occurrence handed out, as it is now.
  std::pair<FileEntry*, const Location*> entryOf(const std::string& eventID) {
    auto at = located.find(eventID);
    // An id never handed out, or forgotten when `located` was emptied, is reported as gone.
    if (at == located.end()) throw WriteFailed{"The event is gone."};
    CalendarFolder* cal = calendarOf(at->second.calendarID);
    if (!cal) throw WriteFailed{"The event is gone."};
    auto it = cal->files.find(at->second.fileName);
    // A file now skipped, with no parsed content, also counts as gone.
    if (it == cal->files.end() || !it->second->file) throw WriteFailed{"The event is gone."};
    return {it->second.get(), &at->second};
  }

  void write(const std::string& path, const std::string& text, mode_t mode) {
    try {
      writeFileAtomically(path, text, mode);
    } catch (const std::system_error& x) {
      logError("Calendar file not written: " + path + ": " + x.what());
      // The user sees the plain sentence for the errno, and the full error goes to the log.
      throw WriteFailed{plainMessage(x.code().value())};
    }
  }

  // A write counts only when the file written reads back as a calendar.
  void confirmWritten(CalendarFolder* cal, const std::string& name) {
    auto it = cal->files.find(name);
    // Called right after `checkFile`, so a file that no longer parses, stored without content,
    // fails the write.
    if (it == cal->files.end() || !it->second->file) throw WriteFailed{"The calendar file can't be changed."};
  }

  std::string readForWrite(const FileEntry* f) {
    try {
      // The file is read fresh from disk for each edit. A link found at its resolved path is
      // refused.
      return readRegularFile(f->realPath, kMaxFileBytes, Links::refuse);
    } catch (const std::system_error& x) {
      throw WriteFailed{x.code().value() == ENOENT ? "The event is gone." : "The calendar file can't be read."};
    }
  }

  // Runs a write; its failure, whatever the cause, becomes the result's sentence.
  template <typename F>
  static WriteResult attempt(F&& f) {
    try {
      // Only `WriteFailed` and `ics::EditError` become failed results; any other exception leaves
      // the call.
      return f();
    } catch (const WriteFailed& failed) {
      return WriteResult::failed(failed.message);
    } catch (const ics::EditError& e) {
      return WriteResult::failed(e.what());
    }
  }
};

EventStore::EventStore(fs::path root, fs::path accessRecord, std::string timeZoneID)
    : d_(std::make_unique<Impl>()) {
  d_->q = this;
  d_->root = std::move(root);
  d_->accessRecord = std::move(accessRecord);
  // Makes libical report its errors rather than stop the program.
  icalerror_set_errors_are_fatal(0);
  // An empty zone id means the machine's zone. A zone libical does not know falls back to UTC.
  if (timeZoneID.empty()) timeZoneID = orvane::Calendar::current().timeZoneID();
  d_->local = icaltimezone_get_builtin_timezone(timeZoneID.c_str());
  if (!d_->local) d_->local = icaltimezone_get_utc_timezone();

  d_->coalesce.setSingleShot(true);
  d_->coalesce.setInterval(kCoalesceMs);
  // The coalescing timer is what emits `changed()`.
  connect(&d_->coalesce, &QTimer::timeout, this, &EventStore::changed);
  // Non-blocking, so that `drain` can read until the queue is empty without waiting.
  d_->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (d_->fd < 0) {
    logError(std::string("Calendar changes are not watched: ") + std::strerror(errno) +
             "; the day is read again on every tick.");
  } else {
    d_->notifier = std::make_unique<QSocketNotifier>(d_->fd, QSocketNotifier::Read);
    connect(d_->notifier.get(), &QSocketNotifier::activated, this, [this] { d_->onReadable(); });
    d_->watchRoot();
  }
}

EventStore::~EventStore() {
  // The notifier is destroyed before the descriptor it watches is closed.
  d_->notifier.reset();
  if (d_->fd >= 0) ::close(d_->fd);
}

fs::path EventStore::defaultRoot() {
  return dataHome() / "vantor" / "calendars";
}
fs::path EventStore::defaultAccessRecord() {
  return dataHome() / "vantor" / "calendar-access";
}
const fs::path& EventStore::root() const {
  return d_->root;
}

CalendarSource::AuthorizationStatus EventStore::authorizationStatus() const {
  struct stat st {};
  // A root that exists must be a folder the user can read, write and enter. A root that is missing
  // is allowed, and any other stat error means denied.
  if (::stat(d_->root.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode) || ::access(d_->root.c_str(), R_OK | W_OK | X_OK) != 0)
      return AuthorizationStatus::denied;
  } else if (errno != ENOENT) {
    return AuthorizationStatus::denied;
  }
  // Access holds if it was granted in this run, or if the record file exists from an earlier run.
  if (d_->grantedThisRun || ::stat(d_->accessRecord.c_str(), &st) == 0)
    return AuthorizationStatus::fullAccess;
  return d_->refusedThisRun ? AuthorizationStatus::denied : AuthorizationStatus::notDetermined;
}

void EventStore::requestFullAccess(std::function<void()> completion) {
  // Access is asked for only while it is undetermined, but the completion runs in every case.
  if (authorizationStatus() == AuthorizationStatus::notDetermined) {
    std::error_code ec;
    fs::create_directories(d_->root, ec);
    if (!ec && ::access(d_->root.c_str(), R_OK | W_OK | X_OK) == 0) {
      d_->grantedThisRun = true;
      // If the record cannot be written, that is only logged; access still holds for this run.
      try {
        fs::create_directories(d_->accessRecord.parent_path());
        writeFileAtomically(d_->accessRecord, "granted\n");
      } catch (const std::exception& e) {
        logError(std::string("Calendar access not recorded: ") + e.what());
      }
      // The root was just created, so the next refresh scans it.
      d_->rootDirty = true;
    } else {
      d_->refusedThisRun = true;
    }
  }
  // The completion is queued on the event loop, so it never runs inside the caller's own call.
  QTimer::singleShot(0, this, [done = std::move(completion)] {
    if (done) done();
  });
}

void EventStore::reset() {
  d_->rootDirty = true;
  for (auto& [id, cal] : d_->calendars) cal->fullRescan = cal->metadataDirty = true;
  // All dirty marks are set and the cache is invalidated, so the next read re-reads every folder
  // and file.
  d_->last.valid = false;
}

bool EventStore::watched() const {
  // True only when inotify works, has never overflowed, and the root and every calendar folder are
  // watched.
  if (d_->fd < 0 || d_->rootWd < 0 || d_->overflowed) return false;
  return std::all_of(d_->calendars.begin(), d_->calendars.end(),
                     [](const auto& c) { return c.second->wd >= 0; });
}

std::vector<CalendarSource::Calendar> EventStore::calendars() {
  d_->refresh();
  std::vector<Calendar> out;
  for (auto& [id, cal] : d_->calendars) out.push_back({id, cal->title, cal->writable});
  return out;
}

std::set<std::string> EventStore::ownerAddresses() {
  d_->refresh();
  std::set<std::string> out;
  for (auto& [id, cal] : d_->calendars) out.insert(cal->owners.begin(), cal->owners.end());
  return out;
}

std::vector<CalendarSource::Event> EventStore::events(DateInterval interval,
                                                      const std::optional<std::string>& calendarID) {
  d_->refresh();
  return d_->query(interval.start.seconds, interval.end().seconds, calendarID);
}

WriteResult EventStore::saveCalendar(const std::string& title) {
  return Impl::attempt([&] {
    d_->refresh();
    std::error_code ec;
    fs::create_directories(d_->root, ec);
    if (ec) throw WriteFailed{plainMessage(ec.value())};
    std::string name = freshUUID();
    fs::path dir = d_->root / name;
    // A fresh UUID names the folder. `mkdir` fails rather than reuse a folder that already exists.
    if (::mkdir(dir.c_str(), 0755) != 0) throw WriteFailed{plainMessage(errno)};
    try {
      writeFileAtomically(dir / displayNameFile, title);
    } catch (const std::system_error& x) {
      // A folder whose title could not be written is removed again, ignoring any error in doing
      // so.
      fs::remove_all(dir, ec);
      throw WriteFailed{plainMessage(x.code().value())};
    }
    // The root is rescanned at once, so the new calendar can be found and returned.
    d_->rootDirty = true;
    d_->refresh();
    CalendarFolder* cal = d_->calendarOf(name);
    if (!cal) throw WriteFailed{"The calendar folder can't be read."};
    return WriteResult::done(cal->id);
  });
}

WriteResult EventStore::addEvent(const std::string& calendarID, const std::string& title,
                                 DateInterval interval) {
  return Impl::attempt([&] {
    d_->refresh();
    CalendarFolder* cal = d_->calendarOf(calendarID);
    if (!cal) throw WriteFailed{"The calendar is gone."};
    std::string uid = freshUUID();
    std::string name = uid + ".ics";
    // The new event's file is named after its uid and created with mode 0644.
    d_->write(cal->realPath + "/" + name,
              ics::newEvent(uid, title, interval.start.seconds, interval.end().seconds, wallClock()), 0644);
    d_->checkFile(cal, name);
    d_->confirmWritten(cal, name);
    // Built from the same fields `make` passes to `makeID`, with ordinal 0 and an empty occurrence
    // key.
    std::string id = Impl::makeID(cal->id, name, uid, 0, {});
    // Recorded so the new event can be moved or removed before the next listing.
    d_->located[id] = {cal->id, name, {uid, 0, {}}};
    return WriteResult::done(id);
  });
}

WriteResult EventStore::moveEvent(const std::string& eventID, DateInterval to) {
  return Impl::attempt([&] {
    d_->refresh();
    auto [f, at] = d_->entryOf(eventID);
    std::string text =
        ics::retime(d_->readForWrite(f), at->target, to.start.seconds, to.end().seconds, wallClock(), d_->local);
    CalendarFolder* cal = f->calendar;
    std::string name = f->name;
    // The file keeps the permission bits it had.
    d_->write(f->realPath, text, f->key.mode & 07777);
    d_->checkFile(cal, name);
    d_->confirmWritten(cal, name);
    return WriteResult::done();
  });
}

WriteResult EventStore::removeEvent(const std::string& eventID) {
  return Impl::attempt([&] {
    d_->refresh();
    auto [f, at] = d_->entryOf(eventID);
    // No text back from `removeOccurrence` means the file is deleted as a whole.
    std::optional<std::string> text =
        ics::removeOccurrence(d_->readForWrite(f), at->target, wallClock(), d_->local);
    CalendarFolder* cal = f->calendar;
    std::string name = f->name;
    if (text) {
      d_->write(f->realPath, *text, f->key.mode & 07777);
      d_->checkFile(cal, name);
      d_->confirmWritten(cal, name);
      return WriteResult::done();
    } else if (::unlink(f->realPath.c_str()) != 0) {
      int err = errno;
      logError("Calendar file not removed: " + f->realPath + ": " + std::strerror(err));
      throw WriteFailed{plainMessage(err)};
    }
    // The file is now missing, so this check removes its entry and bumps the generation.
    d_->checkFile(cal, name);
    return WriteResult::done();
  });
}

}  // namespace orvane::platform
