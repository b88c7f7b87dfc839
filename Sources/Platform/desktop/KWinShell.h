#pragma once
// KWin on Wayland: Vantor's script inside KWin (KWinScript) reports the pointer entering and
// leaving the registered regions, each output's work area and full-screen state, and activates
// Vantor's managed key windows. Until the script has called in, and for good when KWin refuses
// it, everything is answered as on any XWayland desktop.
#include <QString>

#include "Platform/desktop/KWinScript.h"
#include "Platform/desktop/XWaylandShell.h"

namespace orvane::platform {

class KWinShell : public XWaylandShell {
  Q_OBJECT

 public:
  // `scriptPath`: the installed vantor-kwin.js; empty when none was found.
  explicit KWinShell(const QString& scriptPath);

  // Where the script lies beside the program (a build tree) or in its prefix's share folder;
  // empty when in neither.
  static QString findScript();

  QString name() const override { return QStringLiteral("KWin"); }
  PointerSight pointerSight() const override;
  std::optional<QPointF> pointer() override;
  bool pushesPointerMoves() const override;
  std::optional<std::vector<Monitor>> monitors() override;
  bool pushesMonitorChanges() const override;
  bool focus(QWindow* window) override;
  // The script activates the key window itself, which KWin must manage for that.
  bool keyWindowsManaged() const override { return live(); }

 protected:
  void regionsChanged() override;

 private:
  bool live() const { return script_.isReady(); }
  // KWin's logical pixels per Qt pixel, and the two ways between them.
  double kwinPerQtPixel() const;
  QRect fromKWin(const QRect& r) const;
  std::map<QString, QRect> regionsInKWin() const;
  void fallBack(const QString& why);

  KWinScript script_;
};

}  // namespace orvane::platform
