#include "Platform/calendar/EventStore.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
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

#include "OrvaneCore/text/Text.h"
#include "OrvaneCore/time/Calendar.h"
#include "Platform/calendar/ICalendarFile.h"
#include "Platform/system/AtomicFile.h"
#include "Platform/system/HeapMemory.h"
#include "Platform/system/SafeRead.h"
#include "Platform/system/SystemLog.h"
#include "Platform/system/UUID.h"

namespace orvane::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxFileBytes = 4u << 20;
constexpr std::size_t kMaxMetadataBytes = 64u << 10;
// Events longer than this are kept out of the time index and checked on every query.
constexpr double kLongEvent = 2 * 86400.0;
constexpr int kCoalesceMs = 100;
// Files a scan hands to the main thread at a time, and the threads it reads them with.
constexpr std::size_t kBatchFiles = 250;
constexpr unsigned kMaxWorkers = 8;
constexpr int kWorkerNice = 5;
// Folders with up to this many files are read on the calling thread, in a few milliseconds.
constexpr std::size_t kSmallFolder = 200;
// A query expands up to this many series on the calling thread; more go to the workers.
constexpr std::size_t kSeriesHere = 16;

constexpr uint32_t kRootMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The folders on the way to the root and to the access record: the folder's own permissions,
// and the next name on the way made, moved or removed. Added to what another watch of the same
// folder asks for.
constexpr uint32_t kPathMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;
constexpr uint32_t kCalendarMask = IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// A file's identity, size, time, mode and place as one number: when it differs, the file is
// read again.
std::uint64_t keyOf(const struct stat& st, const std::string& place) {
  std::string material = place;
  for (long long v : {(long long)st.st_dev, (long long)st.st_ino, (long long)st.st_size,
                      (long long)st.st_mtim.tv_sec, (long long)st.st_mtim.tv_nsec, (long long)st.st_mode})
    material.append(reinterpret_cast<const char*>(&v), sizeof v);
  return std::hash<std::string_view>{}(material);
}

bool endsWith(const std::string& s, const char* suffix) {
  std::size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool isEventFile(const std::string& name) {
  return !name.empty() && name[0] != '.' && endsWith(name, ".ics");
}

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

// An occurrence id before it is written out: the first 16 bytes of a SHA-256.
using Hash = std::array<unsigned char, 16>;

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

bool inside(const std::string& canonicalRoot, const std::string& real) {
  return !canonicalRoot.empty() && real.size() > canonicalRoot.size() + 1 &&
         real.compare(0, canonicalRoot.size(), canonicalRoot) == 0 && real[canonicalRoot.size()] == '/';
}

// The path a name in a folder stands for, with links followed only while they stay inside
// the root; nothing when it leads outside or nowhere.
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

}  // namespace

struct CalendarFolder;

// A recurring event: what its occurrences are made from.
struct Series {
  std::string uid;
  int ordinal = 0;
  std::unique_ptr<ics::Recurrence> recurrence;
};

// A place in a folder's text block.
using TextAt = std::uint32_t;
constexpr TextAt kNoText = ~TextAt(0);

// One VEVENT of a file, as much of it as a day needs.
struct Stored {
  double start = 0;
  double end = 0;
  Hash id{};  // the occurrence id of a single event or an override
  TextAt title = kNoText;
  bool allDay : 1 = false;
  bool cancelled : 1 = false;
  bool declined : 1 = false;
  bool recurring : 1 = false;  // its series is in the file's FileExtra
};

// What few files have: more than one event, a series, a link.
struct FileExtra {
  std::uint32_t count = 0;    // events in all
  TextAt link = kNoText;      // where it is read and written, when reached through a link
  std::uint32_t version = 0;  // which reading of the file this is, for series expanded meanwhile
  std::vector<Stored> more;   // the events after the first
  std::vector<std::unique_ptr<Series>> series;  // by event, for the recurring ones (empty: none)
};

// A file of a folder as it was read last: 64 bytes for the usual file of one event.
struct FileEntry {
  std::uint64_t key = 0;    // its identity, size, time, mode and place, hashed: a change re-reads it
  TextAt name = kNoText;    // kNoText: a free record
  std::uint16_t mode = 0;   // its permissions, which a rewrite keeps
  bool readable = false;    // false: skipped
  std::uint8_t single = 0;  // without extra: 1 when `first` holds its event
  Stored first;
  std::unique_ptr<FileExtra> extra;

  std::uint32_t eventCount() const { return extra ? extra->count : single; }
  Stored& event(std::size_t i) { return i == 0 ? first : extra->more[i - 1]; }
  const Stored& event(std::size_t i) const { return i == 0 ? first : extra->more[i - 1]; }
  Series* series(std::size_t i) const {
    return extra && !extra->series.empty() ? extra->series[i].get() : nullptr;
  }
  TextAt link() const { return extra ? extra->link : kNoText; }
};
static_assert(sizeof(FileEntry) <= 64, "a folder of thousands of files keeps one of these per file");

