// The calendar-folder store: watching the folders, the files and their time index, and the scans
// of whole folders on the worker pool.
#include "Platform/calendar/EventStoreImpl.h"

namespace orvane::platform {

void EventStore::FolderTree::watchRoot() {
  if (watcher->watchRoot(root)) rootDirty = true;
}

void EventStore::FolderTree::watch(CalendarFolder* cal) {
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

void EventStore::FolderTree::unwatch(CalendarFolder* cal) {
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

EventStore::AuthorizationStatus EventStore::FolderTree::readStatus() const {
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
bool EventStore::FolderTree::drain() {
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

void EventStore::FolderTree::announce() {
  if (!coalesce.isActive()) coalesce.start();
}

// A burst of changes is told once; while the workers still read a changed file of it, once
// that file is in (its reading announces it), not before with the file's old content.
void EventStore::FolderTree::coalesced() {
  for (const auto& [id, cal] : calendars)
    if (!cal->reading.empty()) return;
  emit q->changed();
}

void EventStore::FolderTree::onReadable() {
  if (drain()) announce();
  // Watch calendar folders made since, so changes inside them are reported too.
  if (rootDirty) rescanRoot();
}

void EventStore::FolderTree::index(FolderContent* cal, Ref r) {
  const FileEntry& f = cal->files[r];
  if (f.unread()) {
    cal->unread.push_back(r);
    cal->unreadReach = std::max(cal->unreadReach, f.first.end - f.first.start);
    return;
  }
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

void EventStore::FolderTree::unindex(FolderContent* cal, Ref r) {
  const FileEntry& f = cal->files[r];
  auto startOf = [cal](auto x) { return cal->startOf(x); };
  if (f.unread()) return eraseFrom(cal->unread, cal->unreadSorted, r, f.first.start, startOf);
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
      eraseFrom(byStart, cal->sorted, self, ev.start, startOf);
    }
  }
}

void EventStore::FolderTree::sortIndex(FolderContent* cal) {
  auto startOf = [cal](auto x) { return cal->startOf(x); };
  sortBehind(cal->byStart, cal->sorted, startOf);
  sortBehind(cal->unread, cal->unreadSorted, startOf);
}

void EventStore::FolderTree::dropCalendar(const std::string& id) {
  auto it = calendars.find(id);
  if (it == calendars.end()) return;
  unwatch(it->second.get());
  calendars.erase(it);
  changedFiles();
}

void EventStore::FolderTree::rescanRoot() {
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

std::string EventStore::FolderTree::readSmall(const CalendarFolder* cal, const char* name) {
  struct stat st {};
  std::string why;
  std::optional<std::string> path = resolve(canonicalRoot, cal->realPath + "/" + name, st, why);
  if (!path || !S_ISREG(st.st_mode)) return {};
  Expected<std::string> text = readFile(*path, kMaxMetadataBytes);
  if (text) return Text::repairedUTF8(*text);
  logOnce("Calendar metadata not read: " + cal->id + "/" + name + ": " + text.failure().cause);
  return {};
}

void EventStore::FolderTree::loadMetadata(CalendarFolder* cal) {
  cal->metadataDirty = false;
  std::string title(Text::trimmed(readSmall(cal, displayNameFile), Text::Spaces::lineSpaces));
  if (title.empty()) title = cal->id;
  std::set<std::string> owners;
  std::string text = readSmall(cal, ownerAddressesFile);
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string line(Text::trimmed(
        std::string_view(text).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos),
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

void EventStore::FolderTree::removeFile(CalendarFolder* cal, std::string_view name) {
  Ref r = cal->files.find(name);
  if (r == FileTable::none) return;
  unindex(cal, r);
  cal->files.remove(r);
  changedFiles(cal);
}

// Every file of a folder goes, with its index.
void EventStore::FolderTree::clearFiles(CalendarFolder* cal) {
  changedFiles(cal);
  static_cast<FolderContent&>(*cal) = FolderContent();
}

// The time index made again from every file, at once.
void EventStore::FolderTree::reindex(FolderContent* content) {
  content->byStart.clear();
  content->sorted = 0;
  content->longEvents.clear();
  content->recurring.clear();
  content->unread.clear();
  content->unreadSorted = 0;
  content->unreadReach = 0;
  for (Ref r : content->files.inNameOrder()) index(content, r);
  sortIndex(content);
}

void EventStore::FolderTree::tooMuchText(const std::string& calendarID, const std::string& name) {
  logError("Calendar file skipped: " + calendarID + "/" + name + ": its calendar folder holds too much text");
}

void EventStore::FolderTree::putFile(CalendarFolder* cal, ReadFile&& read) {
  Ref r = cal->files.place(read.name);
  unindex(cal, r);
  std::string name = read.name;
  if (!cal->files.fill(r, std::move(read))) tooMuchText(cal->id, name);
  index(cal, r);
  changedFiles(cal);
}

// Brings one file up to date on this thread: re-read only when its identity, size or time
// changed, or (`whole`) when it was kept unparsed.
void EventStore::FolderTree::checkFile(CalendarFolder* cal, const std::string& name, bool whole) {
  if (cal->scanning) cal->touchedWhileScanning.insert(name);
  cal->reading.erase(name);  // a read still under way is older than this one
  Ref old = cal->files.find(name);
  ReadFile read;
  read.name = name;
  switch (readEntry(cal->facts(canonicalRoot, local), name,
                    old == FileTable::none || whole ? nullptr : &cal->files[old].key, read)) {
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
void EventStore::FolderTree::checkSoon(CalendarFolder* cal, const std::string& name) {
  struct stat st {};
  if (::stat((cal->realPath + "/" + name).c_str(), &st) != 0 || st.st_size <= kReadHereBytes)
    return checkFile(cal, name);
  if (cal->scanning) cal->touchedWhileScanning.insert(name);
  std::uint64_t number = ++reads;
  cal->reading[name] = number;
  impl()->pool.post([this, facts = cal->facts(canonicalRoot, local), name, number, expandFor = window] {
    auto read = std::make_shared<ReadFile>();
    read->name = name;
    Outcome outcome = readEntry(facts, name, nullptr, *read, expandFor);
    QMetaObject::invokeMethod(
        q,
        [this, id = facts.id, path = facts.realPath, outcome, read, number] {
          finishRead(id, path, outcome, std::move(*read), number);
        },
        Qt::QueuedConnection);
  });
}

void EventStore::FolderTree::finishRead(const std::string& id, const std::string& path, Outcome outcome,
                                  ReadFile&& read, std::uint64_t number) {
  // Told even when this reading is dropped: an announcement may be waiting for it.
  announce();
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
  trimHeaps();
}

// Reads a small folder here and now; false, leaving it to the workers, when it is larger.
bool EventStore::FolderTree::scanHere(CalendarFolder* cal) {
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
    if (std::string_view name = cal->files.nameOf(r); !seen.count(std::string(name))) gone.emplace_back(name);
  for (const std::string& name : gone) removeFile(cal, name);
  sortIndex(cal);
  cal->loaded = true;
  return true;
}

void EventStore::FolderScanner::stopScan() {
  if (!job) return;
  job->cancelled = true;
  job->wait();
  job.reset();
}

// Hands the folders that need a full look to one worker scan (one at a time).
void EventStore::FolderScanner::startScan() {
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
  // The series read are expanded for the day asked for last, else (at the first load) for
  // today, known once the store has its clock: in the event loop, not while it is being made.
  if (window)
    running->expandFor(*window);
  else
    QMetaObject::invokeMethod(
        q,
        [this, running] {
          if (job.get() == running) running->expandFor(window ? *window : today());
        },
        Qt::QueuedConnection);
  auto shared = std::make_shared<std::vector<FolderScan>>(std::move(folders));
  impl()->pool.post([this, running, shared] {
    scan(*running, *shared);
    running->finish();
  });
}

// On the worker thread: every folder's files, read in parallel. A folder read from nothing
// is built here whole, indexed and sorted, and the main thread takes it over in one move; of
// a folder read before, the changed files go to the main thread together. Either way the
// main thread's share grows with the folder linearly, not with the folder times its batches.
void EventStore::FolderScanner::scan(ScanJob& running, std::vector<FolderScan>& folders) {
  for (FolderScan& folder : folders) {
    // Read in the order of the files' inodes, which follows where they lie on the disk: with
    // nothing cached the disk then reads mostly forward rather than all over.
    std::vector<std::pair<ino_t, std::string>> listed;
    // Kept open while the folder is read: its files are found from it.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.facts.realPath.c_str()), ::closedir);
    if (dir) {
      while (dirent* de = ::readdir(dir.get())) {
        std::string name = de->d_name;
        if (isEventFile(name)) listed.emplace_back(de->d_ino, std::move(name));
      }
      folder.facts.dir = ::dirfd(dir.get());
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
    // A file asked for ahead stays open for the thread that reads it: one open for both.
    std::atomic<std::size_t> asked{0};
    constexpr int kTaken = -2;  // its reader came first, and opens it itself
    std::unique_ptr<std::atomic<int>[]> opened(new std::atomic<int>[folder.seen.size()]);
    for (std::size_t k = 0; k < folder.seen.size(); ++k) opened[k].store(-1, std::memory_order_relaxed);
    impl()->pool.forEach(folder.seen.size(), running.cancelled, [&](std::size_t i) {
      std::size_t upTo = std::min(folder.seen.size(), i + kReadAhead);
      for (std::size_t j = asked; j < upTo; j = asked)
        if (asked.compare_exchange_weak(j, j + 1) && !folder.known.count(folder.seen[j]))
          if (int fd = openSoon(folder.facts, folder.seen[j]); fd >= 0 && opened[j].exchange(fd) == kTaken)
            ::close(fd);
      const std::string& name = folder.seen[i];
      auto known = folder.known.find(name);
      ReadFile read;
      read.name = name;
      if (readEntry(folder.facts, name, known == folder.known.end() ? nullptr : &known->second, read,
                    running.windowToExpand(), opened[i].exchange(kTaken)) != Outcome::read)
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
    // Opened ahead for a reading cancelled since.
    for (std::size_t k = 0; k < folder.seen.size(); ++k)
      if (int fd = opened[k].exchange(kTaken); fd >= 0) ::close(fd);
    if (running.cancelled) return;
    const std::string& id = folder.facts.id;
    const std::string& path = folder.facts.realPath;
    if (fresh) {
      content->files.settle();
      reindex(content.get());
      content->byStart.shrink_to_fit();
      // Its day comes along, its series expanded here: the main thread only takes it over.
      if (auto window = running.windowToExpand())
        content->day = dayOf(*content, id, window->first, window->second, folder.facts.local, false);
      QMetaObject::invokeMethod(
          q, [this, id, path, content] { takeOver(id, path, std::move(*content)); }, Qt::QueuedConnection);
    } else if (!changed->empty()) {
      QMetaObject::invokeMethod(
          q, [this, id, path, changed] { install(id, path, *changed); }, Qt::QueuedConnection);
    }
    // In the order of the folder's files, for the main thread's one walk over both.
    std::sort(folder.seen.begin(), folder.seen.end());
    folder.facts.dir = -1;
  }
  if (running.cancelled) return;
  auto seen = std::make_shared<std::vector<FolderScan>>(std::move(folders));
  QMetaObject::invokeMethod(
      q, [this, seen] { finishScan(*seen); }, Qt::QueuedConnection);
}

CalendarFolder* EventStore::FolderScanner::scannedFolder(const std::string& id, const std::string& path) {
  auto it = calendars.find(id);
  return it == calendars.end() || it->second->realPath != path || !it->second->scanning ? nullptr
                                                                                        : it->second.get();
}

// On the main thread: a folder built by the scan takes the place of what it held. Files this
// thread read meanwhile are looked at again.
void EventStore::FolderScanner::takeOver(const std::string& id, const std::string& path, FolderContent&& content) {
  CalendarFolder* cal = scannedFolder(id, path);
  if (!cal) return;
  changedFiles(cal);
  static_cast<FolderContent&>(*cal) = std::move(content);
  std::set<std::string> touched = cal->touchedWhileScanning;
  for (const std::string& name : touched) checkSoon(cal, name);
}

// On the main thread: the files the scan found changed join their calendar, unless this
// thread has read them since.
void EventStore::FolderScanner::install(const std::string& id, const std::string& path, std::vector<ReadFile>& files) {
  CalendarFolder* cal = scannedFolder(id, path);
  if (!cal) return;
  std::erase_if(files, [cal](const ReadFile& f) { return cal->touchedWhileScanning.count(f.name) > 0; });
  placeFiles(cal, files);
}

// Files read elsewhere join their folder: many of them are placed by name in one pass and
// indexed anew at once, rather than one by one in the sorted lists.
void EventStore::FolderTree::placeFiles(CalendarFolder* cal, std::vector<ReadFile>& files) {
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
    changedFiles(cal);
  }
  cal->files.sortNames();
  cal->files.compact();
  sortIndex(cal);
}

void EventStore::FolderScanner::finishScan(std::vector<FolderScan>& folders) {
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
  QMetaObject::invokeMethod(
      q, [this] { expandWindow(); }, Qt::QueuedConnection);
}

bool EventStore::FolderScanner::degraded() const {
  return !watcher->works() || watcher->overflowed() ||
         std::any_of(calendars.begin(), calendars.end(), [](const auto& c) { return c.second->wd < 0; });
}

// Applies what changed since the last call. Changed files are read here at once; whole
// folders (at first, and every time without a watcher) are scanned by the workers, and this
// answers with what is known until they are done.
void EventStore::FolderScanner::refresh() {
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

bool EventStore::FolderScanner::loading() const {
  return std::any_of(calendars.begin(), calendars.end(), [](const auto& c) { return !c.second->loaded; });
}

CalendarFolder* EventStore::Core::calendarOf(const std::string& id) {
  auto it = calendars.find(id);
  return it == calendars.end() ? nullptr : it->second.get();
}

}  // namespace orvane::platform
