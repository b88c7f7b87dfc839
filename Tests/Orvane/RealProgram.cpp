/*
 * Builds the environment for one run of the program: throwaway home and XDG folders, a free
 * loopback port for its bridge, and a session bus address that points to a path with no bus.
 * captureLog, runUnprivileged, setProgram and environment() only change stored state, so they take
 * effect only when start() is called after them. waitUntilServing then polls the bridge, and stop,
 * also run by the destructor, ends the process.
 */
#include "RealProgram.h"

#include <unistd.h>

#include <QTcpServer>
#include <QTcpSocket>

#include "TestSupport/Spin.h"

namespace orvane::test {

RealProgram::RealProgram(const std::filesystem::path& home) : env_(QProcessEnvironment::systemEnvironment()) {
  // Listening on port 0 lets the system pick a free port. The probe closes at once so the program
  // can bind that port. If listen fails, the port stays 0.
  QTcpServer probe;
  if (probe.listen(QHostAddress::LocalHost, 0)) port_ = probe.serverPort();
  probe.close();
  auto path = [](const std::filesystem::path& p) { return QString::fromStdString(p.string()); };
  env_.insert("QT_QPA_PLATFORM", "offscreen");
  env_.insert("HOME", path(home));
  env_.insert("XDG_CONFIG_HOME", path(home / "config"));
  env_.insert("XDG_DATA_HOME", path(home / "data"));
  env_.insert("XDG_RUNTIME_DIR", path(home));
  env_.insert("VANTOR_BRIDGE_PORT", QString::number(port_));
  // No session bus unless a test gives one: the developer's desktop calendars stay out of reach.
  env_.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path(home / "no-session-bus"));
}

RealProgram::~RealProgram() {
  stop();
}

void RealProgram::captureLog(const std::filesystem::path& file) {
  env_.insert("LD_PRELOAD", VANTOR_SYSLOG_CAPTURE);
  env_.insert("VANTOR_TEST_LOG", QString::fromStdString(file.string()));
  // Under AddressSanitizer the preloaded library comes before the sanitizer's runtime.
  QString asan = env_.value("ASAN_OPTIONS");
  // Appends to any options already set, joined with ':', instead of replacing them.
  env_.insert("ASAN_OPTIONS", (asan.isEmpty() ? "" : asan + ":") + "verify_asan_link_order=0");
  channels_ = QProcess::SeparateChannels;
}

void RealProgram::runUnprivileged() {
  // Only switches users when running as root; for anyone else start() launches the program
  // directly.
  unprivileged_ = ::geteuid() == 0;
}

void RealProgram::ownFolder(const std::filesystem::path& folder) {
  if (::geteuid() != 0) return;
  // Stops at the first failed chown or lchown and leaves the rest as they are. lchown changes
  // symbolic links themselves, not their targets.
  if (::chown(folder.c_str(), 65534, 65534) != 0) return;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (::lchown(e.path().c_str(), 65534, 65534) != 0) return;
}

bool RealProgram::start() {
  process_.setProcessEnvironment(env_);
  process_.setProcessChannelMode(channels_);
  if (unprivileged_)
    process_.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", program_});
  else
    process_.start(program_, {});
  return process_.waitForStarted(5000);
}

bool RealProgram::waitUntilServing(int ms) {
  return spinUntil(
             [&] {
               // A program that has exited ends the wait at once, and the state check after
               // spinUntil then makes the result false.
               if (process_.state() != QProcess::Running) return true;
               QTcpSocket socket;
               socket.connectToHost(QHostAddress::LocalHost, port_);
               if (!socket.waitForConnected(200)) return false;
               // Any reply, even a refusal, comes from the running event loop.
               socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
               return socket.waitForReadyRead(1000);
             },
             ms) &&
         process_.state() == QProcess::Running;
}

void RealProgram::stop() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(3000)) process_.kill();
  process_.waitForFinished(1000);
}

}  // namespace orvane::test
