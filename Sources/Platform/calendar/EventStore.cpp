#include "Platform/calendar/EventStore.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "OrvaneCore/day/CalendarRules.h"
#include "OrvaneCore/text/Text.h"
#include "OrvaneCore/time/Calendar.h"
#include "Platform/calendar/EventTimes.h"
#include "Platform/calendar/FileTable.h"
#include "Platform/calendar/FolderFiles.h"
#include "Platform/calendar/FolderWatcher.h"
#include "Platform/calendar/ICalendarFile.h"
#include "Platform/system/AtomicFile.h"
#include "Platform/system/SafeRead.h"
#include "Platform/system/SystemLog.h"
#include "Platform/system/UUID.h"
#include "Platform/system/WorkerPool.h"

namespace orvane::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxMetadataBytes = 64u << 10;
constexpr int kCoalesceMs = 100;
// Freed memory goes back to the system this long after the last reading.
constexpr int kTrimAfterMs = 1000;
// A file with more events than this leaves the time index in one pass over it.
constexpr std::uint32_t kFewEvents = 16;
// Changed files a scan finds are placed one by one up to this many, and at once beyond.
constexpr std::size_t kFewChanges = 64;
// The threads a scan reads files with.
constexpr unsigned kMaxWorkers = 8;
constexpr int kWorkerNice = 5;
// How many files ahead of the threads a scan asks the disk for.
constexpr std::size_t kReadAhead = 64;
// Folders with up to this many files are read on the calling thread, in a few milliseconds.
constexpr std::size_t kSmallFolder = 200;
// A changed file up to this size is read on the calling thread (in a few milliseconds); a larger
// one by the workers, and so is a folder that holds one, or more than kReadHereTotal in all.
constexpr off_t kReadHereBytes = 64 << 10;
constexpr off_t kReadHereTotal = 1 << 20;
// A query expands up to this many series on the calling thread; more go to the workers.
constexpr std::size_t kSeriesHere = 16;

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

// Calendar folders and files Vantor makes are the user's alone: they hold what the user does.
constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;

// Makes the folders of `path` that are missing, readable by the user alone.
std::error_code makePrivateFolders(const fs::path& path) {
  fs::path made;
  for (const fs::path& part : path.lexically_normal()) {
    made /= part;
    if (part.empty() || ::mkdir(made.c_str(), kPrivateFolder) == 0 || errno == EEXIST) continue;
    return {errno, std::generic_category()};
  }
  return {};
}

// A write that cannot be done, with the user's sentence; it ends at the public call.
struct WriteFailed {
  std::string message;
};

using Event = CalendarSource::Event;

// Where an occurrence handed out lives, so a write can find it by its id.
struct Location {
  std::string calendarID;
  std::string fileName;
  ics::Target target;
};

// Ids handed out are remembered up to this many; a write names one just listed.
constexpr std::size_t kMaxLocations = 1u << 14;

}  // namespace

// Where an event of a folder is kept: its file, and which of the file's events it is.
struct Slot {
  FileTable::Ref file;
  std::uint32_t index;
  bool operator==(const Slot&) const = default;
};

// What a folder holds: its files and their time index. A worker builds it whole for a folder
// read for the first time (or read anew), and the main thread takes it over in one move.
struct FolderContent {
  FileTable files;
  // The time index of its events: byStart is sorted up to `sorted`; files added since wait
  // behind, unsorted, until the next sortIndex().
  std::vector<Slot> byStart;  // by the start of their events
  std::size_t sorted = 0;
  std::vector<Slot> longEvents;
  std::vector<FileTable::Ref> recurring;

  const Stored& event(Slot s) const { return files[s.file].event(s.index); }
  double startOf(Slot s) const { return event(s).start; }
};

struct CalendarFolder : FolderContent {
  std::string id;
  std::string realPath;
  std::string title;
  bool writable = false;
  std::set<std::string> owners;
  int wd = -1;
  bool fullRescan = true;
  bool reread = false;    // read every file again, not only changed ones (the owners changed)
  bool loaded = false;    // a first scan has completed
  bool scanning = false;  // in the worker's hands
  bool metadataDirty = true;
  std::set<std::string> dirtyNames;
  std::set<std::string> touchedWhileScanning;
  // Files being read by the workers after a change, with the number of the read that counts.
  std::map<std::string, std::uint64_t> reading;

  FolderFacts facts(const std::string& canonicalRoot, icaltimezone* local) const {
    return {id, realPath, canonicalRoot, owners, local};
  }
};

// Work on the worker pool: a scan of whole folders, or the expansion of many series for one
// window. The main thread cancels it, or waits for its end, through this.
struct ScanJob {
  std::atomic<bool> cancelled{false};
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;

  void finish() {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
    ended.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> hold(lock);
    ended.wait(hold, [this] { return done; });
  }
};

// One series to expand away from the main thread. The worker copies the rules it reads (a copy
// here, for thousands of series, would hold the main thread); the main thread takes the result
// into the series' cache, which only it touches. A series its file dropped meanwhile is kept
// alive by this and gets a cache nobody reads.
struct Expansion {
  std::string calendarID;
  std::string fileName;
  std::shared_ptr<ics::Recurrence> series;
  std::unique_ptr<ics::Recurrence> expanded;  // made by the worker
  std::string problem;
};

// Whether a series' occurrences in [from, to) are known without expanding it.
bool expandedFor(const ics::Recurrence& r, double from, double to) {
  return r.gaveUp || (r.cachedFrom == from && r.cachedTo == to) || to <= r.firstStart || from >= r.lastEnd;
}

// The pool's threads: one core is left to the main thread.
unsigned workerCount() {
  return std::clamp(std::thread::hardware_concurrency(), 2u, kMaxWorkers + 1) - 1;
}

struct EventStore::Impl {
  EventStore* q;
  fs::path root;
  fs::path accessRecord;
  icaltimezone* local = nullptr;
  std::string zoneID;
  bool grantedThisRun = false;
  bool refusedThisRun = false;

