// Load, fault and speed probes against a running `tamsel helper`, for bench/helper_bench.sh.
// Loopback only. The token is read from its file, never taken as an argument.
//
//   helper_load load ADDRESS TOKEN_FILE PROJECT [CLIENTS] [REQUESTS]
//       CLIENTS keep-alive clients send REQUESTS requests each (a mix of /health, /status and
//       /history?summary=true) while one more client saves checkpoints in a loop; prints
//       requests per second, the 50th and 99th percentile latency, failures and saves.
//   helper_load idle ADDRESS TOKEN_FILE [CONNECTIONS]
//       holds CONNECTIONS idle connections open and times a new client's /health.
//   helper_load silent ADDRESS TOKEN_FILE [CONNECTIONS] [SECONDS]
//       holds CONNECTIONS connections that never send a byte, opening again any the helper
//       closes, and times a fresh /health five times over SECONDS; fails when one takes 1 s.
//   helper_load pipeline ADDRESS TOKEN_FILE [CONNECTIONS] [SECONDS]
//       the same beside CONNECTIONS connections that pipeline GET /health and never read.
//   helper_load slow-header ADDRESS
//       sends a request header one byte every 100 ms and prints when the helper cut it off.
//   helper_load status ADDRESS TOKEN_FILE PROJECT [TIMES]
//       times GET /status TIMES times on one connection; prints each time in milliseconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/testing/http_client.h"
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

// Times a fresh /health (with the token, as the plug-in sends it) five times over `seconds`
// while an attack runs; false when one is not answered within 1 s.
bool probeBeside(const Target& target, int seconds, const char* attack) {
  bool ok = true;
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000 / 5));
    auto begin = Clock::now();
    auto reply = testing_support::httpExchange(target.address, httpRequestText("GET", "/health", target.headers()),
                                               std::chrono::seconds(30));
    const double took = millis(Clock::now() - begin);
    const bool answered = reply && reply->status == 200;
    ok = ok && answered && took < 1000;
    std::printf("  beside %s: a fresh /health %s in %.2f ms\n", attack, answered ? "200" : "FAILED", took);
  }
  return ok;
}

int silent(const Target& target, int count, int seconds) {
  const size_t colon = target.address.rfind(':');
  sockaddr_in in4{};
  in4.sin_family = AF_INET;
  in4.sin_port = htons(static_cast<uint16_t>(std::atoi(target.address.c_str() + colon + 1)));
  inet_pton(AF_INET, target.address.substr(0, colon).c_str(), &in4.sin_addr);
  auto open = [&] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&in4), sizeof in4) != 0) {
      ::close(fd);
      fd = -1;
    }
    return fd;
  };
  std::vector<int> held(static_cast<size_t>(count), -1);
  for (int& fd : held) fd = open();
  std::atomic<bool> done{false};
  std::atomic<int> reopened{0};
  std::thread keeper([&] {
    char discard[4096];
    while (!done) {
      for (int& fd : held) {
        pollfd p{fd, POLLIN, 0};
        if (fd >= 0 && ::poll(&p, 1, 0) <= 0) continue;
        if (fd >= 0 && ::recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0) continue;
        if (fd >= 0) ::close(fd);
        fd = open();
        ++reopened;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const bool ok = probeBeside(target, seconds, (std::to_string(count) + " silent connections").c_str());
  done = true;
  keeper.join();
  for (int fd : held) {
    if (fd >= 0) ::close(fd);
  }
  std::printf("  silent connections opened again after the helper closed them: %d\n", reopened.load());
  return ok ? 0 : 1;
}

int pipeline(const Target& target, int count, int seconds) {
  testing_support::PipeliningFlood flood(target.address, httpRequestText("GET", "/health", {{"Host", target.address}}),
                                         count);
  flood.keepUp();
  const bool ok = probeBeside(target, seconds, (std::to_string(count) + " pipelining connections").c_str());
  std::printf("  pipelining connections the helper closed: %d\n", flood.closedByServer());
  return ok ? 0 : 1;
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
    std::fprintf(stderr, "usage: helper_load load|idle|silent|pipeline|slow-header|status ADDRESS [TOKEN_FILE] ...\n");
    return 2;
  }
  Target target{args[1], args.size() > 2 ? testing_support::readFile(args[2]) : std::string()};
  auto number = [&](size_t i, int fallback) { return args.size() > i ? std::atoi(args[i].c_str()) : fallback; };
  if (args[0] == "load" && args.size() >= 4) return load(target, args[3], number(4, 16), number(5, 2000));
  if (args[0] == "idle") return idle(target, number(3, 500));
  if (args[0] == "silent") return silent(target, number(3, 400), number(4, 30));
  if (args[0] == "pipeline") return pipeline(target, number(3, 200), number(4, 30));
  if (args[0] == "slow-header") return slowHeader(target);
  if (args[0] == "status" && args.size() >= 4) return status(target, args[3], number(4, 5));
  std::fprintf(stderr, "helper_load: unknown mode or missing arguments\n");
  return 2;
}
