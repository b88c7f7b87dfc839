#pragma once
// The small pieces the onboarding card is built from: the step dots, the sunrise, the
// wrapping row of buttons, the card's button and the pointer tab. Each drawn piece also offers
// `paint`, which draws it into a given frame on any painter.
#include <QAbstractButton>
#include <QLayout>
#include <QPainterPath>
#include <QWidget>
#include <vector>

namespace orvane {

// The step indicator: five capsules, the current one long.
class Dots : public QWidget {
 public:
  static constexpr int count = 5;
  static constexpr double spacing = 5, height = 5, dot = 5, currentWidth = 14;
  static constexpr double width = currentWidth + (count - 1) * (dot + spacing);

  explicit Dots(int current = 0, QWidget* parent = nullptr);
  int current() const { return current_; }
  // Drawn from the frame's top-left corner.
  static void paint(QPainter& p, const QRectF& frame, int current);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int current_;
};

// The welcome illustration: a half sun over the horizon, 32 x 16 pt.
class Sunrise : public QWidget {
 public:
  static constexpr double width = 32, height = 16;
  explicit Sunrise(QWidget* parent = nullptr);
  static void paint(QPainter& p, const QRectF& frame);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// Lays its items out left to right at their ideal sizes, starting a new row when the next one
// does not fit; rows are left-aligned and items top-aligned within their row.
class FlowRow : public QLayout {
 public:
  struct Row {
    std::vector<int> items;  // indices, in order
    double width = 0;
    double y = 0;  // top of the row, from the layout's top
    double height = 0;
    bool operator==(const Row&) const = default;
  };

  explicit FlowRow(double spacing, QWidget* parent = nullptr);
  ~FlowRow() override;

  // Greedy, in order; an item wider than `maxWidth` gets a row of its own.
  static std::vector<Row> arrange(const std::vector<QSizeF>& sizes, double maxWidth, double spacing);
  // The size the rows take in `maxWidth` (unbounded when infinite).
  static QSizeF size(const std::vector<QSizeF>& sizes, double maxWidth, double spacing);

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;

 private:
  std::vector<QSizeF> sizes() const;

  double spacing_;
  QList<QLayoutItem*> items_;
};

// The card's capsule button: primary (light capsule, dark text), filled (faint capsule, white
// text) or plain (no capsule, white text at 0.7). Always at its ideal size; the capsule is the
// hit area.
class HeaderButton : public QAbstractButton {
 public:
  enum class Style { primary, filled, plain };
  static constexpr double height = 28, fontSize = 12.5;

  HeaderButton(const QString& text, Style style, QWidget* parent = nullptr);
  Style style() const { return style_; }
  // The button keeps at least the width it has with `text`, whichever label it shows, so a
  // shorter label moves no button after it.
  void setWidthText(const QString& text);

  static double padding(Style style);
  static double opacity(Style style, bool enabled, bool pressed);
  static QSizeF naturalSize(const QString& text, Style style);
  // The button's look in `frame`.
  static void paint(QPainter& p, const QRectF& frame, const QString& text, Style style, bool enabled,
                    bool pressed);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  bool hitButton(const QPoint& pos) const override;
  void changeEvent(QEvent* e) override;

 private:
  Style style_;
  QString widthText_;
};

// The pointer tab: its base is the rectangle's bottom edge, its tip the middle of the top edge,
// with concave flanks.
struct Caret {
  static constexpr double width = 22, height = 11;
  QPainterPath path(const QRectF& r) const;
};

}  // namespace orvane
