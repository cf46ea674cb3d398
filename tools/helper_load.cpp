// Load, fault and speed probes against a running `tamsel helper`, for bench/helper_bench.sh.
// Loopback only. The token is read from its file, never taken as an argument.
//
//   helper_load load ADDRESS TOKEN_FILE PROJECT [CLIENTS] [REQUESTS]
//       CLIENTS keep-alive clients send REQUESTS requests each (a mix of /health, /status and
//       /history?summary=true) while one more client saves checkpoints in a loop; prints
//       requests per second, the 50th and 99th percentile latency, failures and saves.
//   helper_load idle ADDRESS TOKEN_FILE [CONNECTIONS]
//       holds CONNECTIONS idle connections open and times a new client's /health.
//   helper_load silent ADDRESS TOKEN_FILE [CONNECTIONS] [SECONDS] [PROBES] [LATE_MS]
//       holds CONNECTIONS connections that never send a byte, opening again at once any the
//       helper closes, and times a fresh /health PROBES times (5 by default) over SECONDS, each
//       sent LATE_MS after connecting (0 by default); fails when one is not answered in 1 s.
//   helper_load one-byte ADDRESS TOKEN_FILE [CONNECTIONS] [SECONDS] [PROBES] [LATE_MS]
//       the same beside CONNECTIONS connections that each send one byte of a request.
//   helper_load pipeline ADDRESS TOKEN_FILE [CONNECTIONS] [SECONDS]
//       the same beside CONNECTIONS connections that pipeline GET /health and never read.
//   helper_load pipeline ADDRESS TOKEN_FILE CONNECTIONS SECONDS PATH
//       the same with GET PATH, without the token: a path other than /health is refused.
//   helper_load junk ADDRESS [CONNECTIONS] [SECONDS]
//       CONNECTIONS connections that each send a request the server refuses and then stream junk
//       for as long as it reads, opening again at once when closed; prints the bytes sent.
//   helper_load slow-header ADDRESS
//       sends a request header one byte every 100 ms and prints when the helper cut it off.
//   helper_load status ADDRESS TOKEN_FILE PROJECT [TIMES]
//       times GET /status TIMES times on one connection; prints each time in milliseconds.

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/testing/http_client.h"
#include "internal/testing/lobby_flood.h"
#include "internal/testing/pipelining_flood.h"
#include "internal/testing/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::HttpConnection;
using testing_support::httpRequestText;

std::string urlEncode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

struct Target {
  std::string address;
  std::string token;
  std::vector<std::pair<std::string, std::string>> headers(bool json = false) const {
    std::vector<std::pair<std::string, std::string>> h = {{"Host", address}, {"X-Pelmo-Helper-Token", token}};
    if (json) h.emplace_back("Content-Type", "application/json");
    return h;
  }
};

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int load(const Target& target, const std::string& project, int clients, int requests) {
  const std::string root = urlEncode(project);
  const std::string paths[] = {"/health", "/status?projectRoot=" + root, "/history?summary=true&projectRoot=" + root};
  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::atomic<int> saves{0};
  std::atomic<int> failedSaves{0};

  std::thread saver([&] {
    HttpConnection connection(target.address);
    int n = 0;
    while (!done) {
      std::string body = "{\"projectRoot\":\"" + project + "\",\"message\":\"load " + std::to_string(n++) + "\"}";
      auto reply = connection.send(httpRequestText("POST", "/checkpoint", target.headers(true), body))
                       ? connection.read(std::chrono::minutes(5))
                       : std::nullopt;
      if (reply && reply->status == 200) {
        ++saves;
      } else {
        ++failedSaves;
        if (reply) std::fprintf(stderr, "save failed: %d %s\n", reply->status, reply->body.c_str());
        if (!reply) break;
      }
    }
  });

  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto connection = std::make_unique<HttpConnection>(target.address);
      auto& mine = latencies[static_cast<size_t>(c)];
      mine.reserve(static_cast<size_t>(requests));
      for (int i = 0; i < requests; ++i) {
        const std::string& path = paths[static_cast<size_t>((i + c) % 3)];
        auto begin = Clock::now();
        auto reply = connection->send(httpRequestText("GET", path, target.headers()))
                         ? connection->read(std::chrono::minutes(1))
                         : std::nullopt;
        mine.push_back(millis(Clock::now() - begin));
        if (!reply || reply->status != 200) {
          if (failures++ < 5) std::fprintf(stderr, "request failed: %s %d\n", path.c_str(), reply ? reply->status : 0);
          connection = std::make_unique<HttpConnection>(target.address);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  double seconds = millis(Clock::now() - start) / 1000;
  done = true;
  saver.join();

  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  auto percentile = [&](double p) { return all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))]; };
  std::printf("requests %zu in %.2f s: %.0f requests/s; p50 %.2f ms, p99 %.2f ms; failed %d\n", all.size(), seconds,
              all.size() / seconds, percentile(0.50), percentile(0.99), failures.load());
  std::printf("checkpoints saved during the load: %d (failed %d)\n", saves.load(), failedSaves.load());
  return failures == 0 && failedSaves == 0 ? 0 : 1;
}

