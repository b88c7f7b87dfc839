#pragma once
#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "Orvane/day/Scheduler.h"
#include "Orvane/top/StartNoteView.h"
#include "OrvaneCore/day/DayEvent.h"
#include "Platform/system/Clock.h"
#include "Platform/x11/FloatingPanel.h"
#include "Platform/x11/FrameSource.h"
#include "Platform/x11/Geometry.h"

namespace orvane {

class DayModel;
class LineController;
class WindowMotion;

// Finds the start notes that fell due, queues them and shows them one at a time under the
// line, each for 8 s of countdown (stopped while the pointer rests on it), 0.3 s apart.
class StartNoteController : public QObject {
 public:
  // Seconds of countdown per note, and the length of one countdown frame.
  static constexpr double life = 8, frame = 1.0 / 30;
  // The pause between one note's close and the next note, and the polling interval.
  static constexpr double pause = 0.3, checkInterval = 5;

  struct Note {
    DayEvent event;
    NoteKind kind;
    bool operator==(const Note&) const = default;
  };

  // What the note is placed by: a screen frame (global coordinates), the height of its top
  // panel, and whether that panel takes room at the top.
  struct Placement {
    Rect frame;
    double menuBarHeight = 0;
    bool belowMenuBar = false;
  };

  // Everything the controller reads from outside, so tests can drive it.
  struct Environment {
    // The polling timer, the countdown frames and the pause. Qt timers when absent.
    Scheduler* scheduler = nullptr;
    // Whether the pointer rests on the note at `place` (global coordinates); absent `place`: the
    // note has gone. The desktop's word by default: the note's region, as the desktop's
    // provider reports the pointer entering and leaving it.
    std::function<bool(std::optional<Rect> place)> pointerOver;
    // The first screen's placement; absent when there is no screen. The line's geometry,
    // once it has one, is used in its place.
    std::function<std::optional<Placement>()> placement;
    // The note window's animation frames; the screen's refresh by default.
    std::function<std::unique_ptr<platform::FrameSource>()> frames;
  };

  // The model (and a given scheduler) must outlive the controller. `now` is the program's clock,
  // for the due checks. Starts the 5-s polling.
  StartNoteController(DayModel& model, platform::Clock now);
  StartNoteController(DayModel& model, platform::Clock now, Environment environment,
                      QObject* parent = nullptr);
  ~StartNoteController() override;

  // The line whose geometry places the note; held weakly.
  void setLine(LineController* line) { line_ = line; }
  LineController* line() const { return line_; }

  // Queues the notes that fell due since the previous check; shows the first when none shows.
  void check();
  // Ends the showing note; the next one follows 0.3 s later. Also the close button's action.
  void close();

  // Where the note of `size` stands: centred on the screen, 12 pt below the top panel (or the
  // top of the screen when the panel hides itself).
  static Rect noteFrame(const Placement& placement, double width, double height);
  // The first screen's frame and top panel.
  static std::optional<Placement> screenPlacement();

  Date lastCheck() const { return lastCheck_; }
  const std::deque<Note>& queue() const { return queue_; }
  const std::optional<Note>& showing() const { return showing_; }
  double left() const { return left_; }
  Countdown& countdown() { return countdown_; }
  // The note window and its motion, made on the first note.
  platform::FloatingPanel* panel() const { return panel_.get(); }
  WindowMotion* motion() const { return motion_.get(); }
  StartNoteView* view() const;

 private:
  void showNext();
  void advance(double dt);
  void scheduleCheck();
  void scheduleFrame();

  DayModel& model_;
  platform::Clock now_;
  Environment env_;
  std::unique_ptr<Scheduler> ownScheduler_;
  Scheduler& scheduler_;
  QPointer<LineController> line_;
  Date lastCheck_;
  std::deque<Note> queue_;
  std::unique_ptr<platform::FloatingPanel> panel_;
  platform::ViewHost<StartNoteView>* host_ = nullptr;
  std::unique_ptr<WindowMotion> motion_;
  std::optional<Note> showing_;
  double left_ = 0;
  // When the last countdown frame ran, on the scheduler's clock.
  double lastFrame_ = 0;
  Countdown countdown_;
  std::unique_ptr<ScheduledWork> frameTimer_;
  std::unique_ptr<ScheduledWork> checkTimer_;
  std::unique_ptr<ScheduledWork> pauseTimer_;
};

}  // namespace orvane
