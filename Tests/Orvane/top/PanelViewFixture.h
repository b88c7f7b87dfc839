#pragma once
// A panel view over the test day model, drawn into images at twice the size.
#include <QRectF>
#include <memory>

#include "DayModelFixture.h"
#include "Orvane/top/PanelView.h"
#include "Orvane/views/Theme.h"
#include "ViewPixels.h"

namespace orvane::test {

class PanelViewTest : public DayModelTest {
 protected:
  // 1000 pt wide: the axis runs 150...976 and 09:00-18:00 takes 826 pt.
  static constexpr double width = 1000;
  std::unique_ptr<PanelView> view;
  int settingsOpened = 0;

  void makeView(bool drawsShadow = false, bool snapshot = false) {
    view = std::make_unique<PanelView>(*model, panel, drawsShadow, snapshot);
    view->resize(int(width), int(PanelView::panelHeight));
    view->setLocale(icu::Locale("en_GB"));
    QObject::connect(view.get(), &PanelView::openSettings, [this] { ++settingsOpened; });
  }
  Canvas draw(QColor ground = Qt::black) const {
    Canvas c(width, PanelView::panelHeight, 2, ground);
    // Without the window's background: the panel's ground is all it paints.
    c.draw([&](QPainter& p) { view->render(&p, QPoint(), QRegion(), QWidget::DrawChildren); });
    return c;
  }
  // The x of a time on the axis of a 09:00-18:00 day.
  double x(int hour, int minute = 0) const { return 150 + 826 * ((hour - 9) * 60 + minute) / 540.0; }
};

// How many device pixels of the rectangle (in points) differ clearly from `ground`.
inline int inked(const Canvas& c, const QRectF& r, const QColor& ground, int tolerance = 30) {
  int n = 0;
  for (int y = int(r.top() * c.scale); y < int(r.bottom() * c.scale); ++y)
    for (int x = int(r.left() * c.scale); x < int(r.right() * c.scale); ++x)
      if (distance(c.image.pixelColor(x, y), ground) > tolerance) ++n;
  return n;
}

}  // namespace orvane::test