// One VEVENT as a worker read it, before it joins its folder.
struct ReadEvent {
  double start = 0;
  double end = 0;
  std::string title;
  Hash id{};
  bool allDay = false;
  bool cancelled = false;
  bool declined = false;
  std::unique_ptr<Series> series;
};

// A file as read (on any thread), before it joins its folder.
struct ReadFile {
  std::string name;
  std::uint64_t key = 0;
  std::string link;  // empty unless reached through a link
  mode_t mode = 0;
  bool readable = false;
  std::vector<ReadEvent> events;
};

// The files of one folder, for thousands of them: compact records in one array, every name,
// title and link target in one block of text, and the records in name order for lookups.
// A record keeps its place (its Ref) while it lives.
class FileTable {
 public:
  using Ref = std::uint32_t;
  static constexpr Ref none = ~Ref(0);
  // Names looked up one by one behind the sorted ones, at most.
  static constexpr std::size_t kUnsortedNames = 256;

  bool empty() const { return byName_.empty(); }
  FileEntry& operator[](Ref r) { return records_[r]; }
  const FileEntry& operator[](Ref r) const { return records_[r]; }

  std::string_view text(TextAt at) const { return textIn(text_, at); }
  std::string_view nameOf(Ref r) const { return text(records_[r].name); }

  Ref find(std::string_view name) const {
    auto sortedEnd = byName_.begin() + std::ptrdiff_t(sortedNames_);
    auto it = std::lower_bound(byName_.begin(), sortedEnd, name,
                               [this](Ref r, std::string_view n) { return nameOf(r) < n; });
    if (it != sortedEnd && nameOf(*it) == name) return *it;
    for (auto t = sortedEnd; t != byName_.end(); ++t)
      if (nameOf(*t) == name) return *t;
    return none;
  }

  // The record under this name, made (empty) when there is none.
  Ref place(std::string_view name) {
    if (Ref r = find(name); r != none) return r;
    Ref r;
    if (!free_.empty()) {
      r = free_.back();
      free_.pop_back();
    } else {
      r = Ref(records_.size());
      records_.emplace_back();
    }
    records_[r].name = addText(name);
    byName_.push_back(r);
    if (byName_.size() - sortedNames_ > kUnsortedNames) sortNames();
    return r;
  }

  // Gives a record what was read of its file; its earlier content goes.
  void fill(Ref r, ReadFile&& read) {
    FileEntry& f = records_[r];
    dropContent(f);
    f.key = read.key;
    f.mode = std::uint16_t(read.mode & 07777);
    f.readable = read.readable;
    std::size_t count = read.events.size();
    bool anySeries = std::any_of(read.events.begin(), read.events.end(),
                                 [](const ReadEvent& e) { return bool(e.series); });
    if (count > 1 || anySeries || !read.link.empty()) {
      f.extra = std::make_unique<FileExtra>();
      f.extra->count = std::uint32_t(count);
      if (!read.link.empty()) f.extra->link = addBounded(read.link);
      if (count > 1) f.extra->more.resize(count - 1);
      if (anySeries) f.extra->series.resize(count);
    } else {
      f.single = std::uint8_t(count);
    }
    for (std::size_t i = 0; i < count; ++i) {
      ReadEvent& e = read.events[i];
      Stored& s = f.event(i);
      s.start = e.start;
      s.end = e.end;
      s.id = e.id;
      s.title = addBounded(e.title);
      s.allDay = e.allDay;
      s.cancelled = e.cancelled;
      s.declined = e.declined;
      s.recurring = bool(e.series);
      // Copied on this thread, so that the reader's memory is freed whole with the batch.
      if (e.series)
        f.extra->series[i] = std::make_unique<Series>(Series{
            e.series->uid, e.series->ordinal, std::make_unique<ics::Recurrence>(*e.series->recurrence)});
    }
    compactIfWasteful();
  }

  void remove(Ref r) {
    auto sortedEnd = byName_.begin() + std::ptrdiff_t(sortedNames_);
    std::string_view name = nameOf(r);
    auto it = std::lower_bound(byName_.begin(), sortedEnd, name,
                               [this](Ref x, std::string_view n) { return nameOf(x) < n; });
    if (it != sortedEnd && *it == r) {
      byName_.erase(it);
      --sortedNames_;
    } else {
      std::erase(byName_, r);
    }
    FileEntry& f = records_[r];
    dropContent(f);
    waste_ += textSize(f.name);
    f.name = kNoText;
    free_.push_back(r);
    if (byName_.empty()) {
      *this = FileTable();
      return;
    }
    compactIfWasteful();
  }

  // Every record in name order.
  const std::vector<Ref>& inNameOrder() {
    sortNames();
    return byName_;
  }

  // Lookups stay quick while files come in by the hundred.
  void sortNames() {
    if (sortedNames_ == byName_.size()) return;
    auto before = [this](Ref a, Ref b) { return nameOf(a) < nameOf(b); };
    auto middle = byName_.begin() + std::ptrdiff_t(sortedNames_);
    std::sort(middle, byName_.end(), before);
    std::inplace_merge(byName_.begin(), middle, byName_.end(), before);
    sortedNames_ = byName_.size();
  }