  std::unique_ptr<FolderWatcher> watcher;
  QTimer coalesce;
  QTimer trimTimer;

  bool rootDirty = true;
  std::string canonicalRoot;
  std::map<std::string, std::unique_ptr<CalendarFolder>> calendars;
  std::unordered_map<int, std::vector<CalendarFolder*>> byWd;

  unsigned long generation = 0;
  LogOnce logOnce;

  std::unique_ptr<ScanJob> job;
  unsigned long generationAtScan = 0;
  std::uint64_t reads = 0;  // numbers the workers' reads of changed files
  // Series being expanded by the workers, for this window.
  std::unique_ptr<ScanJob> expansion;
  std::optional<std::pair<double, double>> window;  // of the last query of every calendar
  bool windowDue = false;  // a load is read, its window's series not yet handed to the workers
  bool dayDue = false;     // series expanded, the window's answer not yet made

  LastEventsAnswer last;
  std::unordered_map<std::string, Location> located;
  // Declared last: its threads end before anything they use goes.
  WorkerPool pool{workerCount(), kWorkerNice};

  ~Impl() {
    stopScan();
    stopExpansion();
  }

  // --- watching -------------------------------------------------------------------------------

  void watchRoot() {
    if (watcher->watchRoot(root)) rootDirty = true;
  }

  void watch(CalendarFolder* cal) {
    if (!watcher->works()) return;
    int wd = watcher->watchFolder(cal->realPath);
    if (wd < 0) {
      // ENOSPC here is the per-user watch limit, not a full disk.
      logOnce("Calendar folder not watched for changes: " + cal->id + ": " +
              (errno == ENOSPC
                   ? "the system's limit of watched folders is reached (fs.inotify.max_user_watches)"
                   : std::strerror(errno)));
      return;
    }
    cal->wd = wd;
    byWd[wd].push_back(cal);
  }

  void unwatch(CalendarFolder* cal) {
    if (cal->wd < 0) return;
    auto it = byWd.find(cal->wd);
    if (it != byWd.end()) {
      std::erase(it->second, cal);
      if (it->second.empty()) {
        watcher->unwatch(cal->wd);
        byWd.erase(it);
      }
    }
    cal->wd = -1;
  }

