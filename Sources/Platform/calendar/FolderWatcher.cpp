/*
 * Turns the kernel's inotify reports for a calendars root and its calendar folders into Change
 * values. The constructor opens one nonblocking descriptor and hooks a QSocketNotifier to it, so
 * `readable` runs whenever reports are queued. drain then reads the whole queue and maps each
 * report to overflow, root, gone or entry. Only the root's watch number is kept here, and it is
 * reset when the root goes, so watchRoot can succeed again.
 */
#include "Platform/calendar/FolderWatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

#include "Platform/system/SystemLog.h"

namespace orvane::platform {

namespace {

// No IN_CLOSE_WRITE at the root: only entries appearing, leaving or changing attributes matter
// there. IN_ONLYDIR makes the watch fail on a non-directory.
constexpr uint32_t kRootMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kCalendarMask = IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

FolderWatcher::FolderWatcher(QObject* context, std::function<void()> readable) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    logError(std::string("Calendar changes are not watched: ") + std::strerror(errno) +
             "; the day is read again on every tick.");
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, context, std::move(readable));
}

FolderWatcher::~FolderWatcher() {
  notifier_.reset();
  if (fd_ >= 0) ::close(fd_);
}

bool FolderWatcher::watchRoot(const std::filesystem::path& root) {
  // False both without inotify and when the root is already watched.
  if (fd_ < 0 || rootWd_ >= 0) return false;
  rootWd_ = inotify_add_watch(fd_, root.c_str(), kRootMask);
  return rootWd_ >= 0;
}

int FolderWatcher::watchFolder(const std::string& path) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  return inotify_add_watch(fd_, path.c_str(), kCalendarMask);
}

void FolderWatcher::unwatch(int wd) {
  inotify_rm_watch(fd_, wd);
}

void FolderWatcher::drain(const std::function<void(const Change&)>& each) {
  if (fd_ < 0) return;
  // Aligned so the cast to inotify_event below is valid.
  alignas(inotify_event) char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    // With IN_NONBLOCK an empty queue makes read fail with EAGAIN, which ends the loop.
    if (n <= 0) break;
    for (char* p = buf; p < buf + n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(p);
      p += sizeof(inotify_event) + ev->len;
      if (ev->mask & IN_Q_OVERFLOW) {
        // Changes were lost and may be again: from now on every read looks at every file.
        if (!overflowed_)
          logError("Calendar changes overflowed the watcher; the day is read again on every tick.");
        overflowed_ = true;
        each({Change::Kind::overflow, -1, {}});
        continue;
      }
      // IN_IGNORED means the kernel already dropped the watch, so inotify_rm_watch is skipped
      // then.
      bool gone = ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED);
      if (ev->wd == rootWd_) {
        if (gone) {
          if (!(ev->mask & IN_IGNORED)) unwatch(rootWd_);
          rootWd_ = -1;
        }
        each({Change::Kind::root, -1, {}});
        continue;
      }
      if (gone) {
        if (!(ev->mask & IN_IGNORED)) unwatch(ev->wd);
        each({Change::Kind::gone, ev->wd, {}});
      } else {
        // A zero len reports the watched folder itself, so the name stays empty.
        each({Change::Kind::entry, ev->wd, ev->len ? std::string(ev->name) : std::string()});
      }
    }
  }
}

}  // namespace orvane::platform
