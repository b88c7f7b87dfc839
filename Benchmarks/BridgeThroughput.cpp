// Requests per second of the real program's bridge (GET /api/v1/today, 40 events today) beside
// a bare QTcpServer that answers every request with a fixed 2 KB body, measured in the same
// run: one connection per request, "Connection: close", a few clients at once, the two servers
// taking turns so that both see the same machine. Vantor runs under its own Xvfb (or
// offscreen when there is no Xvfb), with its line and tag on screen, as a user runs it.
//
//   BridgeThroughput [--seconds S] [--rounds R] [--clients C]
//
// Prints each round and the medians, and the ratio bridge / reference. Beside the rate, each
// server's CPU time per answer (all its threads, from /proc): on a loaded machine the callers
// may be what limits both rates, while the CPU per answer still tells the servers apart.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneCore/time/Calendar.h"
#include "Platform/system/Clock.h"
#include "TestSupport/WallClock.h"

namespace {
namespace fs = std::filesystem;
using namespace orvane;
using Clock = std::chrono::steady_clock;
using test::utcStamp;

// The reference: what a Qt program that reads a request and answers it costs at least. It runs
// twice: bare, and with its heap set as the program's is (`keepHeap`), for a bare one hands
// freed memory back to the kernel after most requests, and that costs it more than the rest.
int runReference(quint16 port, bool keepHeap) {
  if (keepHeap) mallopt(M_TRIM_THRESHOLD, 1 << 20);
  static const QByteArray body(2048, 'x');
  static const QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  QTcpServer server;
  server.setMaxPendingConnections(64);
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* socket = server.nextPendingConnection()) {
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer] {
        *buffer += socket->readAll();
        if (!buffer->contains("\r\n\r\n")) return;
        socket->write(reply);
        socket->disconnectFromHost();
      });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
  if (!server.listen(QHostAddress::LocalHost, port)) return 1;
  return QCoreApplication::exec();
}

quint16 freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// 40 meetings of 15 minutes from 06:00 today, in UTC.
void writeDay(const fs::path& home) {
  fs::path folder = home / "data/vantor/calendars/work";
  fs::create_directories(folder);
  fs::create_directories(home / "config/vantor");
  std::ofstream(folder / "displayname") << "Work";
  Date day = Calendar("UTC").startOfDay(platform::currentDate());
  for (int i = 0; i < 40; ++i) {
    Date start = day + 6 * 3600 + i * 900;
    std::ofstream(folder / ("m" + std::to_string(i) + ".ics"))
        << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\nBEGIN:VEVENT\r\nUID:m" << i
        << "@bench.example\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:" << utcStamp(start)
        << "\r\nDTEND:" << utcStamp(start + 900) << "\r\nSUMMARY:Meeting number " << i
        << "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  }
  std::ofstream(home / "config/vantor/com.vantor.json") << "{\"onboardingDone\": true}\n";
}

// A private X server; empty when there is none to start.
struct Xvfb {
  QProcess process;
  QString display;

  bool start() {
    for (int n = 97; n < 140; ++n) {
      if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      process.start("Xvfb", {":" + QString::number(n), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
      if (!process.waitForStarted(3000)) return false;
      for (int i = 0; i < 100 && process.state() == QProcess::Running; ++i) {
        if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
          display = ":" + QString::number(n);
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      process.kill();
      process.waitForFinished();
    }
    return false;
  }
  ~Xvfb() {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    process.waitForFinished(3000);
  }
};

// CPU time of every thread of the process so far, in seconds, from the scheduler's nanoseconds.
double cpuSeconds(qint64 pid) {
  double total = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream stat(task.path() / "schedstat");
    double ns = 0;
    if (stat >> ns) total += ns / 1e9;
  }
  return total;
}

// One request on its own connection; true when the whole answer is "200".
bool call(quint16 port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
    char buffer[16384];
    std::size_t total = 0;
    char head[13] = {};
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      if (total < 12) std::memcpy(head + total, buffer, std::min<std::size_t>(12 - total, std::size_t(n)));
      total += std::size_t(n);
    }
    ok = std::strncmp(head, "HTTP/1.1 200", 12) == 0;
  }
  ::close(fd);
  return ok;
}

struct Round {
  double rate = -1;         // answers per second; negative on a failed answer
  double cpuPerAnswer = 0;  // the server's CPU seconds per answer
};

// Answers per second with `clients` callers at once for `seconds`, and the CPU the server
// (process `pid`) spent on each.
Round measure(quint16 port, qint64 pid, const std::string& request, int clients, double seconds) {
  const double cpuBefore = cpuSeconds(pid);
  std::atomic<long> done{0};
  std::atomic<bool> failed{false};
  auto until =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto begin = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&] {
      while (Clock::now() < until && !failed) {
        if (call(port, request))
          ++done;
        else
          failed = true;
      }
    });
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  Round r;
  if (failed || done == 0) return r;
  r.rate = double(done) / elapsed;
  r.cpuPerAnswer = (cpuSeconds(pid) - cpuBefore) / double(done);
  return r;
}