  AuthorizationStatus readStatus() const {
    struct stat st {};
    if (::stat(root.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode) || ::access(root.c_str(), R_OK | W_OK | X_OK) != 0)
        return AuthorizationStatus::denied;
    } else if (errno != ENOENT) {
      return AuthorizationStatus::denied;
    }
    if (grantedThisRun || ::stat(accessRecord.c_str(), &st) == 0) return AuthorizationStatus::fullAccess;
    return refusedThisRun ? AuthorizationStatus::denied : AuthorizationStatus::notDetermined;
  }

  // Reads what the watcher queued; true when an event or calendar may have changed.
  bool drain() {
    bool relevant = false;
    watcher->drain([&](const FolderWatcher::Change& change) {
      using Kind = FolderWatcher::Change::Kind;
      if (change.kind == Kind::overflow) {
        rootDirty = true;
        for (auto& [id, cal] : calendars) cal->fullRescan = cal->metadataDirty = true;
        relevant = true;
        return;
      }
      if (change.kind == Kind::root) {
        rootDirty = true;
        relevant = true;
        return;
      }
      auto it = byWd.find(change.wd);
      if (it == byWd.end()) return;
      if (change.kind == Kind::gone) {
        // Rescanning the root finds the folder again (watched anew) or drops the calendar.
        for (CalendarFolder* cal : it->second) {
          cal->wd = -1;
          cal->fullRescan = true;
        }
        byWd.erase(it);
        rootDirty = true;
        relevant = true;
      } else if (isEventFile(change.name)) {
        for (CalendarFolder* cal : it->second) cal->dirtyNames.insert(change.name);
        relevant = true;
      } else if (change.name == displayNameFile || change.name == ownerAddressesFile) {
        for (CalendarFolder* cal : it->second) cal->metadataDirty = true;
        relevant = true;
      }
    });
    return relevant;
  }

  void announce() {
    if (!coalesce.isActive()) coalesce.start();
  }

  void onReadable() {
    if (drain()) announce();
    // Watch calendar folders made since, so changes inside them are reported too.
    if (rootDirty) rescanRoot();
  }

  // --- the tree -------------------------------------------------------------------------------

  void changedFiles() { ++generation; }

  using Ref = FileTable::Ref;

  static void index(FolderContent* cal, Ref r) {
    const FileEntry& f = cal->files[r];
    bool series = false;
    for (std::uint32_t i = 0; i < f.eventCount(); ++i) {
      const Stored& ev = f.event(i);
      if (ev.recurring)
        series = true;
      else if (CalendarRules::isLong(ev.start, ev.end))
        cal->longEvents.push_back({r, i});
      else
        cal->byStart.push_back({r, i});
    }
    if (series) cal->recurring.push_back(r);
  }

  static void unindex(FolderContent* cal, Ref r) {
    const FileEntry& f = cal->files[r];
    std::vector<Slot>& byStart = cal->byStart;
    if (f.eventCount() > kFewEvents) {
      // One pass over the index instead of one search and shift per event.
      auto ofFile = [r](Slot s) { return s.file == r; };
      auto sortedEnd = byStart.begin() + std::ptrdiff_t(cal->sorted);
      auto keptSorted = std::remove_if(byStart.begin(), sortedEnd, ofFile);
      auto keptTail = std::remove_if(sortedEnd, byStart.end(), ofFile);
      cal->sorted = std::size_t(keptSorted - byStart.begin());
      byStart.erase(std::move(sortedEnd, keptTail, keptSorted), byStart.end());
      std::erase_if(cal->longEvents, ofFile);
      std::erase(cal->recurring, r);
      return;
    }
    for (std::uint32_t i = 0; i < f.eventCount(); ++i) {
      const Stored& ev = f.event(i);
      Slot self{r, i};
      if (ev.recurring) {
        std::erase(cal->recurring, r);
      } else if (CalendarRules::isLong(ev.start, ev.end)) {
        std::erase(cal->longEvents, self);
      } else {
        auto end = byStart.begin() + std::ptrdiff_t(cal->sorted);
        auto first = std::lower_bound(byStart.begin(), end, ev.start,
                                      [cal](Slot s, double t) { return cal->startOf(s) < t; });
        auto it = std::find_if(first, end, [&](Slot s) { return cal->startOf(s) != ev.start || s == self; });
        if (it != end && *it == self) {
          byStart.erase(it);
          --cal->sorted;
        } else {
          auto tail = std::find(end, byStart.end(), self);
          if (tail != byStart.end()) byStart.erase(tail);
        }
      }
    }
  }

  static void sortIndex(FolderContent* cal) {
    std::vector<Slot>& byStart = cal->byStart;
    if (cal->sorted == byStart.size()) return;
    auto middle = byStart.begin() + std::ptrdiff_t(cal->sorted);
    auto earlier = [cal](Slot a, Slot b) { return cal->startOf(a) < cal->startOf(b); };
    std::sort(middle, byStart.end(), earlier);
    std::inplace_merge(byStart.begin(), middle, byStart.end(), earlier);
    cal->sorted = byStart.size();
  }

  void dropCalendar(const std::string& id) {
    auto it = calendars.find(id);
    if (it == calendars.end()) return;
    unwatch(it->second.get());
    calendars.erase(it);
    changedFiles();
  }

  void rescanRoot() {
    rootDirty = false;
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
      std::optional<std::string> target = resolve(canonicalRoot, path, st, why);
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
        cal->fullRescan = true;
      }
      cal->writable = ::access(cal->realPath.c_str(), W_OK) == 0;
    }
    ::closedir(dir);
    std::vector<std::string> gone;
    for (auto& [id, cal] : calendars)
      if (!seen.count(id)) gone.push_back(id);
    for (const std::string& id : gone) dropCalendar(id);
  }

  std::string readSmall(const CalendarFolder* cal, const char* name) {
    struct stat st {};
    std::string why;
    std::optional<std::string> path = resolve(canonicalRoot, cal->realPath + "/" + name, st, why);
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
    while (pos <= text.size()) {
      std::size_t nl = text.find('\n', pos);
      std::string line(Text::trimmed(std::string_view(text).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos),
                                    Text::Spaces::lineSpaces));
      pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
      if (line.empty() || line[0] == '#') continue;
      line = CalendarRules::address(line);
      if (!line.empty()) owners.insert(line);
    }
    if (title != cal->title) ++generation;
    if (owners != cal->owners && !cal->files.empty()) {
      // Who "the user" is was decided while reading: read every file again.
      cal->reread = cal->fullRescan = true;
    }
    cal->title = std::move(title);
    cal->owners = std::move(owners);
  }

  void removeFile(CalendarFolder* cal, std::string_view name) {
    Ref r = cal->files.find(name);
    if (r == FileTable::none) return;
    unindex(cal, r);
    cal->files.remove(r);
    changedFiles();
  }

  // Every file of a folder goes, with its index.
  void clearFiles(CalendarFolder* cal) {
    static_cast<FolderContent&>(*cal) = FolderContent();
    changedFiles();
  }

  // The time index made again from every file, at once.
  static void reindex(FolderContent* content) {
    content->byStart.clear();
    content->sorted = 0;
    content->longEvents.clear();
    content->recurring.clear();
    for (Ref r : content->files.inNameOrder()) index(content, r);
    sortIndex(content);
  }

  static void tooMuchText(const std::string& calendarID, const std::string& name) {
    logError("Calendar file skipped: " + calendarID + "/" + name +
             ": its calendar folder holds too much text");
  }

  void putFile(CalendarFolder* cal, ReadFile&& read) {
    Ref r = cal->files.place(read.name);
    unindex(cal, r);
    std::string name = read.name;
    if (!cal->files.fill(r, std::move(read))) tooMuchText(cal->id, name);
    index(cal, r);
    changedFiles();
  }

  // Brings one file up to date on this thread: re-read only when its identity, size or time
  // changed.
  void checkFile(CalendarFolder* cal, const std::string& name) {
    if (cal->scanning) cal->touchedWhileScanning.insert(name);
    cal->reading.erase(name);  // a read still under way is older than this one
    Ref old = cal->files.find(name);
    ReadFile read;
    read.name = name;
    switch (readEntry(cal->facts(canonicalRoot, local), name,
                      old == FileTable::none ? nullptr : &cal->files[old].key, read)) {
      case Outcome::missing:
        return removeFile(cal, name);
      case Outcome::unchanged:
        return;
      case Outcome::read:
        return putFile(cal, std::move(read));
    }
  }

  // A changed file: a small one is read here at once, a large one by the workers (meanwhile
  // the store answers with what it read before, and announces the change once it is in).
  void checkSoon(CalendarFolder* cal, const std::string& name) {
    struct stat st {};
    if (::stat((cal->realPath + "/" + name).c_str(), &st) != 0 || st.st_size <= kReadHereBytes)
      return checkFile(cal, name);
    if (cal->scanning) cal->touchedWhileScanning.insert(name);
    std::uint64_t number = ++reads;
    cal->reading[name] = number;
    pool.post([this, facts = cal->facts(canonicalRoot, local), name, number] {
      auto read = std::make_shared<ReadFile>();
      read->name = name;
      Outcome outcome = readEntry(facts, name, nullptr, *read);
      QMetaObject::invokeMethod(
          q,
          [this, id = facts.id, path = facts.realPath, outcome, read, number] {
            finishRead(id, path, outcome, std::move(*read), number);
          },
          Qt::QueuedConnection);
    });
  }

  void finishRead(const std::string& id, const std::string& path, Outcome outcome, ReadFile&& read,
                  std::uint64_t number) {
    CalendarFolder* cal = calendarOf(id);
    if (!cal || cal->realPath != path) return;
    auto it = cal->reading.find(read.name);
    if (it == cal->reading.end() || it->second != number) return;  // read again since
    cal->reading.erase(it);
    if (outcome == Outcome::missing)
      removeFile(cal, read.name);
    else
      putFile(cal, std::move(read));
    cal->files.compact();
    announce();
    trimHeaps();
  }

  // A reading's garbage (a parsed file can take many times its size) is freed by now, much of
  // it in the workers' heaps, which glibc hands back to the system only when a large block is
  // freed: give it back rather than keep the high-water mark of every worker for good. Once the
  // reading has calmed down: the trim takes the main thread's free memory too, which the next
  // answers (thousands of events on a large day) would have to fault in again.
  void trimHeaps() { trimTimer.start(); }

  // Reads a small folder here and now; false, leaving it to the workers, when it is larger.
  bool scanHere(CalendarFolder* cal) {
    std::vector<std::string> names;
    off_t total = 0;
    bool large = false;
    if (DIR* dir = ::opendir(cal->realPath.c_str())) {
      while (dirent* de = ::readdir(dir)) {
        std::string name = de->d_name;
        if (!isEventFile(name)) continue;
        struct stat st {};
        // Files past the size limit are skipped unread.
        if (::fstatat(::dirfd(dir), name.c_str(), &st, 0) == 0 && std::size_t(st.st_size) <= kMaxFileBytes) {
          total += std::max<off_t>(st.st_size, 0);
          large = large || st.st_size > kReadHereBytes;
        }
        names.push_back(std::move(name));
        if (names.size() > kSmallFolder || total > kReadHereTotal || large) break;
      }
      ::closedir(dir);
    }
    if (names.size() > kSmallFolder || total > kReadHereTotal || large) return false;
    cal->fullRescan = false;
    cal->dirtyNames.clear();
    if (cal->reread) clearFiles(cal);
    cal->reread = false;
    std::set<std::string> seen(names.begin(), names.end());
    for (const std::string& name : names) checkFile(cal, name);
    std::vector<std::string> gone;
    for (Ref r : cal->files.inNameOrder())
      if (std::string_view name = cal->files.nameOf(r); !seen.count(std::string(name)))
        gone.emplace_back(name);
    for (const std::string& name : gone) removeFile(cal, name);
    sortIndex(cal);
    cal->loaded = true;
    return true;
  }

  // --- scanning in worker threads -------------------------------------------------------------

  // What a scan of one folder starts from: the folder's facts and, unless every file is to be
  // read again, what is known of its files.
  struct FolderScan {
    FolderFacts facts;
    std::unordered_map<std::string, std::uint64_t> known;  // their keys
    std::vector<std::string> seen;                         // in name order once all are read
  };

  bool scanRunning() const { return job != nullptr; }

  void stopScan() {
    if (!job) return;
    job->cancelled = true;
    job->wait();
    job.reset();
  }

  // Hands the folders that need a full look to one worker scan (one at a time).
  void startScan() {
    if (job) return;
    std::vector<FolderScan> folders;
    for (auto& [id, cal] : calendars) {
      if (!cal->fullRescan) continue;
      cal->fullRescan = false;
      cal->scanning = true;
      cal->touchedWhileScanning.clear();
      FolderScan f{cal->facts(canonicalRoot, local), {}, {}};
      if (!cal->reread)
        for (Ref r : cal->files.inNameOrder()) f.known.emplace(cal->files.nameOf(r), cal->files[r].key);
      cal->reread = false;
      folders.push_back(std::move(f));
    }
    if (folders.empty()) return;
    job = std::make_unique<ScanJob>();
    generationAtScan = generation;
    ScanJob* running = job.get();
    auto shared = std::make_shared<std::vector<FolderScan>>(std::move(folders));
    pool.post([this, running, shared] {
      scan(*running, *shared);
      running->finish();
    });
  }

  // On the worker thread: every folder's files, read in parallel. A folder read from nothing
  // is built here whole, indexed and sorted, and the main thread takes it over in one move; of
  // a folder read before, the changed files go to the main thread together. Either way the
  // main thread's share grows with the folder linearly, not with the folder times its batches.
  void scan(ScanJob& running, std::vector<FolderScan>& folders) {
    for (FolderScan& folder : folders) {
      // Read in the order of the files' inodes, which follows where they lie on the disk: with
      // nothing cached the disk then reads mostly forward rather than all over.
      std::vector<std::pair<ino_t, std::string>> listed;
      if (DIR* dir = ::opendir(folder.facts.realPath.c_str())) {
        while (dirent* de = ::readdir(dir)) {
          std::string name = de->d_name;
          if (isEventFile(name)) listed.emplace_back(de->d_ino, std::move(name));
        }
        ::closedir(dir);
      }
      std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      folder.seen.reserve(listed.size());
      for (auto& [inode, name] : listed) folder.seen.push_back(std::move(name));
      listed = {};
      std::mutex lock;
      bool fresh = folder.known.empty();
      auto content = std::make_shared<FolderContent>();
      auto changed = std::make_shared<std::vector<ReadFile>>();
      // Each thread waits on the disk for the file it reads while the others parse: files asked
      // for ahead keep the disk busy meanwhile (from a cold disk 50,000 events read in about
      // half the time).
      std::atomic<std::size_t> asked{0};
      pool.forEach(folder.seen.size(), running.cancelled, [&](std::size_t i) {
        std::size_t upTo = std::min(folder.seen.size(), i + kReadAhead);
        for (std::size_t j = asked; j < upTo; j = asked)
          if (asked.compare_exchange_weak(j, j + 1) && !folder.known.count(folder.seen[j]))
            readSoon(folder.facts, folder.seen[j]);
        const std::string& name = folder.seen[i];
        auto known = folder.known.find(name);
        ReadFile read;
        read.name = name;
        if (readEntry(folder.facts, name, known == folder.known.end() ? nullptr : &known->second, read) !=
            Outcome::read)
          return;
        std::lock_guard<std::mutex> hold(lock);
        if (!fresh) {
          changed->push_back(std::move(read));
          return;
        }
        // Names from one listing are unique.
        Ref r = content->files.add(read.name);
        if (!content->files.fill(r, std::move(read))) tooMuchText(folder.facts.id, name);
      });
      if (running.cancelled) return;
      const std::string& id = folder.facts.id;
      const std::string& path = folder.facts.realPath;
      if (fresh) {
        content->files.settle();
        reindex(content.get());
        content->byStart.shrink_to_fit();
        QMetaObject::invokeMethod(
            q, [this, id, path, content] { takeOver(id, path, std::move(*content)); }, Qt::QueuedConnection);
      } else if (!changed->empty()) {
        QMetaObject::invokeMethod(
            q, [this, id, path, changed] { install(id, path, *changed); }, Qt::QueuedConnection);
      }
      // In the order of the folder's files, for the main thread's one walk over both.
      std::sort(folder.seen.begin(), folder.seen.end());
    }
    if (running.cancelled) return;
    auto seen = std::make_shared<std::vector<FolderScan>>(std::move(folders));
    QMetaObject::invokeMethod(q, [this, seen] { finishScan(*seen); }, Qt::QueuedConnection);
  }

  CalendarFolder* scannedFolder(const std::string& id, const std::string& path) {
    auto it = calendars.find(id);
    return it == calendars.end() || it->second->realPath != path || !it->second->scanning ? nullptr
                                                                                          : it->second.get();
  }

  // On the main thread: a folder built by the scan takes the place of what it held. Files this
  // thread read meanwhile are looked at again.
  void takeOver(const std::string& id, const std::string& path, FolderContent&& content) {
    CalendarFolder* cal = scannedFolder(id, path);
    if (!cal) return;
    static_cast<FolderContent&>(*cal) = std::move(content);
    changedFiles();
    std::set<std::string> touched = cal->touchedWhileScanning;
    for (const std::string& name : touched) checkSoon(cal, name);
  }

  // On the main thread: the files the scan found changed join their calendar, unless this
  // thread has read them since. Many of them are placed by name in one pass and indexed anew
  // at once, rather than one by one in the sorted lists.
  void install(const std::string& id, const std::string& path, std::vector<ReadFile>& files) {
    CalendarFolder* cal = scannedFolder(id, path);
    if (!cal) return;
    std::erase_if(files, [cal](const ReadFile& f) { return cal->touchedWhileScanning.count(f.name) > 0; });
    if (files.size() <= kFewChanges) {
      for (ReadFile& f : files) putFile(cal, std::move(f));
    } else {
      cal->files.sortNames();
      for (ReadFile& f : files) {
        Ref r = cal->files.findSorted(f.name);
        if (r == FileTable::none) r = cal->files.add(f.name);  // names from one listing are unique
        std::string name = f.name;
        if (!cal->files.fill(r, std::move(f))) tooMuchText(cal->id, name);
      }
      reindex(cal);
      changedFiles();
    }
    cal->files.sortNames();
    cal->files.compact();
    sortIndex(cal);
  }

  void finishScan(std::vector<FolderScan>& folders) {
    if (job) job->wait();
    job.reset();
    for (FolderScan& folder : folders) {
      CalendarFolder* cal = scannedFolder(folder.facts.id, folder.facts.realPath);
      if (!cal) continue;
      cal->scanning = false;
      cal->loaded = true;
      // A folder built whole by the scan holds only listed files, and those this thread read
      // since: nothing to look for.
      std::vector<std::string> gone;
      auto listed = folder.seen.cbegin();
      if (!folder.known.empty())
        for (Ref r : cal->files.inNameOrder()) {
          std::string_view name = cal->files.nameOf(r);
          while (listed != folder.seen.cend() && *listed < name) ++listed;
          if (listed == folder.seen.cend() || *listed != name) gone.emplace_back(name);
        }
      // Not listed: gone, unless this thread wrote or saw it meanwhile.
      for (const std::string& name : gone)
        if (cal->touchedWhileScanning.count(name))
          checkFile(cal, name);
        else
          removeFile(cal, name);
      cal->touchedWhileScanning.clear();
      // What grew by doubling while the files came in takes its size.
      cal->files.settle();
      sortIndex(cal);
      cal->byStart.shrink_to_fit();
    }
    // Whatever changed meanwhile is announced once; a folder asked for again meanwhile goes next.
    if (generation != generationAtScan) announce();
    startScan();
    trimHeaps();
    // The day asked for while loading (else today) gets its series expanded before the load
    // counts as done. A step of its own: with the walk above, one step would keep the main
    // thread too long on a large calendar.
    windowDue = true;
    QMetaObject::invokeMethod(q, [this] { expandWindow(); }, Qt::QueuedConnection);
  }

  void expandWindow() {
    if (!windowDue) return;
    windowDue = false;
    if (!window) {
      orvane::Calendar calendar(zoneID);
      Date start = calendar.startOfDay(q->now());
      window = {start.seconds, calendar.dateByAdding(orvane::Calendar::Component::day, 1, start).seconds};
    }
    // Only the expansion starts here: the day itself is made when it is asked for.
    std::vector<CalendarFolder*> all = calendarsFor(std::nullopt);
    if (unexpanded(all, window->first, window->second) > kSeriesHere)
      expandAway(all, window->first, window->second);
  }

  bool degraded() const {
    return !watcher->works() || watcher->overflowed() ||
           std::any_of(calendars.begin(), calendars.end(), [](const auto& c) { return c.second->wd < 0; });
  }

  // Applies what changed since the last call. Changed files are read here at once; whole
  // folders (at first, and every time without a watcher) are scanned by the workers, and this
  // answers with what is known until they are done.
  void refresh() {
    if (drain()) announce();
    bool blind = !watcher->works() || watcher->overflowed();
    if (blind) rootDirty = true;
    watchRoot();
    if (rootDirty) rescanRoot();
    for (auto& [id, cal] : calendars) {
      if (cal->wd < 0 || blind) cal->fullRescan = cal->metadataDirty = true;
      if (cal->scanning) {
        // Its scan answers for the folder; changes reported since are read here.
        std::set<std::string> names;
        names.swap(cal->dirtyNames);
        for (const std::string& name : names) checkSoon(cal.get(), name);
        continue;
      }
      if (cal->metadataDirty) loadMetadata(cal.get());
      if (cal->fullRescan) {
        if (!scanHere(cal.get())) cal->dirtyNames.clear();
      } else if (!cal->dirtyNames.empty()) {
        std::set<std::string> names;
        names.swap(cal->dirtyNames);
        for (const std::string& name : names) checkSoon(cal.get(), name);
      }
      // Between calls no view into a folder's texts is held.
      cal->files.compact();
    }
    startScan();
  }

  bool loading() const {
    return std::any_of(calendars.begin(), calendars.end(), [](const auto& c) { return !c.second->loaded; });
  }

  void stopExpansion() {
    if (!expansion) return;
    expansion->cancelled = true;
    expansion->wait();
    expansion.reset();
  }

  // Expands these series for [from, to) in worker threads; their occurrences join the series'
  // caches on the main thread, and the change is announced.
  void startExpansion(std::vector<Expansion> work, double from, double to) {
    expansion = std::make_unique<ScanJob>();
    ScanJob* running = expansion.get();
    auto shared = std::make_shared<std::vector<Expansion>>(std::move(work));
    icaltimezone* zone = local;
    pool.post([this, running, shared, from, to, zone] {
      pool.forEach(shared->size(), running->cancelled, [&](std::size_t i) {
        Expansion& e = (*shared)[i];
        e.expanded = std::make_unique<ics::Recurrence>();
        static_cast<ics::Rules&>(*e.expanded) = *e.series;
        ics::occurrences(*e.expanded, from, to, zone, e.problem);
      });
      if (!running->cancelled)
        QMetaObject::invokeMethod(q, [this, shared] { finishExpansion(*shared); }, Qt::QueuedConnection);
      running->finish();
    });
  }

  void finishExpansion(std::vector<Expansion>& done) {
    if (expansion) expansion->wait();
    expansion.reset();
    for (Expansion& e : done) {
      if (!e.expanded) continue;
      ics::Recurrence& r = *e.series;
      r.cachedFrom = e.expanded->cachedFrom;
      r.cachedTo = e.expanded->cachedTo;
      r.cached = std::move(e.expanded->cached);
      r.gaveUp = e.expanded->gaveUp;
      if (!e.problem.empty()) logError("Calendar file " + e.calendarID + "/" + e.fileName + ": " + e.problem);
    }
    ++generation;
    announce();
    trimHeaps();
    // The window's answer is made in a step of its own before the store stops loading: taking
    // the results in and making thousands of events would keep the main thread too long at once,
    // and so would making them in the first request answered after the load.
    dayDue = true;
    QMetaObject::invokeMethod(
        q, [this] { makeDay(); }, Qt::QueuedConnection);
  }

  void makeDay() {
    if (!dayDue) return;
    if (window) query(window->first, window->second, std::nullopt);
    QMetaObject::invokeMethod(
        q, [this] { dayMade(); }, Qt::QueuedConnection);
  }

  // The change is told in a step of its own, still loading: its listeners take in the new day
  // there, and a request held through the load is answered only after that, with little left
  // to do.
  void dayMade() {
    if (!dayDue) return;
    coalesce.stop();
    emit q->changed();
    dayDue = false;
  }

  CalendarFolder* calendarOf(const std::string& id) {
    auto it = calendars.find(id);
    return it == calendars.end() ? nullptr : it->second.get();
  }

  // --- events ---------------------------------------------------------------------------------

  Event make(const CalendarFolder& cal, Ref file, const Stored& ev, const Hash& id, double start, double end,
             const ics::Target& target) {
    Event e;
    e.id = Text::hex(id);
    e.calendarID = cal.id;
    e.title = cal.files.text(ev.title);
    e.start = Date(start);
    e.end = Date(end);
    e.allDay = ev.allDay;
    e.cancelled = ev.cancelled;
    e.declined = ev.declined;
    located[e.id] = {cal.id, std::string(cal.files.nameOf(file)), target};
    return e;
  }

  std::vector<CalendarFolder*> calendarsFor(const std::optional<std::string>& filter) {
    std::vector<CalendarFolder*> wanted;
    for (auto& [id, cal] : calendars)
      if (!filter || *filter == id) wanted.push_back(cal.get());
    return wanted;
  }

  // Calls f(calendar, file, series) for each series of these calendars not expanded for
  // [from, to) yet.
  template <typename F>
  static void eachUnexpanded(const std::vector<CalendarFolder*>& wanted, double from, double to, F&& f) {
    for (CalendarFolder* cal : wanted)
      for (Ref r : cal->recurring) {
        const FileEntry& file = cal->files[r];
        for (std::uint32_t i = 0; i < file.eventCount(); ++i)
          if (Series* s = file.series(i); s && !expandedFor(*s->recurrence, from, to)) f(*cal, r, *s);
      }
  }

  static std::size_t unexpanded(const std::vector<CalendarFolder*>& wanted, double from, double to) {
    std::size_t missing = 0;
    eachUnexpanded(wanted, from, to, [&](const CalendarFolder&, Ref, const Series&) { ++missing; });
    return missing;
  }

  // Hands the series not expanded for [from, to) to the workers, unless they are busy with some.
  void expandAway(const std::vector<CalendarFolder*>& wanted, double from, double to) {
    if (expansion) return;
    std::vector<Expansion> later;
    eachUnexpanded(wanted, from, to, [&](const CalendarFolder& cal, Ref r, const Series& s) {
      later.push_back({cal.id, std::string(cal.files.nameOf(r)), s.recurrence, {}, {}});
    });
    if (!later.empty()) startExpansion(std::move(later), from, to);
  }

  std::vector<Event> query(double from, double to, const std::optional<std::string>& filter) {
    if (const std::vector<Event>* known = last.find(from, to, filter, generation)) return *known;
    if (!filter) window = {from, to};
    if (located.size() > kMaxLocations) located.clear();
    std::vector<CalendarFolder*> wanted = calendarsFor(filter);
    std::vector<Event> out;
    for (CalendarFolder* cal : wanted) {
      sortIndex(cal);
      auto take = [&](Slot s) {
        const Stored& ev = cal->event(s);
        if (CalendarRules::overlaps(ev.start, ev.end, from, to))
          out.push_back(make(*cal, s.file, ev, ev.id, ev.start, ev.end, {{}, -1, {}}));
      };
      auto first = std::lower_bound(cal->byStart.begin(), cal->byStart.end(),
                                    CalendarRules::earliestIndexedStart(from),
                                    [cal](Slot s, double t) { return cal->startOf(s) < t; });
      for (auto it = first; it != cal->byStart.end() && cal->startOf(*it) < to; ++it) take(*it);
      for (const Slot& s : cal->longEvents) take(s);
    }
    // Series not yet expanded for this window: a few here, many by the workers (meanwhile
    // the answer lacks them and the store counts as loading).
    bool away = unexpanded(wanted, from, to) > kSeriesHere;
    if (away) expandAway(wanted, from, to);
    for (CalendarFolder* cal : wanted)
      for (Ref r : cal->recurring) {
        FileEntry& file = cal->files[r];
        std::string name(cal->files.nameOf(r));
        for (std::uint32_t i = 0; i < file.eventCount(); ++i) {
          const Stored& ev = file.event(i);
          if (!file.series(i)) continue;
          Series& series = *file.series(i);
          if (away && !expandedFor(*series.recurrence, from, to)) continue;
          std::string problem;
          for (const ics::Occurrence& o : ics::occurrences(*series.recurrence, from, to, local, problem))
            out.push_back(make(*cal, r, ev, hashID(cal->id, name, series.uid, series.ordinal, o.key), o.start,
                               o.end, {series.uid, series.ordinal, o.key}));
          if (!problem.empty()) logError("Calendar file " + cal->id + "/" + name + ": " + problem);
        }
      }
    sortByStart(out);
    last.keep(from, to, filter, generation, out);
    return out;
  }

  // --- writes ---------------------------------------------------------------------------------

  struct Found {
    CalendarFolder* calendar;
    std::string name;
    std::string path;
    mode_t mode;
    std::string text;
    ics::Target target;
  };

  // The file of an occurrence handed out, as it is now, and which of its events it is.
  Found find(const std::string& eventID) {
    auto at = located.find(eventID);
    if (at == located.end()) throw WriteFailed{"The event is gone."};
    CalendarFolder* cal = calendarOf(at->second.calendarID);
    if (!cal) throw WriteFailed{"The event is gone."};
    Ref file = cal->files.find(at->second.fileName);
    if (file == FileTable::none || !cal->files[file].readable) throw WriteFailed{"The event is gone."};
    const FileEntry& f = cal->files[file];
    std::string name(cal->files.nameOf(file));
    std::string path =
        f.link() != kNoText ? std::string(cal->files.text(f.link())) : cal->realPath + "/" + name;
    Found found{cal, name, path, mode_t(f.mode), {}, at->second.target};
    try {
      found.text = readRegularFile(found.path, kMaxFileBytes, Links::refuse);
    } catch (const std::system_error& x) {
      throw WriteFailed{x.code().value() == ENOENT ? "The event is gone." : "The calendar file can't be read."};
    }
    if (found.target.ordinal >= 0) return found;
    // A single event keeps only its id: find which event of the file has it.
    std::string problem;
    bool repaired = false;
    std::optional<ics::File> parsed = ics::parse(Text::repairedUTF8(found.text, &repaired), local, problem);
    if (parsed)
      for (const ics::Event& ev : parsed->events)
        if (!ev.recurrence &&
            Text::hex(hashID(cal->id, found.name, ev.uid, ev.ordinal, ev.recurrenceKey)) == eventID) {
          found.target = {ev.uid, ev.ordinal, ev.recurrenceKey};
          return found;
        }
    throw WriteFailed{"The event is gone."};
  }

  // A write counts only when the file written reads back as a calendar.
  void confirmWritten(CalendarFolder* cal, const std::string& name) {
    Ref file = cal->files.find(name);
    if (file == FileTable::none || !cal->files[file].readable)
      throw WriteFailed{"The calendar file can't be changed."};
  }

  void write(const std::string& path, const std::string& text, mode_t mode) {
    try {
      writeFileAtomically(path, text, mode);
    } catch (const std::system_error& x) {
      logError("Calendar file not written: " + path + ": " + x.what());
      throw WriteFailed{plainMessage(x.code().value())};
    }
  }

  // Runs a write; its failure, whatever the cause, becomes the result's sentence.
  template <typename F>
  static WriteResult attempt(F&& f) {
    try {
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
  icalerror_set_errors_are_fatal(0);
  if (timeZoneID.empty()) timeZoneID = orvane::Calendar::current().timeZoneID();
  d_->zoneID = timeZoneID;
  d_->local = EventTimes::userZone(timeZoneID);

  d_->coalesce.setSingleShot(true);
  d_->coalesce.setInterval(kCoalesceMs);
  connect(&d_->coalesce, &QTimer::timeout, this, &EventStore::changed);
  d_->trimTimer.setSingleShot(true);
  d_->trimTimer.setInterval(kTrimAfterMs);
  connect(&d_->trimTimer, &QTimer::timeout, this, [this] { d_->pool.post([] { ::malloc_trim(0); }); });
  d_->watcher = std::make_unique<FolderWatcher>(this, [this] { d_->onReadable(); });
  d_->watchRoot();
  // With access granted, the workers start reading at once.
  if (authorizationStatus() == AuthorizationStatus::fullAccess) d_->refresh();
}

EventStore::~EventStore() {
  d_->stopScan();
  d_->watcher.reset();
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
  // Looked up on every call: a few system calls, and never stale.
  return d_->readStatus();
}

void EventStore::requestFullAccess(std::function<void()> completion) {
  if (authorizationStatus() == AuthorizationStatus::notDetermined) {
    std::error_code ec = makePrivateFolders(d_->root);
    if (!ec && ::access(d_->root.c_str(), R_OK | W_OK | X_OK) == 0) {
      d_->grantedThisRun = true;
      try {
        if (std::error_code made = makePrivateFolders(d_->accessRecord.parent_path()))
          throw std::system_error(made);
        writeFileAtomically(d_->accessRecord, "granted\n", kPrivateFile);
      } catch (const std::exception& e) {
        logError(std::string("Calendar access not recorded: ") + e.what());
      }
      d_->rootDirty = true;
    } else {
      d_->refusedThisRun = true;
    }
  }
  QTimer::singleShot(0, this, [done = std::move(completion)] {
    if (done) done();
  });
}

void EventStore::reset() {
  d_->rootDirty = true;
  for (auto& [id, cal] : d_->calendars) cal->fullRescan = cal->metadataDirty = true;
  d_->last.forget();
}

void EventStore::setTimeZone(const std::string& zoneID) {
  if (zoneID.empty() || zoneID == d_->zoneID) return;
  d_->zoneID = zoneID;
  d_->local = EventTimes::userZone(zoneID);
  // Dates and floating times were turned into moments as the files were read.
  for (auto& [id, cal] : d_->calendars) cal->reread = cal->fullRescan = true;
  d_->last.forget();
  d_->changedFiles();
  d_->announce();
}

bool EventStore::watched() const {
  return d_->watcher->rootWatched() && !d_->degraded();
}

bool EventStore::loading() const {
  return d_->expansion != nullptr || d_->windowDue || d_->dayDue || (d_->scanRunning() && d_->loading());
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

Pending<WriteResult> EventStore::saveCalendar(const std::string& title) {
  return Impl::attempt([&] {
    d_->refresh();
    if (std::error_code ec = makePrivateFolders(d_->root)) throw WriteFailed{plainMessage(ec.value())};
    std::string name = newUUID();
    fs::path dir = d_->root / name;
    if (::mkdir(dir.c_str(), kPrivateFolder) != 0) throw WriteFailed{plainMessage(errno)};
    std::error_code ec;
    try {
      writeFileAtomically(dir / displayNameFile, title, kPrivateFile);
    } catch (const std::system_error& x) {
      fs::remove_all(dir, ec);
      throw WriteFailed{plainMessage(x.code().value())};
    }
    d_->rootDirty = true;
    d_->refresh();
    CalendarFolder* cal = d_->calendarOf(name);
    if (!cal) throw WriteFailed{"The calendar folder can't be read."};
    return WriteResult::done(cal->id);
  });
}

Pending<WriteResult> EventStore::addEvent(const std::string& calendarID, const std::string& title,
                                          DateInterval interval) {
  return Impl::attempt([&] {
    d_->refresh();
    CalendarFolder* cal = d_->calendarOf(calendarID);
    if (!cal) throw WriteFailed{"The calendar is gone."};
    std::string uid = newUUID();
    std::string name = uid + ".ics";
    d_->write(cal->realPath + "/" + name,
              ics::newEvent(uid, title, interval.start.seconds, interval.end().seconds, now().seconds),
              kPrivateFile);
    d_->checkFile(cal, name);
    d_->confirmWritten(cal, name);
    std::string id = Text::hex(hashID(cal->id, name, uid, 0, {}));
    d_->located[id] = {cal->id, name, {uid, 0, {}}};
    return WriteResult::done(id);
  });
}

Pending<WriteResult> EventStore::moveEvent(const std::string& eventID, DateInterval to) {
  return Impl::attempt([&] {
    d_->refresh();
    Impl::Found f = d_->find(eventID);
    std::string text =
        ics::retime(f.text, f.target, to.start.seconds, to.end().seconds, now().seconds, d_->local);
    d_->write(f.path, text, f.mode);
    d_->checkFile(f.calendar, f.name);
    d_->confirmWritten(f.calendar, f.name);
    return WriteResult::done();
  });
}

Pending<WriteResult> EventStore::removeEvent(const std::string& eventID) {
  return Impl::attempt([&] {
    d_->refresh();
    Impl::Found f = d_->find(eventID);
    std::optional<std::string> text = ics::removeOccurrence(f.text, f.target, now().seconds, d_->local);
    if (text) {
      d_->write(f.path, *text, f.mode);
      d_->checkFile(f.calendar, f.name);
      d_->confirmWritten(f.calendar, f.name);
      return WriteResult::done();
    } else if (::unlink(f.path.c_str()) != 0) {
      int err = errno;
      logError("Calendar file not removed: " + f.path + ": " + std::strerror(err));
      throw WriteFailed{plainMessage(err)};
    }
    d_->checkFile(f.calendar, f.name);
    return WriteResult::done();
  });
}

}  // namespace orvane::platform