  // Once a folder is read, what grew by doubling takes its size.
  void settle() {
    sortNames();
    compactIfWasteful();
    byName_.shrink_to_fit();
    free_.shrink_to_fit();
    text_.shrink_to_fit();
  }

 private:
  std::vector<FileEntry> records_;
  std::vector<Ref> byName_;  // sorted up to sortedNames_, then as they came
  std::size_t sortedNames_ = 0;
  std::vector<Ref> free_;
  std::string text_;       // each text as its length (7 bits a byte, low first) and its bytes
  std::size_t waste_ = 0;  // bytes of texts no record uses any more

  static std::string_view textIn(const std::string& block, TextAt at) {
    if (at == kNoText) return {};
    std::size_t length = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(block.data()) + at;
    for (int shift = 0;; shift += 7) {
      length |= std::size_t(*p & 0x7f) << shift;
      if (!(*p++ & 0x80)) break;
    }
    return {reinterpret_cast<const char*>(p), length};
  }

  // Titles and links stop being kept past a gigabyte of them (only a hostile folder gets there),
  // so that names always find room below the 32-bit limit of a place.
  TextAt addBounded(std::string_view s) {
    constexpr std::size_t kMaxBounded = std::size_t(1) << 30;
    return text_.size() + s.size() > kMaxBounded ? kNoText : addText(s);
  }

  TextAt addText(std::string_view s) {
    TextAt at = TextAt(text_.size());
    std::size_t n = s.size();
    do {
      text_ += char((n & 0x7f) | (n > 0x7f ? 0x80 : 0));
      n >>= 7;
    } while (n);
    text_.append(s);
    return at;
  }

  std::size_t textSize(TextAt at) const {
    if (at == kNoText) return 0;
    std::string_view s = text(at);
    return std::size_t(s.data() + s.size() - (text_.data() + at));
  }

  template <typename F>
  static void eachText(FileEntry& f, F&& visit) {
    visit(f.name);
    if (f.extra) visit(f.extra->link);
    for (std::uint32_t i = 0; i < f.eventCount(); ++i) visit(f.event(i).title);
  }

  // Leaves the name.
  void dropContent(FileEntry& f) {
    waste_ += textSize(f.link());
    for (std::uint32_t i = 0; i < f.eventCount(); ++i) waste_ += textSize(f.event(i).title);
    TextAt name = f.name;
    f = FileEntry();
    f.name = name;
  }

  void compactIfWasteful() {
    if (waste_ < 4096 || waste_ < text_.size() / 2) return;
    std::string old;
    old.swap(text_);
    text_.reserve(old.size() - waste_);
    for (FileEntry& f : records_)
      if (f.name != kNoText)
        eachText(f, [&](TextAt& at) {
          if (at != kNoText) at = addText(textIn(old, at));
        });
    waste_ = 0;
  }
};

// The folder facts a file's reading needs, copied so that worker threads own them.
struct FolderFacts {
  std::string id;
  std::string realPath;
  std::string canonicalRoot;
  std::set<std::string> owners;
  icaltimezone* local = nullptr;
};

namespace {

enum class Outcome { missing, unchanged, read };

std::string pathOf(const FolderFacts& f, const std::string& name) {
  return f.realPath + "/" + name;
}

// Reads one file of a folder into `out`, unless it is missing or (given the key it had when read
// last) unchanged. Safe on any thread.
Outcome readEntry(const FolderFacts& folder, const std::string& name, const std::uint64_t* known,
                  ReadFile& out) {
  std::string path = pathOf(folder, name);
  struct stat st {};
  std::string why;
  std::optional<std::string> target = resolve(folder.canonicalRoot, path, st, why);
  if (!target && why == "missing") return Outcome::missing;
  if (target && *target != path) out.link = *target;
  out.key = keyOf(st, out.link.empty() ? path : out.link);
  out.mode = st.st_mode;
  if (known && *known == out.key) return Outcome::unchanged;
  std::string where = folder.id + "/" + name;
  auto skip = [&](const std::string& reason) {
    logError("Calendar file skipped: " + where + ": " + reason);
    return Outcome::read;
  };
  if (!target) return skip(why);
  if (!S_ISREG(st.st_mode)) return skip("not a regular file");
  out.readable = true;
  if (st.st_size == 0) return Outcome::read;  // being written; its close is reported
  out.readable = false;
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
    // The first attendee who is the user answers for the user.
    auto me = std::find_if(ev.attendees.begin(), ev.attendees.end(), [&](const ics::Attendee& a) {
      return !a.address.empty() && folder.owners.count(a.address) > 0;
    });
    e.declined = me != ev.attendees.end() && me->status == ics::PartStat::declined;
    if (ev.recurrence)
      e.series = std::make_unique<Series>(Series{std::move(ev.uid), ev.ordinal, std::move(ev.recurrence)});
    else
      e.id = hashID(folder.id, name, ev.uid, ev.ordinal, ev.recurrenceKey);
  }
  return Outcome::read;
}

}  // namespace

