#pragma once
#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace orvane::platform {

// The kernel's change reports (inotify) for a calendars root and its calendar folders: which
// folder changed, and which entry in it. The root's own watch is kept here; a folder's watch is
// the caller's, by the number watchFolder() returns. Main thread only.
class FolderWatcher {
 public:
  struct Change {
    enum class Kind {
      overflow,  // reports were lost: look at everything
      root,      // an entry of the root, or the root itself, changed
      gone,      // a watched folder went (its watch is removed)
      entry,     // an entry of a watched folder changed
    };
    Kind kind;
    int wd = -1;       // the folder's watch (gone, entry)
    std::string name;  // the entry's name (entry)
  };

  // `readable` runs on `context`'s thread when reports are queued. Without inotify, logs that
  // and works() is false.
  FolderWatcher(QObject* context, std::function<void()> readable);
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  bool works() const { return fd_ >= 0; }
  // Since the kernel's queue overflowed once, for the rest of the run.
  bool overflowed() const { return overflowed_; }
  bool rootWatched() const { return rootWd_ >= 0; }

  // Watches `root` unless it is watched already; true when it became watched now.
  bool watchRoot(const std::filesystem::path& root);
  // The new watch of a calendar folder, or -1 with errno set.
  int watchFolder(const std::string& path);
  void unwatch(int wd);

  // Reads every queued report and hands each that matters to `each`.
  void drain(const std::function<void(const Change&)>& each);

 private:
  int fd_ = -1;
  int rootWd_ = -1;
  bool overflowed_ = false;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace orvane::platform
