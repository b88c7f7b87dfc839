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
  bool start();
  // True once the bridge has answered a request: by then every launch step has run.
  bool waitUntilServing(int ms = 20000);
  void stop();

  quint16 port() const { return port_; }
  QProcess& process() { return process_; }

 private:
  QProcessEnvironment env_;
  QProcess process_;
  quint16 port_ = 0;
};

}  // namespace orvane::test