// Where an event of a folder is kept: its file, and which of the file's events it is.
struct Slot {
  FileTable::Ref file;
  std::uint32_t index;
  bool operator==(const Slot&) const = default;
};

struct CalendarFolder {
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
  FileTable files;
  // The time index of its events: byStart is sorted up to `sorted`; files added since wait
  // behind, unsorted, until the next sortIndex().
  std::vector<Slot> byStart;  // by the start of their events
  std::size_t sorted = 0;
  std::vector<Slot> longEvents;
  std::vector<FileTable::Ref> recurring;

  FolderFacts facts(const std::string& canonicalRoot, icaltimezone* local) const {
    return {id, realPath, canonicalRoot, owners, local};
  }
  const Stored& event(Slot s) const { return files[s.file].event(s.index); }
  double startOf(Slot s) const { return event(s).start; }
};

// Work in worker threads: a scan of whole folders, which hands its files to the main thread in
// batches, or the expansion of many series for one window.
struct ScanJob {
  std::atomic<bool> cancelled{false};
  std::thread thread;
};

// One series to expand away from the main thread: a copy of its rules, and where its result goes.
struct Expansion {
  std::string calendarID;
  std::string fileName;
  std::uint32_t version;
  std::uint32_t index;
  ics::Recurrence recurrence;
  std::string problem;
};

// Whether a series' occurrences in [from, to) are known without expanding it.
bool expandedFor(const ics::Recurrence& r, double from, double to) {
  return r.gaveUp || (r.cachedFrom == from && r.cachedTo == to) || to <= r.firstStart || from >= r.lastEnd;
}

// The threads a parallel run uses, the calling one included: one core is left to the main thread.
unsigned workerCount() {
  return std::clamp(std::thread::hardware_concurrency(), 2u, kMaxWorkers + 1) - 1;
}

// Runs `work(i)` for i in [0, count) on up to kMaxWorkers threads, this one included.
template <typename F>
void inParallel(std::size_t count, const std::atomic<bool>& cancelled, F&& work) {
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    // Below the main thread, which must stay quick to answer.
    ::setpriority(PRIO_PROCESS, 0, kWorkerNice);
    for (std::size_t i; !cancelled && (i = next++) < count;) work(i);
  };
  std::vector<std::thread> helpers;
  unsigned threads = workerCount();
  for (unsigned i = 1; i < threads && i < count; ++i) helpers.emplace_back(run);
  run();
  for (std::thread& t : helpers) t.join();
}

struct EventStore::Impl {
  EventStore* q;
  fs::path root;
  fs::path accessRecord;
  icaltimezone* local = nullptr;
  std::string zoneID;
  bool grantedThisRun = false;
  bool refusedThisRun = false;
  // The permission as last worked out, kept while inotify watches everything it depends on;
  // empty when it has to be worked out again.
  std::optional<AuthorizationStatus> knownStatus;
  // The watches of the folders on the way to the root and to the access record: for each, the
  // names below it on those ways.
  std::unordered_map<int, std::set<std::string>> pathWds;
  // Inside a question (depth above 0), whether the queued changes were read already.
  int questionDepth = 0;
  bool lookedInQuestion = false;

  int fd = -1;
  int rootWd = -1;
  bool overflowed = false;
  std::unique_ptr<QSocketNotifier> notifier;
  QTimer coalesce;

  bool rootDirty = true;
  std::string canonicalRoot;
  std::map<std::string, std::unique_ptr<CalendarFolder>> calendars;
  std::unordered_map<int, std::vector<CalendarFolder*>> byWd;

  unsigned long generation = 0;
  LogOnce logOnce;

  std::unique_ptr<ScanJob> job;
  unsigned long generationAtScan = 0;
  std::uint32_t versions = 0;
  // Series being expanded by the workers, for this window.
  std::unique_ptr<ScanJob> expansion;
  std::optional<std::pair<double, double>> window;  // of the last query of every calendar

  LastEventsAnswer last;
  std::unordered_map<std::string, Location> located;

  ~Impl() {
    stopScan();
    stopExpansion();
  }

  // --- watching -------------------------------------------------------------------------------

  void watchRoot() {
    if (fd < 0 || rootWd >= 0) return;
    rootWd = inotify_add_watch(fd, root.c_str(), kRootMask);
    if (rootWd >= 0) rootDirty = true;
  }

