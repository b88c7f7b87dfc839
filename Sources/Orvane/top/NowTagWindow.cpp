/*
 * Shows the now tag in its own floating panel that hangs under the top line, horizontally at the
 * current section of the day's wide part. Each refresh either hides the panel through the
 * WindowMotion or places it. Placing rebuilds the hosted NowTagView only when its text or free
 * flag changes, measures the view's fitting size, maps the section onto the line's first part, and
 * then moves or shows the panel. The motion is reset in the destructor before the panel it was
 * built on.
 */
#include "Orvane/top/NowTagWindow.h"

#include "Orvane/day/DayModel.h"
#include "Orvane/top/LineView.h"
#include "Orvane/top/WindowMotion.h"
#include "OrvaneCore/day/DayLayout.h"

namespace orvane {

NowTagWindow::NowTagWindow(bool live) {
  panel_ = std::make_unique<platform::FloatingPanel>(true);
  // Starts with an empty, non-free view; refresh replaces it once a tag's text or free flag
  // differs from it.
  host_ = new platform::ViewHost<NowTagView>(new NowTagView(QString(), false));
  panel_->setContentView(host_);
  motion_ = std::make_unique<WindowMotion>(*panel_, WindowMotion::Style::drop(3), Reveal::tag(), live);
}

NowTagWindow::~NowTagWindow() {
  // The motion holds the window; it goes first.
  motion_.reset();
}

NowTagView* NowTagWindow::view() const {
  return host_->rootView();
}

void NowTagWindow::refresh(DayModel& model, const std::optional<TopGeometry>& geometry, bool hidden) {
  auto hide = [this] { motion_->hide(); };
  // Hides before the first geometry arrives, when the now-tag preference is off, or when the
  // caller asks; hide() returns void, so each early return ends the refresh.
  if (!geometry || !model.prefs().nowTag || hidden) return hide();
  const DaySplit split = model.restingSplit();
  std::optional<NowTag> tag =
      DayLayout::nowTag(model.events(), model.now(), split.wide, model.prefs().clock, model.calendar());
  if (!tag) return hide();

  // The host is rebuilt only when what it shows changes.
  const QString text = QString::fromStdString(tag->text);
  NowTagView* root = host_->rootView();
  // A missing root view also forces a rebuild, so the size measured below always comes from a view
  // showing this tag.
  if (!root || root->text() != text || root->free() != tag->isFree)
    host_->setRootView(new NowTagView(text, tag->isFree));
  const QSize size = host_->fittingSize();

  const TopGeometry& g = *geometry;
  // The tag is placed against the first part's axis at the screen's width, and the section's start
  // and end are mapped onto that axis.
  const ClosedRange wide = LineView::parts(split, g.screen.width).front().axis;
  const double sx = DayLayout::x(tag->section.start, split.wide, wide.lowerBound, wide.upperBound);
  const double ex = DayLayout::x(tag->section.end(), split.wide, wide.lowerBound, wide.upperBound);
  // DayLayout::tagX picks the tag's left edge from the section's two ends, the tag's own width and
  // the screen width.
  const double x = DayLayout::tagX(sx, ex, size.width(), g.screen.width);
  // Matches the drawn line: 8 pt when the thick-line preference is on, else 4 pt.
  const double thickness = model.prefs().thickLine ? 8 : 4;
  // Hangs from the line's drawn lower edge.
  const Rect frame{g.screen.minX() + x, g.screen.minY() + g.lineTop() + thickness, double(size.width()),
                   double(size.height())};
  // A tag that is already showing slides to the new frame instead of replaying its reveal.
  if (motion_->reveal.isShowing)
    motion_->move(frame);
  else
    motion_->show(frame);
}

}  // namespace orvane
