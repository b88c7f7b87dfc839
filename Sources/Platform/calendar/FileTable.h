#pragma once
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/calendar/ICalendarFile.h"

namespace orvane::platform {

// An occurrence id before it is written out: the first 16 bytes of a SHA-256.
using Hash = std::array<unsigned char, 16>;

// A recurring event: what its occurrences are made from. Shared with the workers that expand
// it, which read only its rules: those never change once read, while the main thread keeps the
// expansion cache.
struct Series {
  std::string uid;
  int ordinal = 0;
  std::shared_ptr<ics::Recurrence> recurrence;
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
  std::vector<Stored> more;   // the events after the first
  std::vector<std::unique_ptr<Series>> series;  // by event, for the recurring ones (empty: none)
};

// A file of a folder as it was read last: 64 bytes for the usual file of one event.
struct FileEntry {
  std::uint64_t key = 0;    // its identity, size, time, mode and place, hashed: a change re-reads it
  TextAt name = kNoText;    // kNoText: a free record
  std::uint16_t mode = 0;   // its permissions, which a rewrite keeps
  bool readable = false;    // false: skipped
  std::uint8_t single = 0;  // without extra: 1 when `first` holds its event, kUnread (below)
  Stored first;
  std::unique_ptr<FileExtra> extra;

  // Read but not parsed: its events lie between `first.start` and `first.end`, away from the
  // day asked for. It holds no events until it is read whole.
  static constexpr std::uint8_t kUnread = 2;
  bool unread() const { return !extra && single == kUnread; }
  std::uint32_t eventCount() const { return extra ? extra->count : single == 1; }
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
  // Not parsed: every event of the file lies within this span (seconds).
  std::optional<std::pair<double, double>> unread;
};

// The files of one folder, for thousands of them: compact records in one array, every name,
// title and link target in one block of text, and the records in name order for lookups.
// A record keeps its place (its Ref) while it lives.
//
// Limits: places in the text are 32-bit, so the text block stays below kMaxText; the titles and
// link targets of a file that would pass it are not kept and its record says unreadable (fill()
// is false): a file is kept whole or not at all, never with a link target missing, which would
// make a write go to the link itself. Names (at most NAME_MAX bytes each) always find room
// below kMaxNames; past it, or past kMaxRecords files (memory runs out long before), add() ends
// the program as running out of memory would.
// string_views into the table last until its next change; only compact() rewrites the texts,
// so the owner calls it where it holds none.
class FileTable {
 public:
  using Ref = std::uint32_t;
  static constexpr Ref none = ~Ref(0);
  // Names looked up one by one behind the sorted ones, at most.
  static constexpr std::size_t kUnsortedNames = 256;
  // Titles and link targets stop being taken past this much text.
  static constexpr std::size_t kMaxText = std::size_t(1) << 30;
  // The whole block, names included, stays below this: its places are 32-bit.
  static constexpr std::size_t kMaxNames = std::size_t(kNoText) - 16;
  static constexpr std::size_t kMaxRecords = std::size_t(none) - 1;
  static_assert(kMaxText < kMaxNames);

  // `maxText` below kMaxText only to try the limit out.
  explicit FileTable(std::size_t maxText = kMaxText) : maxText_(std::min(maxText, kMaxText)) {}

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

  // The record under this name among the sorted ones, where a caller knows the rest hold none.
  Ref findSorted(std::string_view name) const {
    auto sortedEnd = byName_.begin() + std::ptrdiff_t(sortedNames_);
    auto it = std::lower_bound(byName_.begin(), sortedEnd, name,
                               [this](Ref r, std::string_view n) { return nameOf(r) < n; });
    return it != sortedEnd && nameOf(*it) == name ? *it : none;
  }

  // A new (empty) record under a name the caller knows is not here yet; the names are sorted
  // at the next sortNames(), once for many of these.
  Ref add(std::string_view name) {
    if (text_.size() + name.size() + 8 > kMaxNames || records_.size() >= kMaxRecords)
      std::abort();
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
    return r;
  }

  // The record under this name, made (empty) when there is none.
  Ref place(std::string_view name) {
    if (Ref r = find(name); r != none) return r;
    Ref r = add(name);
    if (byName_.size() - sortedNames_ > kUnsortedNames) sortNames();
    return r;
  }

  // Gives a record what was read of its file; its earlier content goes. False when its titles and
  // link target find no room: the record then holds no events and says unreadable.
  bool fill(Ref r, ReadFile&& read) {
    FileEntry& f = records_[r];
    dropContent(f);
    f.key = read.key;
    f.mode = std::uint16_t(read.mode & 07777);
    std::size_t texts = read.link.size() + 8;
    for (const ReadEvent& e : read.events) texts += e.title.size() + 8;
    if (text_.size() + texts > maxText_) return false;
    f.readable = read.readable;
    if (read.unread) {
      f.single = FileEntry::kUnread;
      f.first.start = read.unread->first;
      f.first.end = read.unread->second;
      return true;
    }
    std::size_t count = read.events.size();
    bool anySeries = std::any_of(read.events.begin(), read.events.end(),
                                 [](const ReadEvent& e) { return bool(e.series); });
    if (count > 1 || anySeries || !read.link.empty()) {
      f.extra = std::make_unique<FileExtra>();
      f.extra->count = std::uint32_t(count);
      if (!read.link.empty()) f.extra->link = addText(read.link);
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
      s.title = e.title.empty() ? kNoText : addText(e.title);
      s.allDay = e.allDay;
      s.cancelled = e.cancelled;
      s.declined = e.declined;
      s.recurring = bool(e.series);
      if (e.series) f.extra->series[i] = std::move(e.series);
    }
    return true;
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

  // Writes the texts still in use anew when more than half of the block is texts no record uses
  // any more. Every string_view into the table ends here: call it where none is held.
  void compact() {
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

  std::size_t textBytes() const { return text_.size(); }

  // Once a folder is read, what grew by doubling takes its size (compact() first).
  void settle() {
    sortNames();
    compact();
    byName_.shrink_to_fit();
    free_.shrink_to_fit();
    text_.shrink_to_fit();
  }

 private:
  std::size_t maxText_;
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
};

}  // namespace orvane::platform
