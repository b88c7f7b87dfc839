#pragma once
#include <QString>
#include <QWidget>
#include <optional>
#include <set>
#include <string>

#include "Orvane/onboarding/CardParts.h"
#include "OrvaneCore/day/Onboarding.h"
#include "OrvaneCore/services/Connector.h"

namespace orvane {

class DayModel;
class OnboardingFlow;

// The first-run card: a dark, rounded, 440-pt-wide card that walks through the steps of the
// onboarding flow, with a title, a body text, status lines and buttons per step and a footer
// with the step dots, Back and the step's main button. While the first-block step points at
// the guide gap, a tab on the top edge points at it.
//
// The view holds no state of its own: after every change of the flow or the model that alters
// what it shows, it is built again from them at once. Its height follows its contents; the
// width is fixed.
class OnboardingView : public QWidget {
 public:
  static constexpr int cardWidth = 440;
  static constexpr double padding = 20, radius = 14, pointerRoom = 10;
  static inline const QString nodeHost = QStringLiteral("nodejs.org");
  static inline const QString nodeSite = QStringLiteral("https://nodejs.org/");

  // The flow and the model must outlive the view.
  OnboardingView(OnboardingFlow& flow, DayModel& model, bool drawsShadow, QWidget* parent = nullptr);

  // The texts of the current step.
  QString title() const;
  QString body() const;
  bool done() const;
  bool pointing() const;

  // Builds the contents again now, when anything the card shows has changed.
  void refresh();
  // The widget holding the current contents.
  QWidget* content() const { return content_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QWidget* buildContent();
  QWidget* controls(QWidget* parent);
  QWidget* connectBlock(QWidget* parent);
  QWidget* clientButton(Connector::Client client, QWidget* parent);
  QWidget* footer(QWidget* parent);

  // Everything the card reads from the flow and the model.
  struct Shown {
    OnboardingStep step = OnboardingStep::welcome;
    bool askedCalendar = false, copied = false, madeBlock = false, sample = false, naming = false,
         gap = false;
    std::optional<std::string> note;
    // Why the desktop's own word on the pointer is missing (shown on the welcome step).
    QString desktopNote;
    std::set<Connector::Client> installed, connected;
    std::optional<double> caretX;
    int access = 0;
    bool operator==(const Shown&) const = default;
  };
  Shown shown() const;

  OnboardingFlow& flow_;
  DayModel& model_;
  bool drawsShadow_;
  std::optional<Shown> built_;
  QWidget* content_ = nullptr;
};

// A status line: a symbol and a short text.
class StatusLine : public QWidget {
 public:
  enum class Symbol { checkmarkCircleFill, exclamationmarkCircle, arrowUpRight, infoCircle };
  StatusLine(Symbol symbol, const QString& text, std::optional<bool> ok, QWidget* parent = nullptr);
  Symbol symbol() const { return symbol_; }
  QString text() const { return text_; }
  bool ok() const { return ok_.value_or(false); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Symbol symbol_;
  QString text_;
  std::optional<bool> ok_;
};

// "In <tool>": the badge shown in place of the button of a tool already connected.
class ConnectedBadge : public QWidget {
 public:
  explicit ConnectedBadge(Connector::Client client, QWidget* parent = nullptr);
  QString text() const { return text_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
};

// Plain text in one font and colour, wrapped to the width it is given (or kept on one line).
class CardText : public QWidget {
 public:
  CardText(const QString& text, const QFont& font, const QColor& colour, double lineSpacing, bool wraps,
           QWidget* parent = nullptr);
  QString text() const { return text_; }
  const QColor& colour() const { return colour_; }

  bool hasHeightForWidth() const override { return wraps_; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double layoutHeight(double width, bool draw, QPainter* p) const;

  QString text_;
  QFont font_;
  QColor colour_;
  double lineSpacing_;
  bool wraps_;
};

}  // namespace orvane