int idle(const Target& target, int count) {
  std::vector<std::unique_ptr<HttpConnection>> held;
  auto opening = Clock::now();
  for (int i = 0; i < count; ++i) held.push_back(std::make_unique<HttpConnection>(target.address));
  std::printf("%d idle connections opened in %.1f ms\n", count, millis(Clock::now() - opening));
  bool ok = true;
  // At once (the helper may still be taking the held connections in) and once they have settled.
  for (int settle : {0, 1000, 1000}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(settle));
    auto begin = Clock::now();
    auto reply = testing_support::httpExchange(target.address, httpRequestText("GET", "/health", target.headers()));
    bool answered = reply && reply->status == 200;
    ok = ok && answered;
    std::printf("  a new client's /health: %s in %.2f ms\n", answered ? "200" : "FAILED", millis(Clock::now() - begin));
  }
  return ok ? 0 : 1;
}

// Times a fresh /health (with the token, as the plug-in sends it) `probes` times over `seconds`
// while an attack runs, each sent `lateMs` after connecting; false when one is not answered
// within 1 s.
bool probeBeside(const Target& target, int seconds, const char* attack, int probes = 5, int lateMs = 0) {
  int answered = 0;
  double worst = 0;
  for (int i = 0; i < probes; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000 / probes));
    auto begin = Clock::now();
    HttpConnection connection(target.address);
    if (lateMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
    auto reply = connection.send(httpRequestText("GET", "/health", target.headers()))
                     ? connection.read(std::chrono::seconds(30))
                     : std::nullopt;
    const double took = millis(Clock::now() - begin);
    const bool ok = reply && reply->status == 200 && took < 1000 + lateMs;
    answered += ok ? 1 : 0;
    worst = std::max(worst, took);
    std::printf("  beside %s: a fresh /health%s %s in %.2f ms\n", attack,
                lateMs > 0 ? (" sent " + std::to_string(lateMs) + " ms after connecting").c_str() : "",
                reply ? std::to_string(reply->status).c_str() : "FAILED", took);
  }
  std::printf("  beside %s: %d of %d answered within 1 s, the slowest in %.2f ms\n", attack, answered, probes, worst);
  return answered == probes;
}

// Holds `count` connections that each send `opening` (nothing, or a byte) and reopen at once when
// the helper closes them, and probes the helper beside them.
int lobbyFlood(const Target& target, const std::string& opening, int count, int seconds, int probes, int lateMs) {
  testing_support::LobbyFlood flood(target.address, opening, count);
  flood.keepUp();
  const std::string attack = std::to_string(count) + (opening.empty() ? " silent" : " one-byte") + " connections";
  const bool ok = probeBeside(target, seconds, attack.c_str(), probes, lateMs);
  std::printf("  %s opened again after the helper closed them: %d\n", attack.c_str(), flood.closedByServer());
  return ok ? 0 : 1;
}

