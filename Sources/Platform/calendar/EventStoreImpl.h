#pragma once
// What the calendar-folder store's files share: its Impl and the folder types it keeps.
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
#include <deque>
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
#include "Platform/calendar/EventStore.h"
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
// A day asked for reads up to this many of a folder's files left unparsed on the calling thread
// (in about a millisecond); more go to the workers.
constexpr std::size_t kUnreadHere = 16;

inline std::string plainMessage(int err) {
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
inline std::error_code makePrivateFolders(const fs::path& path) {
  fs::path made;
  for (const fs::path& part : path.lexically_normal()) {
    made /= part;
    if (part.empty() || ::mkdir(made.c_str(), kPrivateFolder) == 0 || errno == EEXIST) continue;
    return {errno, std::generic_category()};
  }
  return {};
}

// Where an occurrence handed out lives, so a write can find it by its id.
struct Location {
  std::string calendarID;
  std::string fileName;
  ics::Target target;
};

// Ids handed out are remembered up to this many; a write names one just listed.
constexpr std::size_t kMaxLocations = 1u << 14;
// Days of folders that changed since, kept for the ids they handed out.
constexpr std::size_t kEarlierDays = 8;

// Where an event of a folder is kept: its file, and which of the file's events it is.
struct Slot {
  FileTable::Ref file;
  std::uint32_t index;
  bool operator==(const Slot&) const = default;
};

// A folder's events in one window, made whole and never changed afterwards: a change to the
// folder drops it, and the next question makes a new one. A worker makes it with the folder
// it reads from nothing; the main thread makes it otherwise, for the folders that changed.
struct FolderDay {
  double from = 0, to = 0;
  std::vector<CalendarSource::Event> events;  // in sortByStart's order
  std::vector<Location> where;                // for each event, where a write finds it
  bool complete = true;  // false: series left to the workers are missing from it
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
  // Files kept unparsed, away from the day asked for: by the start of their span, sorted up to
  // `unreadSorted` like byStart; no span is longer than `unreadReach`.
  std::vector<FileTable::Ref> unread;
  std::size_t unreadSorted = 0;
  double unreadReach = 0;
  std::shared_ptr<const FolderDay> day;

  bool hasDay(double from, double to) const { return day && day->from == from && day->to == to; }
  const Stored& event(Slot s) const { return files[s.file].event(s.index); }
  double startOf(Slot s) const { return event(s).start; }
  double startOf(FileTable::Ref r) const { return files[r].first.start; }
};

// Sorts what was added behind the sorted front of an index (`sorted` long) into it, by `start`.
template <typename T, typename Start>
void sortBehind(std::vector<T>& index, std::size_t& sorted, Start start) {
  if (sorted == index.size()) return;
  auto middle = index.begin() + std::ptrdiff_t(sorted);
  auto earlier = [&start](const T& a, const T& b) { return start(a) < start(b); };
  std::sort(middle, index.end(), earlier);
  std::inplace_merge(index.begin(), middle, index.end(), earlier);
  sorted = index.size();
}

// Takes `item`, which starts at `at`, out of an index sorted up to `sorted` by `start`.
template <typename T, typename Start>
void eraseFrom(std::vector<T>& index, std::size_t& sorted, const T& item, double at, Start start) {
  auto end = index.begin() + std::ptrdiff_t(sorted);
  auto first =
      std::lower_bound(index.begin(), end, at, [&start](const T& x, double t) { return start(x) < t; });
  auto it = std::find_if(first, end, [&](const T& x) { return start(x) != at || x == item; });
  if (it != end && *it == item) {
    index.erase(it);
    --sorted;
  } else if (auto tail = std::find(end, index.end(), item); tail != index.end()) {
    index.erase(tail);
  }
}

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

  // The day asked for, once the main thread knows it: a scan expands the series it reads for
  // it on the spot, so the load needs no second pass over them. Set once.
  void expandFor(Window w) {
    if (hasWindow) return;
    window = w;
    hasWindow.store(true, std::memory_order_release);
  }
  std::optional<Window> windowToExpand() const {
    if (!hasWindow.load(std::memory_order_acquire)) return std::nullopt;
    return window;
  }

  void finish() {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
    ended.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> hold(lock);
    ended.wait(hold, [this] { return done; });
  }

 private:
  Window window{};
  std::atomic<bool> hasWindow{false};
};

// One series to expand away from the main thread. The worker copies the rules it reads (a copy
// here, for thousands of series, would hold the main thread, and so would naming its file: the
// file is looked up only for a problem to tell); the main thread takes the result into the
// series' cache, which only it touches. A series its file dropped meanwhile is kept alive by
// this and gets a cache nobody reads.
struct Expansion {
  std::shared_ptr<ics::Recurrence> series;
  std::unique_ptr<ics::Recurrence> expanded;  // made by the worker
  std::string problem;
};

