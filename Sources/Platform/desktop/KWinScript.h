#pragma once
// Vantor's script inside KWin (Resources/vantor-kwin.js): loads it over KWin's scripting
// interface, takes what it reports on the session bus and answers what it asks. Only KWin
// itself is heard: every call whose sender is not the owner of org.kde.KWin is refused, so no
// other program on the bus can move Vantor's idea of the pointer, the outputs or its windows.
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace orvane::platform {

class KWinScript : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.vantor.KWin")

 public:
  // The script's name in KWin, the bus name it calls and the object it calls.
  static constexpr const char* scriptName = "vantor";
  static constexpr const char* serviceName = "com.vantor.KWin";
  static constexpr const char* objectPath = "/com/vantor/KWin";
  // A Watch call is answered at the latest after this long, well inside the bus's 25-s timeout.
  static constexpr int watchMilliseconds = 20000;
  // How long the script has to make its first call before it counts as refused.
  static constexpr int startMilliseconds = 3000;

  struct Output {
    QRect geometry;
    QRect workArea;
    bool fullScreen = false;
    bool operator==(const Output&) const = default;
  };

  explicit KWinScript(QDBusConnection bus, QObject* parent = nullptr);
  ~KWinScript() override;

  // Loads the script at `path` into KWin. False, with `error()` saying why, when KWin is not on
  // the bus, the bus name is taken or KWin refuses the script. `ready` follows once the script
  // has called in, `failed` when it does not in time.
  bool start(const QString& path);
  // Unloads the script; also done on destruction.
  void stop();
  const QString& error() const { return error_; }
  bool isReady() const { return ready_; }

  // The areas (global coordinates, compositor pixels) whose entering and leaving the script
  // reports, by name.
  void setAreas(const std::map<QString, QRect>& areas);
  // Asks KWin to activate one of Vantor's windows that it manages, which gives it the keyboard.
  void activate(std::uint32_t window);

  // The areas the pointer is in (none: away) and where it is, as last reported.
  const std::vector<QString>& inside() const { return inside_; }
  QPointF pointer() const { return pointer_; }
  const std::vector<Output>& outputs() const { return outputs_; }

  // Called by the script only.
 public slots:
  Q_SCRIPTABLE void Pointer(const QString& json);
  Q_SCRIPTABLE void Outputs(const QString& json);
  Q_SCRIPTABLE QString Watch(const QString& serial);

 signals:
  void ready();
  void failed(const QString& why);
  void pointerChanged();
  void outputsChanged();

 private:
  bool fromKWin();
  void changed();
  void answerWatch();
  QString state() const;
  bool scripting(const char* method, const QVariantList& args, QVariant* answer = nullptr);

  QDBusConnection bus_;
  QString kwinOwner_;
  QString error_;
  bool registered_ = false;
  bool loaded_ = false;
  bool ready_ = false;
  std::uint64_t serial_ = 1;
  std::map<QString, QRect> areas_;
  std::uint32_t activate_ = 0;
  std::optional<QDBusMessage> pendingWatch_;
  QTimer watchTimer_, startTimer_;
  std::vector<QString> inside_;
  QPointF pointer_;
  std::vector<Output> outputs_;
};

}  // namespace orvane::platform