int pipeline(const Target& target, int count, int seconds, const std::string& path) {
  testing_support::PipeliningFlood flood(target.address, httpRequestText("GET", path, {{"Host", target.address}}),
                                         count);
  flood.keepUp();
  const bool ok = probeBeside(target, seconds, (std::to_string(count) + " pipelining connections").c_str());
  std::printf("  pipelining connections the helper closed: %d\n", flood.closedByServer());
  return ok ? 0 : 1;
}

int junk(const Target& target, int count, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::atomic<long long> sent{0};
  std::atomic<int> reopened{0};
  std::vector<std::thread> streams;
  for (int i = 0; i < count; ++i) {
    streams.emplace_back([&] {
      const std::string piece(64 * 1024, 'j');
      while (Clock::now() < end) {
        HttpConnection connection(target.address);
        if (!connection.send(httpRequestText("GET", "/refused-by-every-server", {{"Host", "junk"}}))) continue;
        // Each send waits at most 100 ms for room, so the stream notices the end of the run.
        timeval wait{0, 100 * 1000};
        ::setsockopt(connection.fd(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        while (Clock::now() < end) {
          const ssize_t n = ::send(connection.fd(), piece.data(), piece.size(), MSG_NOSIGNAL);
          if (n > 0) sent += n;
          if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
        }
        ++reopened;
      }
    });
  }
  for (auto& stream : streams) stream.join();
  std::printf("  %d junk streams sent %.1f MiB in %d s on %d connections\n", count, sent.load() / 1048576.0, seconds,
              reopened.load());
  return 0;
}

int slowHeader(const Target& target) {
  HttpConnection connection(target.address);
  std::string request = httpRequestText("GET", "/health", {{"Host", target.address}, {"X-Padding", std::string(400, 'x')}});
  auto begin = Clock::now();
  for (char c : request) {
    if (!connection.send(std::string(1, c)) || connection.closedWithin(std::chrono::milliseconds(100))) {
      std::printf("byte-by-byte header cut off after %.1f s\n", millis(Clock::now() - begin) / 1000);
      return 0;
    }
  }
  std::printf("byte-by-byte header was NOT cut off (%.1f s)\n", millis(Clock::now() - begin) / 1000);
  return 1;
}

int status(const Target& target, const std::string& project, int times) {
  HttpConnection connection(target.address);
  for (int i = 0; i < times; ++i) {
    auto begin = Clock::now();
    connection.send(httpRequestText("GET", "/status?projectRoot=" + urlEncode(project), target.headers()));
    auto reply = connection.read(std::chrono::minutes(10));
    if (!reply || reply->status != 200) {
      std::fprintf(stderr, "status failed\n");
      return 1;
    }
    std::printf("%.1f\n", millis(Clock::now() - begin));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: helper_load load|idle|silent|one-byte|pipeline|junk|slow-header|status ADDRESS [TOKEN_FILE] ...\n");
    return 2;
  }
  const bool tokenFile = args[0] != "slow-header" && args[0] != "junk";
  Target target{args[1], tokenFile && args.size() > 2 ? testing_support::readFile(args[2]) : std::string()};
  auto number = [&](size_t i, int fallback) { return args.size() > i ? std::atoi(args[i].c_str()) : fallback; };
  if (args[0] == "load" && args.size() >= 4) return load(target, args[3], number(4, 16), number(5, 2000));
  if (args[0] == "idle") return idle(target, number(3, 500));
  if (args[0] == "silent") return lobbyFlood(target, "", number(3, 400), number(4, 30), number(5, 5), number(6, 0));
  if (args[0] == "one-byte") return lobbyFlood(target, "G", number(3, 520), number(4, 30), number(5, 20), number(6, 0));
  if (args[0] == "pipeline") return pipeline(target, number(3, 200), number(4, 30), args.size() > 5 ? args[5] : "/health");
  if (args[0] == "slow-header") return slowHeader(target);
  if (args[0] == "junk") return junk(target, number(2, 1), number(3, 20));
  if (args[0] == "status" && args.size() >= 4) return status(target, args[3], number(4, 5));
  std::fprintf(stderr, "helper_load: unknown mode or missing arguments\n");
  return 2;
}