  void watch(CalendarFolder* cal) {
    if (fd < 0) return;
    int wd = inotify_add_watch(fd, cal->realPath.c_str(), kCalendarMask);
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
        removeWatch(cal->wd);
        byWd.erase(it);
      }
    }
    cal->wd = -1;
  }

  // A watch is one per folder: one that also watched the way to the root or the access record
  // takes that with it.
  void removeWatch(int wd) {
    inotify_rm_watch(fd, wd);
    if (pathWds.erase(wd)) knownStatus.reset();
  }

  // Watches the folders from "/" down to `target` (up to the first that is missing), adding the
  // next name of each to `out`. False when a folder cannot be watched, or the way holds a
  // symbolic link, whose target's folders would not be watched.
  bool watchWay(const fs::path& target, std::unordered_map<int, std::set<std::string>>& out) {
    fs::path normal = target.lexically_normal();
    if (!normal.is_absolute()) return false;
    std::vector<std::string> names;
    for (const fs::path& name : normal.relative_path()) names.push_back(name.string());
    while (!names.empty() && names.back().empty()) names.pop_back();
    fs::path dir = normal.root_path();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == "." || names[i] == "..") return false;
      int wd = inotify_add_watch(fd, dir.c_str(), kPathMask);
      if (wd < 0) return false;
      out[wd].insert(names[i]);
      fs::path next = dir / names[i];
      struct stat st {};
      if (::lstat(next.c_str(), &st) != 0) return errno == ENOENT;
      if (S_ISLNK(st.st_mode)) return false;
      if (!S_ISDIR(st.st_mode)) return true;
      dir = std::move(next);
    }
    return true;
  }

  // Watches everything the permission depends on: the way to the root, the root itself when it
  // is there, and the way to the access record. False when something of it is not watched.
  bool watchPermission() {
    if (fd < 0 || overflowed) return false;
    std::unordered_map<int, std::set<std::string>> fresh;
    bool complete = watchWay(root, fresh) && watchWay(accessRecord, fresh);
    for (const auto& [wd, names] : pathWds)
      if (!fresh.count(wd) && wd != rootWd && !byWd.count(wd)) inotify_rm_watch(fd, wd);
    pathWds = std::move(fresh);
    if (!complete) return false;
    struct stat st {};
    if (::lstat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      watchRoot();
      return rootWd >= 0;
    }
    return true;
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

  // Reads what inotify queued, once per question; outside one, on every call.
  void look() {
    if (questionDepth > 0) {
      if (lookedInQuestion) return;
      lookedInQuestion = true;
    }
    if (drain()) announce();
  }

  // The permission, worked out again only after inotify reported a change on the way to the
  // root or the access record, or on every call where that way is not watched.
  AuthorizationStatus status() {
    look();
    if (knownStatus) return *knownStatus;
    // Watched first: a change made while the permission is worked out is reported next time.
    bool watchedWay = watchPermission();
    AuthorizationStatus s = readStatus();
    if (watchedWay) knownStatus = s;
    return s;
  }

  // Reads what inotify queued; true when an event or calendar may have changed.
  bool drain() {
    if (fd < 0) return false;
    bool relevant = false;
    alignas(inotify_event) char buf[16384];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(p);
        p += sizeof(inotify_event) + ev->len;
        std::string name = ev->len ? std::string(ev->name) : std::string();
        if (ev->mask & IN_Q_OVERFLOW) {
          knownStatus.reset();
          // Changes were lost and may be again: from now on every read looks at every file.
          if (!overflowed)
            logError("Calendar changes overflowed the watcher; the day is read again on every tick.");
          overflowed = true;
          rootDirty = true;
          for (auto& [id, cal] : calendars) cal->fullRescan = cal->metadataDirty = true;
          relevant = true;
          continue;
        }
        bool gone = ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED);
        if (auto way = pathWds.find(ev->wd); way != pathWds.end()) {
          if (!ev->len || way->second.count(name)) knownStatus.reset();
          if (ev->mask & IN_IGNORED) pathWds.erase(way);
        }
        if (ev->wd == rootWd) {
          knownStatus.reset();
          if (gone) {
            if (!(ev->mask & IN_IGNORED)) removeWatch(rootWd);
            rootWd = -1;
          }
          rootDirty = true;
          relevant = true;
          continue;
        }
        auto it = byWd.find(ev->wd);
        if (it == byWd.end()) continue;
        if (gone) {
          // Rescanning the root finds the folder again (watched anew) or drops the calendar.
          for (CalendarFolder* cal : it->second) {
            cal->wd = -1;
            cal->fullRescan = true;
          }
          if (!(ev->mask & IN_IGNORED)) removeWatch(ev->wd);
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

  static void index(CalendarFolder* cal, Ref r) {
    const FileEntry& f = cal->files[r];
    bool series = false;
    for (std::uint32_t i = 0; i < f.eventCount(); ++i) {
      const Stored& ev = f.event(i);
      if (ev.recurring)
        series = true;
      else if (ev.end - ev.start > kLongEvent)
        cal->longEvents.push_back({r, i});
      else
        cal->byStart.push_back({r, i});
    }
    if (series) cal->recurring.push_back(r);
  }

  static void unindex(CalendarFolder* cal, Ref r) {
    const FileEntry& f = cal->files[r];
    std::vector<Slot>& byStart = cal->byStart;
    for (std::uint32_t i = 0; i < f.eventCount(); ++i) {
      const Stored& ev = f.event(i);
      Slot self{r, i};
      if (ev.recurring) {
        std::erase(cal->recurring, r);
      } else if (ev.end - ev.start > kLongEvent) {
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

  static void sortIndex(CalendarFolder* cal) {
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
      line = Text::lowerASCII(line);
      if (line.rfind("mailto:", 0) == 0) line.erase(0, 7);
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
    cal->files = FileTable();
    cal->byStart.clear();
    cal->sorted = 0;
    cal->longEvents.clear();
    cal->recurring.clear();
    changedFiles();
  }

  void putFile(CalendarFolder* cal, ReadFile&& read) {
    Ref r = cal->files.place(read.name);
    unindex(cal, r);
    cal->files.fill(r, std::move(read));
    if (FileExtra* extra = cal->files[r].extra.get()) extra->version = ++versions;
    index(cal, r);
    changedFiles();
  }

  // Brings one file up to date on this thread: re-read only when its identity, size or time
  // changed.
  void checkFile(CalendarFolder* cal, const std::string& name) {
    if (cal->scanning) cal->touchedWhileScanning.insert(name);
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

  // Reads a small folder here and now; false, leaving it to the workers, when it is larger.
  bool scanHere(CalendarFolder* cal) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(cal->realPath.c_str())) {
      while (dirent* de = ::readdir(dir)) {
        std::string name = de->d_name;
        if (isEventFile(name)) names.push_back(std::move(name));
        if (names.size() > kSmallFolder) break;
      }
      ::closedir(dir);
    }
    if (names.size() > kSmallFolder) return false;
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
    if (job->thread.joinable()) job->thread.join();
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
    job->thread = std::thread([this, running, shared] { scan(*running, *shared); });
  }

  // On the worker thread: every folder's files, read in parallel, posted in batches.
  void scan(ScanJob& running, std::vector<FolderScan>& folders) {
    for (FolderScan& folder : folders) {
      if (DIR* dir = ::opendir(folder.facts.realPath.c_str())) {
        while (dirent* de = ::readdir(dir)) {
          std::string name = de->d_name;
          if (isEventFile(name)) folder.seen.push_back(std::move(name));
        }
        ::closedir(dir);
      }
      std::mutex lock;
      std::vector<ReadFile> batch;
      auto post = [&] {
        auto handed = std::make_shared<std::vector<ReadFile>>(std::move(batch));
        batch.clear();
        QMetaObject::invokeMethod(
            q, [this, id = folder.facts.id, path = folder.facts.realPath, handed] { install(id, path, *handed); },
            Qt::QueuedConnection);
      };
      inParallel(folder.seen.size(), running.cancelled, [&](std::size_t i) {
        const std::string& name = folder.seen[i];
        auto known = folder.known.find(name);
        ReadFile read;
        read.name = name;
        if (readEntry(folder.facts, name, known == folder.known.end() ? nullptr : &known->second, read) !=
            Outcome::read)
          return;
        std::lock_guard<std::mutex> hold(lock);
        batch.push_back(std::move(read));
        if (batch.size() >= kBatchFiles) post();
      });
      if (!batch.empty()) post();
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

  // On the main thread: a batch of files read by the scan joins its calendar, unless this
  // thread has read them since.
  void install(const std::string& id, const std::string& path, std::vector<ReadFile>& files) {
    CalendarFolder* cal = scannedFolder(id, path);
    if (!cal) return;
    // Copied into the folder on this thread, so that what a worker allocated is freed with the
    // batch and the workers' heaps end empty.
    for (ReadFile& f : files)
      if (!cal->touchedWhileScanning.count(f.name)) putFile(cal, std::move(f));
    cal->files.sortNames();
    sortIndex(cal);
  }

  void finishScan(std::vector<FolderScan>& folders) {
    if (job && job->thread.joinable()) job->thread.join();
    job.reset();
    for (FolderScan& folder : folders) {
      CalendarFolder* cal = scannedFolder(folder.facts.id, folder.facts.realPath);
      if (!cal) continue;
      cal->scanning = false;
      cal->loaded = true;
      std::vector<std::string> gone;
      auto listed = folder.seen.cbegin();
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
    // The day asked for while loading (else today) gets its series expanded before the load
    // counts as done.
    if (!window) {
      orvane::Calendar calendar(zoneID);
      Date start = calendar.startOfDay(q->now());
      window = {start.seconds, calendar.dateByAdding(orvane::Calendar::Component::day, 1, start).seconds};
    }
    if (!expansion) query(window->first, window->second, std::nullopt);
    startScan();
    giveBackMemory();
  }

  bool degraded() const {
    return fd < 0 || overflowed ||
           std::any_of(calendars.begin(), calendars.end(), [](const auto& c) { return c.second->wd < 0; });
  }

  // Applies what changed since the last call. Changed files are read here at once; whole
  // folders (at first, and every time without a watcher) are scanned by the workers, and this
  // answers with what is known until they are done.
  void refresh() {
    look();
    bool blind = fd < 0 || overflowed;
    if (blind) rootDirty = true;
    watchRoot();
    if (rootDirty) rescanRoot();
    for (auto& [id, cal] : calendars) {
      if (cal->wd < 0 || blind) cal->fullRescan = cal->metadataDirty = true;
      if (cal->scanning) {
        // Its scan answers for the folder; changes reported since are read here.
        std::set<std::string> names;
        names.swap(cal->dirtyNames);
        for (const std::string& name : names) checkFile(cal.get(), name);
        continue;
      }
      if (cal->metadataDirty) loadMetadata(cal.get());
      if (cal->fullRescan) {
        if (!scanHere(cal.get())) cal->dirtyNames.clear();
      } else if (!cal->dirtyNames.empty()) {
        std::set<std::string> names;
        names.swap(cal->dirtyNames);
        for (const std::string& name : names) checkFile(cal.get(), name);
      }
    }
    startScan();
  }

  bool loading() const {
    return std::any_of(calendars.begin(), calendars.end(), [](const auto& c) { return !c.second->loaded; });
  }

  void stopExpansion() {
    if (!expansion) return;
    expansion->cancelled = true;
    if (expansion->thread.joinable()) expansion->thread.join();
    expansion.reset();
  }

  // Expands these series for [from, to) in worker threads; their occurrences join the series'
  // caches on the main thread, and the change is announced.
  void startExpansion(std::vector<Expansion> work, double from, double to) {
    expansion = std::make_unique<ScanJob>();
    ScanJob* running = expansion.get();
    auto shared = std::make_shared<std::vector<Expansion>>(std::move(work));
    icaltimezone* zone = local;
    expansion->thread = std::thread([this, running, shared, from, to, zone] {
      inParallel(shared->size(), running->cancelled, [&](std::size_t i) {
        Expansion& e = (*shared)[i];
        ics::occurrences(e.recurrence, from, to, zone, e.problem);
      });
      if (running->cancelled) return;
      QMetaObject::invokeMethod(q, [this, shared] { finishExpansion(*shared); }, Qt::QueuedConnection);
    });
  }

  void finishExpansion(std::vector<Expansion>& done) {
    if (expansion && expansion->thread.joinable()) expansion->thread.join();
    expansion.reset();
    for (Expansion& e : done) {
      CalendarFolder* cal = calendarOf(e.calendarID);
      if (!cal) continue;
      Ref file = cal->files.find(e.fileName);
      if (file == FileTable::none || !cal->files[file].extra || cal->files[file].extra->version != e.version)
        continue;
      Series* series = cal->files[file].series(e.index);
      if (!series) continue;
      ics::Recurrence& r = *series->recurrence;
      r.cachedFrom = e.recurrence.cachedFrom;
      r.cachedTo = e.recurrence.cachedTo;
      r.cached = e.recurrence.cached;  // copied here: the worker's memory goes back whole
      r.gaveUp = e.recurrence.gaveUp;
      if (!e.problem.empty()) logError("Calendar file " + e.calendarID + "/" + e.fileName + ": " + e.problem);
    }
    ++generation;
    announce();
    giveBackMemory();
  }

  // The workers, now ended, leave their heaps behind with the pages they touched; those go back
  // to the system, off this thread. The thread that does it, and earlier ones, count too.
  static void giveBackMemory() {
    std::thread([] { HeapMemory::handBack(workerCount() + 2); }).detach();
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

  std::vector<Event> query(double from, double to, const std::optional<std::string>& filter) {
    if (const std::vector<Event>* known = last.find(from, to, filter, generation)) return *known;
    if (!filter) window = {from, to};
    if (located.size() > kMaxLocations) located.clear();
    std::vector<CalendarFolder*> wanted;
    for (auto& [id, cal] : calendars)
      if (!filter || *filter == id) wanted.push_back(cal.get());
    std::vector<Event> out;
    for (CalendarFolder* cal : wanted) {
      sortIndex(cal);
      auto take = [&](Slot s) {
        const Stored& ev = cal->event(s);
        if (ics::overlaps(ev.start, ev.end, from, to))
          out.push_back(make(*cal, s.file, ev, ev.id, ev.start, ev.end, {{}, -1, {}}));
      };
      auto first = std::lower_bound(cal->byStart.begin(), cal->byStart.end(), from - kLongEvent,
                                    [cal](Slot s, double t) { return cal->startOf(s) < t; });
      for (auto it = first; it != cal->byStart.end() && cal->startOf(*it) < to; ++it) take(*it);
      for (const Slot& s : cal->longEvents) take(s);
    }
    // Series not yet expanded for this window: a few here, many by the workers (meanwhile
    // the answer lacks them and the store counts as loading).
    std::vector<Expansion> later;
    std::size_t missing = 0;
    for (CalendarFolder* cal : wanted)
      for (Ref r : cal->recurring) {
        const FileEntry& file = cal->files[r];
        for (std::uint32_t i = 0; i < file.eventCount(); ++i)
          if (const Series* s = file.series(i); s && !expandedFor(*s->recurrence, from, to)) ++missing;
      }
    for (CalendarFolder* cal : wanted)
      for (Ref r : cal->recurring) {
        FileEntry& file = cal->files[r];
        std::string name(cal->files.nameOf(r));
        for (std::uint32_t i = 0; i < file.eventCount(); ++i) {
          const Stored& ev = file.event(i);
          if (!file.series(i)) continue;
          Series& series = *file.series(i);
          if (missing > kSeriesHere && !expandedFor(*series.recurrence, from, to)) {
            if (!expansion) later.push_back({cal->id, name, file.extra->version, i, *series.recurrence, {}});
            continue;
          }
          std::string problem;
          for (const ics::Occurrence& o : ics::occurrences(*series.recurrence, from, to, local, problem))
            out.push_back(make(*cal, r, ev, hashID(cal->id, name, series.uid, series.ordinal, o.key), o.start,
                               o.end, {series.uid, series.ordinal, o.key}));
          if (!problem.empty()) logError("Calendar file " + cal->id + "/" + name + ": " + problem);
        }
      }
    if (!later.empty()) startExpansion(std::move(later), from, to);
    std::sort(out.begin(), out.end(), [](const Event& a, const Event& b) {
      return a.start != b.start ? a.start < b.start : a.id < b.id;
    });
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
  d_->local = icaltimezone_get_builtin_timezone(timeZoneID.c_str());
  if (!d_->local) d_->local = icaltimezone_get_utc_timezone();

  d_->coalesce.setSingleShot(true);
  d_->coalesce.setInterval(kCoalesceMs);
  connect(&d_->coalesce, &QTimer::timeout, this, &EventStore::changed);
  d_->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (d_->fd < 0) {
    logError(std::string("Calendar changes are not watched: ") + std::strerror(errno) +
             "; the day is read again on every tick.");
  } else {
    d_->notifier = std::make_unique<QSocketNotifier>(d_->fd, QSocketNotifier::Read);
    connect(d_->notifier.get(), &QSocketNotifier::activated, this, [this] { d_->onReadable(); });
    d_->watchRoot();
  }
  // With access granted, the workers start reading at once.
  if (authorizationStatus() == AuthorizationStatus::fullAccess) d_->refresh();
}

EventStore::~EventStore() {
  d_->stopScan();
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
  return d_->status();
}

void EventStore::requestFullAccess(std::function<void()> completion) {
  if (authorizationStatus() == AuthorizationStatus::notDetermined) {
    std::error_code ec;
    fs::create_directories(d_->root, ec);
    if (!ec && ::access(d_->root.c_str(), R_OK | W_OK | X_OK) == 0) {
      d_->grantedThisRun = true;
      try {
        fs::create_directories(d_->accessRecord.parent_path());
        writeFileAtomically(d_->accessRecord, "granted\n");
      } catch (const std::exception& e) {
        logError(std::string("Calendar access not recorded: ") + e.what());
      }
      d_->rootDirty = true;
    } else {
      d_->refusedThisRun = true;
    }
    d_->knownStatus.reset();
  }
  QTimer::singleShot(0, this, [done = std::move(completion)] {
    if (done) done();
  });
}

void EventStore::reset() {
  d_->knownStatus.reset();
  d_->rootDirty = true;
  for (auto& [id, cal] : d_->calendars) cal->fullRescan = cal->metadataDirty = true;
  d_->last.forget();
}

bool EventStore::watched() const {
  return d_->rootWd >= 0 && !d_->degraded();
}

void EventStore::beginQuestion() {
  if (d_->questionDepth++ == 0) d_->lookedInQuestion = false;
}

void EventStore::endQuestion() {
  if (d_->questionDepth > 0) --d_->questionDepth;
}

bool EventStore::loading() const {
  return d_->expansion != nullptr || (d_->scanRunning() && d_->loading());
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
    std::string name = newUUID();
    fs::path dir = d_->root / name;
    if (::mkdir(dir.c_str(), 0755) != 0) throw WriteFailed{plainMessage(errno)};
    try {
      writeFileAtomically(dir / displayNameFile, title);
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

WriteResult EventStore::addEvent(const std::string& calendarID, const std::string& title,
                                 DateInterval interval) {
  return Impl::attempt([&] {
    d_->refresh();
    CalendarFolder* cal = d_->calendarOf(calendarID);
    if (!cal) throw WriteFailed{"The calendar is gone."};
    std::string uid = newUUID();
    std::string name = uid + ".ics";
    d_->write(cal->realPath + "/" + name,
              ics::newEvent(uid, title, interval.start.seconds, interval.end().seconds, now().seconds), 0644);
    d_->checkFile(cal, name);
    d_->confirmWritten(cal, name);
    std::string id = Text::hex(hashID(cal->id, name, uid, 0, {}));
    d_->located[id] = {cal->id, name, {uid, 0, {}}};
    return WriteResult::done(id);
  });
}

WriteResult EventStore::moveEvent(const std::string& eventID, DateInterval to) {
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

WriteResult EventStore::removeEvent(const std::string& eventID) {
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