// Whether a series' occurrences in [from, to) are known without expanding it.
inline bool expandedFor(const ics::Recurrence& r, double from, double to) {
  return r.gaveUp || (r.cachedFrom == from && r.cachedTo == to) || to <= r.firstStart || from >= r.lastEnd;
}

// The pool's threads: one core is left to the main thread.
inline unsigned workerCount() {
  return std::clamp(std::thread::hardware_concurrency(), 2u, kMaxWorkers + 1) - 1;
}

// The store's parts, each over the ones before it: what they share (Core), watching the folders
// and keeping their files and time index (FolderTree), series expanded and days made
// (DayMaker), scans on the worker pool (FolderScanner), writes (Writer); Impl is the whole.

// What every part reads and writes: the folders, the window last asked for, the answers handed
// out.
struct EventStore::Core {
  EventStore* q;
  fs::path root;
  fs::path accessRecord;
  icaltimezone* local = nullptr;
  std::string zoneID;
  bool grantedThisRun = false;
  bool refusedThisRun = false;

  QTimer coalesce;
  QTimer trimTimer;

  bool rootDirty = true;
  std::string canonicalRoot;
  std::map<std::string, std::unique_ptr<CalendarFolder>> calendars;
  std::unordered_map<int, std::vector<CalendarFolder*>> byWd;

  unsigned long generation = 0;
  LogOnce logOnce;

  std::unique_ptr<ScanJob> job;  // a scan of whole folders, on the worker pool
  std::optional<Window> window;  // of the last query of every calendar
  bool windowDue = false;  // a load is read, its window's series not yet handed to the workers
  bool dayDue = false;     // series expanded, the window's answer not yet made

  LastEventsAnswer last;
  std::unordered_map<std::string, Location> located;  // blocks just written
  std::deque<std::shared_ptr<const FolderDay>> earlierDays;

  // The whole store this part is of.
  Impl* impl();

  void changedFiles() { ++generation; }
  // The folder's files changed: its day is made again when next asked for.
  void changedFiles(FolderContent* cal) {
    dropDay(cal);
    ++generation;
  }
  // A write may name an event of a day handed out before a change: days dropped lately are
  // still searched for it.
  void dropDay(FolderContent* cal) {
    if (!cal->day) return;
    earlierDays.push_front(std::move(cal->day));
    cal->day.reset();
    if (earlierDays.size() > kEarlierDays) earlierDays.pop_back();
  }

  using Ref = FileTable::Ref;

  // A reading's garbage (a parsed file can take many times its size) is freed by now, much of
  // it in the workers' heaps, which glibc hands back to the system only when a large block is
  // freed: give it back rather than keep the high-water mark of every worker for good. Once the
  // reading has calmed down: the trim takes the main thread's free memory too, which the next
  // answers (thousands of events on a large day) would have to fault in again.
  void trimHeaps() { trimTimer.start(); }

  CalendarFolder* calendarOf(const std::string& id);
};

// Watching the folders, and the files and time index of each.
struct EventStore::FolderTree : Core {
  std::unique_ptr<FolderWatcher> watcher;
  std::uint64_t reads = 0;  // numbers the workers' reads of changed files

  // --- watching -------------------------------------------------------------------------------

  void watchRoot();
  void watch(CalendarFolder* cal);
  void unwatch(CalendarFolder* cal);
  AuthorizationStatus readStatus() const;
  bool drain();
  void announce();
  void coalesced();
  void onReadable();

  // --- the tree -------------------------------------------------------------------------------

  static void index(FolderContent* cal, Ref r);
  static void unindex(FolderContent* cal, Ref r);
  static void sortIndex(FolderContent* cal);
  void dropCalendar(const std::string& id);
  void rescanRoot();
  std::string readSmall(const CalendarFolder* cal, const char* name);
  void loadMetadata(CalendarFolder* cal);
  void removeFile(CalendarFolder* cal, std::string_view name);
  void clearFiles(CalendarFolder* cal);
  static void reindex(FolderContent* content);
  static void tooMuchText(const std::string& calendarID, const std::string& name);
  void putFile(CalendarFolder* cal, ReadFile&& read);
  void placeFiles(CalendarFolder* cal, std::vector<ReadFile>& files);
  void checkFile(CalendarFolder* cal, const std::string& name, bool whole = false);
  void checkSoon(CalendarFolder* cal, const std::string& name);

  void finishRead(const std::string& id, const std::string& path, Outcome outcome, ReadFile&& read,
                  std::uint64_t number);

  bool scanHere(CalendarFolder* cal);
};

