// The local bridge as the connector meets it: a client on loopback that opens one connection
// per request. GET /api/v1/today on a day of 40 events, and a block booked and deleted again on
// a calendar folder. The bridge, its day model and the folder store run on their own thread
// with an event loop, as on the program's main thread.
//
// GetTodayOf/N asks for a day of N items (overlapping meetings from 08:00) in a calendar of
// 10,000 events: how the answer grows with the day. The last size is what 200,000 events of
// the large-calendars generator put on one day, the one after it the mixed kind's. Its counter
// mainThreadMs is the CPU time the bridge's thread (the program's main thread) spends on each
// answer: what a GET holds up clicks and painting for.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Orvane/bridge/Bridge.h"
#include "Orvane/calendar/CalendarStore.h"
#include "Orvane/day/DayModel.h"
#include "Platform/calendar/EventStore.h"
#include "Platform/system/AtomicFile.h"
#include "Platform/system/Clock.h"
#include "TestSupport/Files.h"

namespace {
namespace fs = std::filesystem;
using namespace orvane;

fs::path gRoot;
quint16 gPort = 0;
// Bridges on larger days, by the number of today's items.
std::map<int, quint16> gSizedPorts;
// The CPU clocks of those bridges' threads, by the same numbers.
std::map<int, clockid_t> gSizedThreads;
quint16 gEchoPort = 0;
std::string gSecret;
const char* const kZone = "UTC";

std::string stamp(Date d) {
  time_t t = time_t(d.seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

void writeMeeting(const fs::path& folder, int i, Date start, Date end) {
  std::string s = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\nBEGIN:VEVENT\r\n";
  s += "UID:m" + std::to_string(i) + "@bench.example\r\nDTSTAMP:20240101T000000Z\r\n";
  s += "DTSTART:" + stamp(start) + "\r\nDTEND:" + stamp(end) + "\r\n";
  s += "SUMMARY:Meeting number " + std::to_string(i) + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  // Plain writes: the folder is not watched yet, and an atomic write looks through the folder.
  std::ofstream(folder / ("m" + std::to_string(i) + ".ics")) << s;
}

// 40 meetings of 15 minutes from 06:00 to 16:00 today.
void generate(const fs::path& root) {
  Calendar cal(kZone);
  Date day = cal.startOfDay(platform::currentDate());
  fs::create_directories(root / "calendars" / "work");
  orvane::test::writeFile(root / "calendars" / "work" / "displayname", "Work");
  for (int i = 0; i < 40; ++i)
    writeMeeting(root / "calendars" / "work", i, day + 6 * 3600 + i * 900, day + 6 * 3600 + i * 900 + 900);
  orvane::test::writeFile(root / "access", "granted\n");
}

// `items` meetings of 30 to 75 minutes today from 08:00, 45 minutes apart over 16 slots (so
// they overlap), among 10,000 events spread over the year around today.
void generateSized(const fs::path& root, int items) {
  constexpr int kEvents = 10000;
  Calendar cal(kZone);
  Date day = cal.startOfDay(platform::currentDate());
  fs::path folder = root / "calendars" / "work";
  fs::create_directories(folder);
  orvane::test::writeFile(folder / "displayname", "Work");
  for (int i = 0; i < std::max(items, kEvents); ++i) {
    Date start = i < items ? day + 8 * 3600 + (i % 16) * 2700
                           : day + ((i * 7919) % 730 - 365) * 86400.0 + 8 * 3600 + (i % 16) * 2700;
    if (i >= items && start.seconds >= day.seconds - 86400 && start.seconds < day.seconds + 2 * 86400)
      start = start + 3 * 86400;
    writeMeeting(folder, i, start, start + 1800 + (i % 4) * 900);
  }
  orvane::test::writeFile(root / "access", "granted\n");
}

class Server : public QThread {
 public:
  explicit Server(fs::path root) : root_(std::move(root)) {}
  std::promise<quint16> started;
  std::promise<quint16> echoStarted;
  std::promise<clockid_t> cpuClock;

 protected:
  fs::path root_;
  void run() override {
    clockid_t cpu{};
    pthread_getcpuclockid(pthread_self(), &cpu);
    cpuClock.set_value(cpu);
    platform::UserDefaults defaults("com.vantor", root_ / "config");
    CalendarStore store(defaults,
                        std::make_unique<platform::EventStore>(platform::currentDate, root_ / "calendars",
                                                               root_ / "access", kZone),
                        platform::currentDate, Calendar(kZone));
    DayModel model(store, platform::currentDate(), WorkHours(540, 1080), Preferences(ClockStyle::twentyFour),
                   Calendar(kZone), defaults);
    BridgeSettings settings;
    settings.port = 0;
    settings.secretFolder = gRoot / "config";  // one secret for every bridge of the run
    Bridge bridge(model, platform::currentDate, settings);
    started.set_value(bridge.start() ? bridge.port() : 0);
    // The same connection handling with a handler that does nothing: what the transport costs.
    BridgeListener echo([](const HTTPRequest&) { return BridgeWire::response({200, {{"ok", "1"}}}); });
    echoStarted.set_value(echo.listen(0) ? echo.port() : 0);
    exec();
  }
};

// One request on its own connection; the whole response.
std::string call(const std::string& method, const std::string& path, const std::string& body = {},
                 quint16 port = gPort) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nx-vantor-connector: " + gSecret + "\r\nContent-Type: application/json\r\n" +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Received straight into one buffer kept across calls, so the client's own copying and page
  // faults do not count as the bridge's time.
  static thread_local std::string buffer;
  std::size_t size = 0;
  for (ssize_t n = 1; n > 0; size += std::size_t(n)) {
    if (buffer.size() < size + 65536) buffer.resize(std::max(2 * buffer.size(), size + 65536));
    n = ::recv(fd, buffer.data() + size, buffer.size() - size, 0);
    if (n < 0) n = 0;
  }
  std::string response(buffer, 0, size);
  ::close(fd);
  return response;
}

bool ok(const std::string& response) {
  return response.rfind("HTTP/1.1 200 ", 0) == 0;
}

double cpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Today's day over and over from the bridge on `port`; the reply's size as a counter, and with
// `thread` the bridge thread's CPU time per answer.
void getTodayFrom(benchmark::State& state, quint16 port, std::optional<clockid_t> thread = std::nullopt) {
  std::size_t bytes = 0;
  double cpuBefore = thread ? cpuSeconds(*thread) : 0;
  for (auto _ : state) {
    std::string r = call("GET", "/api/v1/today", {}, port);
    if (!ok(r)) {
      state.SkipWithError("GET /api/v1/today failed");
      break;
    }
    bytes = r.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["responseBytes"] = double(bytes);
  if (thread && state.iterations() > 0)
    state.counters["mainThreadMs"] = (cpuSeconds(*thread) - cpuBefore) * 1000 / double(state.iterations());
}

void GetToday(benchmark::State& state) {
  getTodayFrom(state, gPort);
}
BENCHMARK(GetToday)->Unit(benchmark::kMicrosecond)->UseRealTime();

void GetTodayOf(benchmark::State& state) {
  const quint16 port = gSizedPorts.at(int(state.range(0)));
  // The first answers may still wait for the calendar to be read.
  for (int i = 0; i < 3; ++i) call("GET", "/api/v1/today", {}, port);
  getTodayFrom(state, port, gSizedThreads.at(int(state.range(0))));
}
BENCHMARK(GetTodayOf)->Arg(94)->Arg(427)->Arg(1695)->Arg(8008)->Unit(benchmark::kMicrosecond)->UseRealTime();

void TransportOnly(benchmark::State& state) {
  for (auto _ : state) {
    if (!ok(call("GET", "/", {}, gEchoPort))) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(TransportOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

void PostAndDeleteBlock(benchmark::State& state) {
  for (auto _ : state) {
    std::string r =
        call("POST", "/api/v1/blocks", R"({"title":"Bench block","start":"20:00","end":"20:30"})");
    std::size_t body = r.find("\r\n\r\n");
    nlohmann::json reply = body == std::string::npos
                               ? nlohmann::json()
                               : nlohmann::json::parse(r.substr(body + 4), nullptr, false);
    if (!ok(r) || !reply.contains("block")) {
      state.SkipWithError("POST /api/v1/blocks failed");
      break;
    }
    if (!ok(call("DELETE", "/api/v1/blocks/" + reply["block"]["id"].get<std::string>()))) {
      state.SkipWithError("DELETE /api/v1/blocks failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PostAndDeleteBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  char pattern[] = "/tmp/vantor-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  gRoot = pattern;
  generate(gRoot);
  Server server(gRoot);
  server.start();
  gPort = server.started.get_future().get();
  gEchoPort = server.echoStarted.get_future().get();
  if (gPort == 0 || gEchoPort == 0) return 1;
  std::vector<std::unique_ptr<Server>> sized;
  for (int items : {94, 427, 1695, 8008}) {
    fs::path root = gRoot / ("day" + std::to_string(items));
    generateSized(root, items);
    sized.push_back(std::make_unique<Server>(root));
    sized.back()->start();
    gSizedPorts[items] = sized.back()->started.get_future().get();
    gSizedThreads[items] = sized.back()->cpuClock.get_future().get();
    sized.back()->echoStarted.get_future().get();
  }
  gSecret = orvane::test::readFile(gRoot / "config" / BridgeSecret::fileName);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (auto& s : sized) {
    s->quit();
    s->wait();
  }
  server.quit();
  server.wait();
  fs::remove_all(gRoot);
  return 0;
}
