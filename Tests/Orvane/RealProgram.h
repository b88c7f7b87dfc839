#pragma once
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>

namespace orvane::test {

// The real `vantor` program, headless, with its home, settings, data and runtime folders
// under `home` and its bridge on a free loopback port. Ended when this object goes.
class RealProgram {
 public:
  explicit RealProgram(const std::filesystem::path& home);
  ~RealProgram();
  RealProgram(const RealProgram&) = delete;
  RealProgram& operator=(const RealProgram&) = delete;

  // Change before `start()`, e.g. TZ or XDG_RUNTIME_DIR.
  QProcessEnvironment& environment() { return env_; }
  // Before `start()`: what the program writes to the system log goes to `file`, one line per
  // message, and its standard error is kept for `process().readAllStandardError()`.
  void captureLog(const std::filesystem::path& file);
  // Before `start()`: run as the unprivileged user 65534 when the tests run as root (who reads
  // every file), else as the current user. The caller makes the folders theirs (`ownFolder`).
  void runUnprivileged();
  static void ownFolder(const std::filesystem::path& folder);
  // Before `start()`: run this copy of the program instead of the one built beside the tests.
  void setProgram(const std::filesystem::path& program) {
    program_ = QString::fromStdString(program.string());
  }
  bool start();
  // True once the bridge has answered a request: by then every launch step has run.
  bool waitUntilServing(int ms = 20000);
  void stop();

  quint16 port() const { return port_; }
  QProcess& process() { return process_; }

 private:
  QProcessEnvironment env_;
  QProcess process_;
  QString program_ = VANTOR_BINARY;
  quint16 port_ = 0;
  QProcess::ProcessChannelMode channels_ = QProcess::ForwardedErrorChannel;
  bool unprivileged_ = false;
};

}  // namespace orvane::test
