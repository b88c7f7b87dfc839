/*
 * Finds the user's login shell and runs it to learn the PATH it sets up. The shell must be an
 * absolute path to a runnable file. Connector supplies its arguments and reads its output.
 */
#include "Platform/system/LoginShell.h"

#include <pwd.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "OrvaneCore/services/Connector.h"
#include "Platform/system/AtomicFile.h"

namespace orvane::platform {

std::string loginShell() {
  const passwd* pw = getpwuid(getuid());
  // With no password entry or no shell the answer is empty, which loginShellPath refuses because
  // it does not start with '/'.
  return pw && pw->pw_shell ? std::string(pw->pw_shell) : std::string();
}

std::optional<std::string> loginShellPath(const std::string& shell, const std::string& home,
                                          std::chrono::milliseconds timeout) {
  if (!shell.starts_with('/') || !isExecutableFile(shell)) return std::nullopt;
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // HOME and the working folder are both `home`, so the shell runs with that home.
  environment.insert(QStringLiteral("HOME"), QString::fromStdString(home));
  process.setProcessEnvironment(environment);
  process.setWorkingDirectory(QString::fromStdString(home));
  // The shell gets no input, so a startup file that reads input sees end of file instead of
  // waiting; its errors are dropped.
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  QStringList arguments;
  for (const std::string& argument : Connector::loginShellArguments())
    arguments.push_back(QString::fromStdString(argument));
  process.start(QString::fromStdString(shell), arguments);
  // On timeout the shell is killed and given up to a second to end before the call gives up.
  if (!process.waitForFinished(int(timeout.count()))) {
    process.kill();
    process.waitForFinished(1000);
    return std::nullopt;
  }
  // A shell that crashed or was killed yields nothing, even if it wrote some output.
  if (process.exitStatus() != QProcess::NormalExit) return std::nullopt;
  const QByteArray output = process.readAllStandardOutput();
  return Connector::pathFromLoginShell(std::string_view(output.constData(), std::size_t(output.size())));
}

}  // namespace orvane::platform
