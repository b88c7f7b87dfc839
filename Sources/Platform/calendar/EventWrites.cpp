// The calendar-folder store: writes of calendar folders and event files.
#include "Platform/calendar/EventStoreImpl.h"

namespace orvane::platform {

// The file of an occurrence handed out, and which of its events it is, as this thread knows it.
EventStore::Impl::Found EventStore::Impl::find(const std::string& eventID) {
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
  return Found{cal->id, name, path, mode_t(f.mode), {}, at->second.target};
}

// On the worker: the file as it is now; a single event, which keeps only its id, is found in it.
void EventStore::Impl::readFound(Found& found, const std::string& eventID, icaltimezone* local) {
  Expected<std::string> read = readRegularFile(found.path, kMaxFileBytes, Links::refuse);
  if (!read)
    throw WriteFailed{read.failure().error == ENOENT ? "The event is gone." : "The calendar file can't be read."};
  found.text = std::move(*read);
  if (found.target.ordinal >= 0) return;
  std::string problem;
  bool repaired = false;
  std::optional<ics::File> parsed = ics::parse(Text::repairedUTF8(found.text, &repaired), local, problem);
  if (parsed)
    for (const ics::Event& ev : parsed->events)
      if (!ev.recurrence &&
          Text::hex(hashID(found.calendarID, found.name, ev.uid, ev.ordinal, ev.recurrenceKey)) == eventID) {
        found.target = {ev.uid, ev.ordinal, ev.recurrenceKey};
        return;
      }
  throw WriteFailed{"The event is gone."};
}

// A write counts only when the file written reads back as a calendar.
void EventStore::Impl::confirmWritten(const std::string& calendarID, const std::string& name) {
  CalendarFolder* cal = calendarOf(calendarID);
  if (!cal) throw WriteFailed{"The calendar is gone."};
  checkFile(cal, name);
  Ref file = cal->files.find(name);
  if (file == FileTable::none || !cal->files[file].readable)
    throw WriteFailed{"The calendar file can't be changed."};
}

void EventStore::Impl::write(const std::string& path, const std::string& text, mode_t mode) {
  if (Expected<void> written = writeFileAtomically(path, text, mode); !written) {
    logError("Calendar file not written: " + path + ": " + written.failure().cause);
    throw WriteFailed{plainMessage(written.failure().error)};
  }
}

// The disk work (two fsyncs and a look for stale temporaries per file) runs on the worker pool,
// so a slow disk or a network home never holds the main thread; the answer comes back here.
// A store gone by then answers nothing: the pool ends with it, and the hop back is dropped with it.
Pending<WriteResult> EventStore::Impl::inTurn(std::function<DiskWork()> prepare) {
  Pending<WriteResult> answer;
  writes.push_back([this, prepare = std::move(prepare), answer] {
    DiskWork work;
    WriteResult early = attempt([&] {
      work = prepare();
      return WriteResult::done();
    });
    if (!early) {
      answer.resolve(early);
      return nextWrite();
    }
    pool.post([this, work, answer] {
      WriteResult written = attemptOnDisk(work.onDisk);
      QMetaObject::invokeMethod(
          q,
          [this, work, written, answer] {
            answer.resolve(written && work.after ? attempt([&] { return work.after(written); }) : written);
            nextWrite();
          },
          Qt::QueuedConnection);
    });
  });
  if (!writing) nextWrite();
  return answer;
}

void EventStore::Impl::nextWrite() {
  writing = !writes.empty();
  if (!writing) return;
  std::function<void()> start = std::move(writes.front());
  writes.pop_front();
  start();
}

Pending<WriteResult> EventStore::saveCalendar(const std::string& title) {
  return d_->inTurn([this, title] {
    d_->refresh();
    std::string name = newUUID();
    fs::path root = d_->root;
    auto onDisk = [root, name, title] {
      if (std::error_code ec = makePrivateFolders(root)) throw WriteFailed{plainMessage(ec.value())};
      fs::path dir = root / name;
      if (::mkdir(dir.c_str(), kPrivateFolder) != 0) throw WriteFailed{plainMessage(errno)};
      if (Expected<void> written = writeFileAtomically(dir / displayNameFile, title, kPrivateFile); !written) {
        std::error_code ec;
        fs::remove_all(dir, ec);
        throw WriteFailed{plainMessage(written.failure().error)};
      }
      return WriteResult::done();
    };
    auto after = [this, name](const WriteResult&) {
      d_->rootDirty = true;
      d_->refresh();
      CalendarFolder* cal = d_->calendarOf(name);
      if (!cal) throw WriteFailed{"The calendar folder can't be read."};
      return WriteResult::done(cal->id);
    };
    return Impl::DiskWork{onDisk, after};
  });
}

Pending<WriteResult> EventStore::addEvent(const std::string& calendarID, const std::string& title,
                                          DateInterval interval) {
  const double stamp = now().seconds;
  return d_->inTurn([this, calendarID, title, interval, stamp] {
    d_->refresh();
    CalendarFolder* cal = d_->calendarOf(calendarID);
    if (!cal) throw WriteFailed{"The calendar is gone."};
    std::string uid = newUUID();
    std::string name = uid + ".ics";
    std::string path = cal->realPath + "/" + name;
    std::string text = ics::newEvent(uid, title, interval.start.seconds, interval.end().seconds, stamp);
    auto onDisk = [path, text] {
      Impl::write(path, text, kPrivateFile);
      return WriteResult::done();
    };
    auto after = [this, id = cal->id, name, uid](const WriteResult&) {
      d_->confirmWritten(id, name);
      std::string eventID = Text::hex(hashID(id, name, uid, 0, {}));
      d_->located[eventID] = {id, name, {uid, 0, {}}};
      return WriteResult::done(eventID);
    };
    return Impl::DiskWork{onDisk, after};
  });
}

Pending<WriteResult> EventStore::moveEvent(const std::string& eventID, DateInterval to) {
  const double stamp = now().seconds;
  return d_->inTurn([this, eventID, to, stamp] {
    d_->refresh();
    Impl::Found f = d_->find(eventID);
    auto onDisk = [f, eventID, to, stamp, local = d_->local]() mutable {
      Impl::readFound(f, eventID, local);
      Impl::write(f.path, ics::retime(f.text, f.target, to.start.seconds, to.end().seconds, stamp, local),
                  f.mode);
      return WriteResult::done();
    };
    auto after = [this, id = f.calendarID, name = f.name](const WriteResult&) {
      d_->confirmWritten(id, name);
      return WriteResult::done();
    };
    return Impl::DiskWork{onDisk, after};
  });
}

Pending<WriteResult> EventStore::removeEvent(const std::string& eventID) {
  const double stamp = now().seconds;
  return d_->inTurn([this, eventID, stamp] {
    d_->refresh();
    Impl::Found f = d_->find(eventID);
    // Set on the worker, read here after the hop back.
    auto unlinked = std::make_shared<bool>(false);
    auto onDisk = [f, eventID, stamp, local = d_->local, unlinked]() mutable {
      Impl::readFound(f, eventID, local);
      std::optional<std::string> text = ics::removeOccurrence(f.text, f.target, stamp, local);
      if (text) {
        Impl::write(f.path, *text, f.mode);
      } else if (::unlink(f.path.c_str()) != 0) {
        int err = errno;
        logError("Calendar file not removed: " + f.path + ": " + std::strerror(err));
        throw WriteFailed{plainMessage(err)};
      } else {
        *unlinked = true;
      }
      return WriteResult::done();
    };
    auto after = [this, id = f.calendarID, name = f.name, unlinked](const WriteResult&) {
      if (!*unlinked) {
        d_->confirmWritten(id, name);
      } else if (CalendarFolder* cal = d_->calendarOf(id)) {
        d_->checkFile(cal, name);
      }
      return WriteResult::done();
    };
    return Impl::DiskWork{onDisk, after};
  });
}

}  // namespace orvane::platform
