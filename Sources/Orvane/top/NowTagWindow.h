#pragma once
// The now tag under the line: its window, what it shows and where it hangs.
#include <memory>
#include <optional>

#include "Orvane/top/TopSensors.h"
#include "Platform/x11/FloatingPanel.h"

namespace orvane {

class DayModel;
class NowTagView;
class WindowMotion;

class NowTagWindow {
 public:
  // `live` false leaves the window without animation.
  explicit NowTagWindow(bool live);
  ~NowTagWindow();

  // Shows the tag of the model's day under the line at `geometry`; hides it when `hidden`, before
  // the first geometry, or when the day has no tag.
  void refresh(DayModel& model, const std::optional<TopGeometry>& geometry, bool hidden);

  WindowMotion& motion() { return *motion_; }
  NowTagView* view() const;

 private:
  std::unique_ptr<platform::FloatingPanel> panel_;
  platform::ViewHost<NowTagView>* host_ = nullptr;
  std::unique_ptr<WindowMotion> motion_;
};

}  // namespace orvane
