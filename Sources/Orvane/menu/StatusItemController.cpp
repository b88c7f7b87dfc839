#include "Orvane/menu/StatusItemController.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "Orvane/day/DayModel.h"
#include "Orvane/menu/SettingsMenu.h"
#include "OrvaneCore/day/DayLayout.h"

namespace orvane {

StatusItemController::StatusItemController(DayModel& model, SettingsMenu& settings,
                                           std::function<Date()> clock, QObject* parent)
    : QObject(parent),
      model(model),
      settings(settings),
      clock_(std::move(clock)),
      menu_(std::make_unique<QMenu>()),
      item_(std::make_unique<QSystemTrayIcon>()) {
  item_->setIcon(icon());
  appearance_ = std::make_unique<platform::AppearanceObserver>([this] { item_->setIcon(icon()); });
  item_->setToolTip(QStringLiteral("Vantor"));
  connect(menu_.get(), &QMenu::aboutToShow, this, &StatusItemController::menuNeedsUpdate);
  item_->setContextMenu(menu_.get());
  // A plain click opens the menu too, as the right-click does.
  connect(item_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
  });
  item_->show();
}

StatusItemController::~StatusItemController() = default;

void StatusItemController::menuNeedsUpdate() {
  model.setNow(clock_());
  menu_->clear();
  for (const Line& line : lines(model)) {
    QAction* item = menu_->addAction(SettingsMenu::menuText(line.label));
    // A header is greyed, like a section title; a line is enabled with nothing to run, so it
    // reads in the normal colour. (Many styles draw a titled section as a bare separator.)
    item->setEnabled(line.kind == Line::Kind::text);
  }
  menu_->addSeparator();
  settings.addItems(*menu_);
}

std::vector<StatusItemController::Line> StatusItemController::lines(const DayModel& model) {
  if (model.access() != Access::granted) return {Line::text("Vantor can't see your calendar")};
  ClockStyle style = model.prefs().clock;
  NowAndNext nowAndNext = DayLayout::nowAndNext(model.events(), model.now());
  std::vector<Line> out;
  out.push_back(Line::header("Now"));
  out.push_back(Line::text(nowAndNext.current
                               ? nowAndNext.current->title + " until " +
                                     Format::time(nowAndNext.current->end, style, model.calendar())
                               : "Free"));
  out.push_back(Line::header("Next"));
  out.push_back(Line::text(nowAndNext.next ? nowAndNext.next->title + " at " +
                                                 Format::time(nowAndNext.next->start, style, model.calendar())
                                           : "Nothing else today"));
  return out;
}

QColor StatusItemController::iconColour() {
  return QGuiApplication::palette().color(QPalette::WindowText);
}

QIcon StatusItemController::icon(const QColor& colour) {
  QIcon icon;
  for (int scale : {1, 2}) {
    QPixmap pixmap(18 * scale, 18 * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // Drawn with y growing downwards: the bar's bottom edge lies 5 pt above the image's.
    QPainterPath shape;
    shape.setFillRule(Qt::WindingFill);
    shape.addRoundedRect(QRectF(1, 18 - 5 - 2, 16, 2), 1, 1);
    // The sun: the upper half of a disc of radius 5 centred 1 pt above the bar's top edge.
    QPointF centre(9, 18 - 8);
    shape.moveTo(centre);
    shape.arcTo(QRectF(centre.x() - 5, centre.y() - 5, 10, 10), 180, -180);
    shape.closeSubpath();
    painter.drawPath(shape);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace orvane
