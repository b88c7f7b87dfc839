#pragma once
// Reading one file of a calendar folder, on any thread: where its name leads, whether it changed
// since it was read, and what a day needs of it.
#include <libical/ical.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/calendar/FileTable.h"

namespace orvane::platform {

// Calendar files past this size are skipped unread.
constexpr std::size_t kMaxFileBytes = 4u << 20;

// A file's identity, size, time, mode and place as one number: when it differs, the file is
// read again.
std::uint64_t keyOf(const struct stat& st, const std::string& place);

bool isEventFile(const std::string& name);

// The id of an event of a file (of an occurrence, with its key).
Hash hashID(const std::string& calendar, const std::string& file, const std::string& uid, int ordinal,
            const std::string& key);

// The path a name in a folder stands for, with links followed only while they stay inside
// the root; nothing when it leads outside or nowhere.
std::optional<std::string> resolve(const std::string& canonicalRoot, const std::string& path, struct stat& st,
                                   std::string& why);

// The folder facts a file's reading needs, copied so that worker threads own them.
struct FolderFacts {
  std::string id;
  std::string realPath;
  std::string canonicalRoot;
  std::set<std::string> owners;
  icaltimezone* local = nullptr;
  // The folder itself, when the caller holds it open: names are looked up from there rather than
  // by their whole path, which the system would walk again for every file.
  int dir = -1;
};

enum class Outcome { missing, unchanged, read };

// Opens a file of a folder held open (`dir`), never through a link, and asks the system to start
// reading it into memory; returns at once with the descriptor (-1: not opened), for readEntry to
// read it from there rather than wait on the disk.
int openSoon(const FolderFacts& folder, const std::string& name);

// A span of time [first, second), in seconds since 1970.
using Window = std::pair<double, double>;

// Files of single events up to this size whose events all lie away from the day asked for are
// kept unparsed (see readEntry).
constexpr std::size_t kUnreadBytes = 64u << 10;

// Where the events of a file of single events (no series, no moved occurrence, no DURATION) lie,
// read from its DTSTART and DTEND lines alone and widened by what a zone may move them; nothing
// when only a parse can tell.
std::optional<Window> spanOfSingles(std::string_view text);

// Reads one file of a folder into `out`, unless it is missing or (given the key it had when read
// last) unchanged. With `expandFor` (the day asked for) its series are expanded for that day
// while the worker holds them alone, and a small file of single events that all lie away from it
// is left unparsed (`out.unread`: where they lie). `opened`: the file as openSoon opened it,
// closed here. Safe on any thread.
Outcome readEntry(const FolderFacts& folder, const std::string& name, const std::uint64_t* known,
                  ReadFile& out, std::optional<Window> expandFor = std::nullopt, int opened = -1);

}  // namespace orvane::platform