std::string requestFor(quint16 port, const std::string& secret) {
  return "GET /api/v1/today HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nx-vantor-connector: " + secret + "\r\nAccept: application/json\r\n\r\n";
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string loadAverage() {
  std::string line;
  std::getline(std::ifstream("/proc/loadavg"), line);
  return line + "\n";
}

bool waitForAnswer(quint16 port, const std::string& request, int ms) {
  for (auto until = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < until;) {
    if (call(port, request)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  double seconds = 5;
  int rounds = 3, clients = 4;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--reference-server" || flag == "--reference-server-keeping-heap")
      return runReference(quint16(std::atoi(argv[i + 1])), flag != "--reference-server");
    if (flag == "--seconds") seconds = std::atof(argv[i + 1]);
    if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (flag == "--clients") clients = std::atoi(argv[i + 1]);
  }

  char pattern[] = "/tmp/vantor-throughput-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  fs::path home = pattern;
  writeDay(home);

  Xvfb xvfb;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (xvfb.start()) {
    env.insert("DISPLAY", xvfb.display);
    env.insert("QT_QPA_PLATFORM", "xcb");
  } else {
    env.insert("QT_QPA_PLATFORM", "offscreen");
  }
  auto path = [](const fs::path& p) { return QString::fromStdString(p.string()); };
  quint16 vantorPort = freePort(), referencePort = freePort(), keptPort = freePort();
  env.insert("HOME", path(home));
  env.insert("XDG_CONFIG_HOME", path(home / "config"));
  env.insert("XDG_DATA_HOME", path(home / "data"));
  env.insert("XDG_RUNTIME_DIR", path(home));
  env.insert("TZ", "UTC");
  env.insert("VANTOR_BRIDGE_PORT", QString::number(vantorPort));

  QProcess vantor, reference, kept;
  vantor.setProcessEnvironment(env);
  vantor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  vantor.start(VANTOR_BINARY, {});
  reference.setProcessChannelMode(QProcess::ForwardedChannels);
  reference.start(QCoreApplication::applicationFilePath(),
                  {"--reference-server", QString::number(referencePort)});
  kept.setProcessChannelMode(QProcess::ForwardedChannels);
  kept.start(QCoreApplication::applicationFilePath(),
             {"--reference-server-keeping-heap", QString::number(keptPort)});
  int status = 1;
  std::string secret;
  if (vantor.waitForStarted(5000) && reference.waitForStarted(5000) && kept.waitForStarted(5000)) {
    // The program writes its secret before it listens.
    for (int i = 0; i < 200 && secret.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream(home / "config/vantor/bridge-token") >> secret;
    }
  }
  struct Server {
    const char* name;
    quint16 port;
    QProcess* process;
    std::string request;
    std::vector<double> rate, cpu;
  };
  std::vector<Server> servers = {
      {"reference (bare)", referencePort, &reference, requestFor(referencePort, secret)},
      {"reference (heap kept)", keptPort, &kept, requestFor(keptPort, secret)},
      {"bridge", vantorPort, &vantor, requestFor(vantorPort, secret)}};
  bool ready = !secret.empty();
  for (const Server& s : servers) ready = ready && waitForAnswer(s.port, s.request, 20000);
  if (ready) {
    std::printf("%s, %d clients, %d rounds of %.1f s each\n",
                xvfb.display.isEmpty() ? "offscreen" : ("Xvfb " + xvfb.display.toStdString()).c_str(),
                clients, rounds, seconds);
    std::printf("load average %s", loadAverage().c_str());
    const Server& bridge = servers.back();
    auto report = [&](const char* label, auto pick) {
      std::printf("%s", label);
      for (const Server& s : servers)
        std::printf("   %s %7.0f req/s %5.0f us CPU/req", s.name, pick(s.rate), pick(s.cpu));
      std::printf("\n%*s", int(std::strlen(label)), "");
      for (const Server& s : servers)
        if (&s != &bridge)
          std::printf("   bridge / %s: %.2f (CPU %.2f)", s.name, pick(bridge.rate) / pick(s.rate),
                      pick(s.cpu) / pick(bridge.cpu));
      std::printf("\n");
      std::fflush(stdout);
    };
    for (int r = 0; r < rounds; ++r) {
      for (Server& s : servers) {
        Round got = measure(s.port, s.process->processId(), s.request, clients, seconds);
        s.rate.push_back(got.rate);
        s.cpu.push_back(got.cpuPerAnswer * 1e6);
      }
      report(("round " + std::to_string(r + 1) + ":").c_str(),
             [](const std::vector<double>& v) { return v.back(); });
    }
    report("median: ", [](const std::vector<double>& v) { return median(v); });
    std::printf("load average %s", loadAverage().c_str());
    status = *std::min_element(bridge.rate.begin(), bridge.rate.end()) > 0 ? 0 : 1;
  } else {
    std::fprintf(stderr, "the bridge or the reference did not answer\n");
  }
  for (QProcess* p : {&vantor, &reference, &kept}) {
    p->terminate();
    if (!p->waitForFinished(3000)) p->kill();
    p->waitForFinished();
  }
  fs::remove_all(home);
  return status;
}
