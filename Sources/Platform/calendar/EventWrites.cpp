// The calendar-folder store: writes of calendar folders and event files.
#include "Platform/calendar/EventStoreImpl.h"

namespace orvane::platform {

namespace {

// The answer whenever an occurrence can't be traced to a readable file: its id not located, its
// folder or file gone, the file missing on disk, or no event in the file hashing to the id.
constexpr const char* kEventGone = "The event is gone.";
constexpr const char* kCalendarGone = "The calendar is gone.";

// A worker's task lets nothing escape: what the standard library raises there (out of memory)
// answers as a failed write.
WriteResult onWorker(const std::function<WriteResult()>& onDisk) {
  // Any standard exception from the disk work is logged and becomes a failed result, so the task
  // still returns a value, the hop back still resolves the caller's answer, and the next queued
  // write still starts.
  try {
    return onDisk();
  } catch (const std::exception& e) {
    logError(std::string("Calendar write failed: ") + e.what());
    return WriteResult::failed("The calendar file can't be changed.");
  }
}

}  // namespace

// The file of an occurrence handed out, and which of its events it is, as this thread knows it.
Expected<EventStore::Impl::Found> EventStore::Writer::find(const std::string& eventID) {
  // Each step of the lookup, from id to location, folder and file entry, answers as the event
  // gone, so a write that names an id from a day the folders have since changed fails instead of
  // touching another file.
  const Location* at = locate(eventID);
  if (!at) return Failure::said(kEventGone);
  CalendarFolder* cal = calendarOf(at->calendarID);
  if (!cal) return Failure::said(kEventGone);
  Ref file = cal->files.find(at->fileName);
  if (file == FileTable::none || !cal->files[file].readable) return Failure::said(kEventGone);
  const FileEntry& f = cal->files[file];
  std::string name(cal->files.nameOf(file));
  // An entry with a link text is written at that path; any other is written under the folder's
  // real path with its name.
  std::string path =
      f.link() != kNoText ? std::string(cal->files.text(f.link())) : cal->realPath + "/" + name;
  // The text stays empty here: readFound fills it on the worker, so the main thread never reads
  // the file.
  return Found{cal->id, name, path, mode_t(f.mode), {}, at->target};
}

// On the worker: the file as it is now; a single event, which keeps only its id, is found in it.
Expected<void> EventStore::Writer::readFound(Found& found, const std::string& eventID, icaltimezone* local) {
  // A missing file (ENOENT) answers as the event gone; any other read failure answers as an
  // unreadable file.
  Expected<std::string> read = readRegularFile(found.path, kMaxFileBytes, Links::refuse);
  if (!read)
    return read.failure().saying(read.failure().error == ENOENT ? kEventGone
                                                                : "The calendar file can't be read.");
  found.text = std::move(*read);
  // A non-negative ordinal means the location already names the event. Otherwise the file is
  // parsed and each non-recurring event's hash of calendar, file, uid, ordinal and recurrence key
  // is compared with the id to recover the target.
  if (found.target.ordinal >= 0) return {};
  std::string problem;
  bool repaired = false;
  std::optional<ics::File> parsed = ics::parse(Text::repairedUTF8(found.text, &repaired), local, problem);
  if (parsed)
    for (const ics::Event& ev : parsed->events)
      if (!ev.recurrence &&
          Text::hex(hashID(found.calendarID, found.name, ev.uid, ev.ordinal, ev.recurrenceKey)) == eventID) {
        found.target = {ev.uid, ev.ordinal, ev.recurrenceKey};
        return {};
      }
  return Failure::said(kEventGone);
}

// A write counts only when the file written reads back as a calendar.
Expected<void> EventStore::Writer::confirmWritten(const std::string& calendarID, const std::string& name) {
  CalendarFolder* cal = calendarOf(calendarID);
  if (!cal) return Failure::said(kCalendarGone);
  // The file is checked again now, so the folder's table holds what was just written. A file that
  // doesn't read back as readable fails the write even though the disk accepted it.
  checkFile(cal, name);
  Ref file = cal->files.find(name);
  if (file == FileTable::none || !cal->files[file].readable)
    return Failure::said("The calendar file can't be changed.");
  return {};
}

Expected<void> EventStore::Writer::write(const std::string& path, const std::string& text, mode_t mode) {
  // On failure the path and cause are logged, and the caller gets a plain message for the errno,
  // e.g. ENOSPC gives "The disk is full."
  Expected<void> written = writeFileAtomically(path, text, mode);
  if (written) return written;
  logError("Calendar file not written: " + path + ": " + written.failure().cause);
  return written.failure().saying(plainMessage(written.failure().error));
}

// The disk work (two fsyncs and a look for stale temporaries per file) runs on the worker pool,
// so a slow disk or a network home never holds the main thread; the answer comes back here.
// A store gone by then answers nothing: the pool ends with it, and the hop back is dropped with it.
Pending<WriteResult> EventStore::Writer::inTurn(std::function<Expected<DiskWork>()> prepare) {
  Pending<WriteResult> answer;
  // The queued step runs `prepare` on the main thread when its turn comes. A failed prepare
  // answers at once and starts the next write; otherwise the disk work goes to the pool, and its
  // result is queued back to q's thread.
  writes.push_back([this, prepare = std::move(prepare), answer] {
    Expected<DiskWork> prepared = prepare();
    if (!prepared) {
      answer.resolve(WriteResult::failed(prepared.failure()));
      return nextWrite();
    }
    impl()->pool.post([this, work = std::move(*prepared), answer] {
      WriteResult written = onWorker(work.onDisk);
      QMetaObject::invokeMethod(
          q,
          [this, work, written, answer] {
            // `after` runs only when the disk work succeeded; a failed result, or any result with
            // no `after`, is the answer as it stands.
            answer.resolve(written && work.after ? work.after(written) : written);
            nextWrite();
          },
          Qt::QueuedConnection);
    });
  });
  // When a write is already in flight, this one waits; the earlier write's hop back calls
  // nextWrite and reaches it.
  if (!writing) nextWrite();
  return answer;
}

void EventStore::Writer::nextWrite() {
  // `writing` turns false only when a call finds the queue empty, that is, once the last queued
  // write has been answered.
  writing = !writes.empty();
  if (!writing) return;
  // The step leaves the queue before it runs, since a failed prepare calls nextWrite again from
  // inside it.
  std::function<void()> start = std::move(writes.front());
  writes.pop_front();
  start();
}

Pending<WriteResult> EventStore::saveCalendar(const std::string& title) {
  return d_->inTurn([this, title]() -> Expected<Impl::DiskWork> {
    // Refreshed first, so the lookup below sees the folders as they are when this write's turn
    // comes.
    d_->refresh();
    std::string name = newUUID();
    fs::path root = d_->root;
    auto onDisk = [root, name, title] {
      // mkdir fails if the folder already exists. If the title can't be written, the new folder is
      // removed again, so no calendar without its display name is left behind.
      if (std::error_code ec = makePrivateFolders(root)) return WriteResult::failed(plainMessage(ec.value()));
      fs::path dir = root / name;
      if (::mkdir(dir.c_str(), kPrivateFolder) != 0) return WriteResult::failed(plainMessage(errno));
      if (Expected<void> written = writeFileAtomically(dir / displayNameFile, title, kPrivateFile);
          !written) {
        std::error_code ec;
        fs::remove_all(dir, ec);
        return WriteResult::failed(plainMessage(written.failure().error));
      }
      return WriteResult::done();
    };
    auto after = [this, name](const WriteResult&) {
      // The root is marked changed and refreshed so the new folder is read in; its id is taken
      // from the folder found under the new name.
      d_->rootDirty = true;
      d_->refresh();
      CalendarFolder* cal = d_->calendarOf(name);
      if (!cal) return WriteResult::failed("The calendar folder can't be read.");
      return WriteResult::done(cal->id);
    };
    return Impl::DiskWork{onDisk, after};
  });
}

Pending<WriteResult> EventStore::addEvent(const std::string& calendarID, const std::string& title,
                                          DateInterval interval) {
  // The stamp is taken when the call is made, not when its turn comes.
  const double stamp = now().seconds;
  return d_->inTurn([this, calendarID, title, interval, stamp]() -> Expected<Impl::DiskWork> {
    d_->refresh();
    CalendarFolder* cal = d_->calendarOf(calendarID);
    if (!cal) return Failure::said(kCalendarGone);
    std::string uid = newUUID();
    std::string name = uid + ".ics";
    std::string path = cal->realPath + "/" + name;
    std::string text = ics::newEvent(uid, title, interval.start.seconds, interval.end().seconds, stamp);
    auto onDisk = [path, text] { return WriteResult::of(Impl::write(path, text, kPrivateFile)); };
    auto after = [this, id = cal->id, name, uid](const WriteResult&) {
      if (Expected<void> confirmed = d_->confirmWritten(id, name); !confirmed)
        return WriteResult::failed(confirmed.failure());
      // The id is the hash of calendar, file name, uid, ordinal 0 and an empty recurrence key.
      // Recording it in `located` lets a move or removal find the event before any day has listed
      // it.
      std::string eventID = Text::hex(hashID(id, name, uid, 0, {}));
      d_->located[eventID] = {id, name, {uid, 0, {}}};
      return WriteResult::done(eventID);
    };
    return Impl::DiskWork{onDisk, after};
  });
}

Pending<WriteResult> EventStore::moveEvent(const std::string& eventID, DateInterval to) {
  const double stamp = now().seconds;
  return d_->inTurn([this, eventID, to, stamp]() -> Expected<Impl::DiskWork> {
    d_->refresh();
    Expected<Impl::Found> found = d_->find(eventID);
    if (!found) return found.failure();
    // The found location is copied into a mutable task because readFound fills its text and target
    // on the worker.
    auto onDisk = [f = *found, eventID, to, stamp, local = d_->local]() mutable {
      if (Expected<void> read = Impl::readFound(f, eventID, local); !read)
        return WriteResult::failed(read.failure());
      Expected<std::string> moved =
          ics::retime(f.text, f.target, to.start.seconds, to.end().seconds, stamp, local);
      if (!moved) return WriteResult::failed(moved.failure());
      return WriteResult::of(Impl::write(f.path, *moved, f.mode));
    };
    auto after = [this, id = found->calendarID, name = found->name](const WriteResult&) {
      return WriteResult::of(d_->confirmWritten(id, name));
    };
    return Impl::DiskWork{onDisk, after};
  });
}

Pending<WriteResult> EventStore::removeEvent(const std::string& eventID) {
  const double stamp = now().seconds;
  return d_->inTurn([this, eventID, stamp]() -> Expected<Impl::DiskWork> {
    d_->refresh();
    Expected<Impl::Found> found = d_->find(eventID);
    if (!found) return found.failure();
    // Set on the worker, read here after the hop back.
    auto unlinked = std::make_shared<bool>(false);
    auto onDisk = [f = *found, eventID, stamp, local = d_->local, unlinked]() mutable {
      if (Expected<void> read = Impl::readFound(f, eventID, local); !read)
        return WriteResult::failed(read.failure());
      // An empty optional means nothing would remain in the file, so the file is unlinked instead
      // of rewritten.
      Expected<std::optional<std::string>> text = ics::removeOccurrence(f.text, f.target, stamp, local);
      if (!text) return WriteResult::failed(text.failure());
      if (*text) return WriteResult::of(Impl::write(f.path, **text, f.mode));
      if (::unlink(f.path.c_str()) != 0) {
        int err = errno;
        logError("Calendar file not removed: " + f.path + ": " + std::strerror(err));
        return WriteResult::failed(plainMessage(err));
      }
      *unlinked = true;
      return WriteResult::done();
    };
    auto after = [this, id = found->calendarID, name = found->name, unlinked](const WriteResult&) {
      // A rewritten file is confirmed like any write. After an unlink, checkFile lets the folder
      // drop the file, and the removal succeeds even if the folder is gone.
      if (!*unlinked) return WriteResult::of(d_->confirmWritten(id, name));
      if (CalendarFolder* cal = d_->calendarOf(id)) d_->checkFile(cal, name);
      return WriteResult::done();
    };
    return Impl::DiskWork{onDisk, after};
  });
}

}  // namespace orvane::platform