// Series expanded for the window asked for, and each folder's day of events.
struct EventStore::DayMaker : FolderTree {
  // Series being expanded by the workers, for this window.
  std::unique_ptr<ScanJob> expansion;

  void expandWindow();
  Window today() const;
  void stopExpansion();
  void startExpansion(std::vector<Expansion> work, double from, double to);
  void finishExpansion(std::vector<Expansion>& done);
  void makeDay();
  void dayMade();
  void readUnread(const std::vector<CalendarFolder*>& wanted, double from, double to);
  void readAway(CalendarFolder* cal, std::vector<std::string> names);
  int readingAway = 0;  // readings of files left unparsed, on the workers

  // --- events ---------------------------------------------------------------------------------

  // The folder's events overlapping [from, to), its series expanded here; with `skipUnexpanded`
  // series not expanded for the window yet are left out (the workers have them). Runs on a
  // worker for a folder that only the worker holds.
  static std::shared_ptr<const FolderDay> dayOf(FolderContent& cal, const std::string& calendarID, double from,
                                                double to, icaltimezone* local, bool skipUnexpanded);
  // Where a write finds an event handed out, or nothing.
  const Location* locate(const std::string& eventID) const;
  std::vector<CalendarFolder*> calendarsFor(const std::optional<std::string>& filter);

  // The series of these calendars not expanded for [from, to) yet.
  static std::vector<Expansion> unexpanded(const std::vector<CalendarFolder*>& wanted, double from, double to);
  // Hands them to the workers, unless they are busy with some.
  void expandAway(std::vector<Expansion> later, double from, double to);
  // Where a series is kept, to tell a problem with it.
  std::string fileOf(const ics::Recurrence& series) const;
  // The folders asked for, each with its day for [from, to) made.
  std::vector<CalendarFolder*> daysFor(double from, double to, const std::optional<std::string>& filter);
  // A folder day's events, as a value of their own that keeps the day.
  static LastEventsAnswer::Answer eventsOf(const std::shared_ptr<const FolderDay>& day) {
    return {day, &day->events};
  }
  LastEventsAnswer::Answer query(double from, double to, const std::optional<std::string>& filter);
};

// Scans of whole folders on the worker pool, and the store's refresh.
struct EventStore::FolderScanner : DayMaker {
  unsigned long generationAtScan = 0;

  // What a scan of one folder starts from: the folder's facts and, unless every file is to be
  // read again, what is known of its files.
  struct FolderScan {
    FolderFacts facts;
    std::unordered_map<std::string, std::uint64_t> known;  // their keys
    std::vector<std::string> seen;                         // in name order once all are read
  };

  bool scanRunning() const { return job != nullptr; }

  void stopScan();
  void startScan();
  void scan(ScanJob& running, std::vector<FolderScan>& folders);
  CalendarFolder* scannedFolder(const std::string& id, const std::string& path);
  void takeOver(const std::string& id, const std::string& path, FolderContent&& content);
  void install(const std::string& id, const std::string& path, std::vector<ReadFile>& files);
  void finishScan(std::vector<FolderScan>& folders);
  bool degraded() const;
  void refresh();
  bool loading() const;
};

// Writes, one after another, their disk work on the worker pool.
struct EventStore::Writer : FolderScanner {
  // Where a write finds an occurrence handed out: its file, and which of the file's events it
  // is. `text` is read on the worker that writes it.
  struct Found {
    std::string calendarID;
    std::string name;
    std::string path;
    mode_t mode;
    std::string text;
    ics::Target target;
  };

  Expected<Found> find(const std::string& eventID);
  static Expected<void> readFound(Found& found, const std::string& eventID, icaltimezone* local);
  Expected<void> confirmWritten(const std::string& calendarID, const std::string& name);
  static Expected<void> write(const std::string& path, const std::string& text, mode_t mode);

  // One write: `onDisk` runs on the worker pool, `after` takes its answer back on the main
  // thread (null: the disk's answer is the write's).
  struct DiskWork {
    std::function<WriteResult()> onDisk;
    std::function<WriteResult(const WriteResult&)> after;
  };
  // Writes run one after another, each in its turn: `prepare` looks at the folders on the main
  // thread when the write before has been taken back, and hands over the disk work.
  std::deque<std::function<void()>> writes;
  bool writing = false;
  Pending<WriteResult> inTurn(std::function<Expected<DiskWork>()> prepare);
  void nextWrite();
};

struct EventStore::Impl final : Writer {
  // Declared last: its threads end before anything they use goes.
  WorkerPool pool{workerCount(), kWorkerNice};

  ~Impl();
};

inline EventStore::Impl* EventStore::Core::impl() {
  return static_cast<Impl*>(this);
}

}  // namespace orvane::platform
