// Test fixture: a real helper run on 127.0.0.1:0 inside the test process, with HOME, XDG_* and
// PELMO_* pointed at a temporary folder and every duration shortened. Requests go through the
// raw-socket client, so the whole chain (server, gate, lifecycle, router) is exercised.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "cmd/tamsel/helper/helper_run.h"
#include "cmd/tamsel/helper/http/one_shot.h"
#include "internal/base/json_reader.h"
#include "internal/testing/http_client.h"
#include "internal/testing/temp_dir.h"

namespace tamsel {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Quick enough for tests, long enough that nothing ends by accident while a test runs.
inline HelperTimings fastHelperTimings() {
  HelperTimings t;
  t.idleCheckInterval = milliseconds(20);
  t.idleThreshold = std::chrono::hours(1);
  t.shutdownExitDelay = milliseconds(10);
  t.drainTimeout = milliseconds(5000);
  t.readHeaderTimeout = milliseconds(2000);
  t.keepAliveIdleTimeout = milliseconds(5000);
  return t;
}

// The reply's body as JSON; a body that is not JSON fails the test and gives a null value.
inline base::json::Value json(const testing_support::HttpReply& reply) {
  auto parsed = base::json::parse(reply.body);
  EXPECT_TRUE(parsed.ok()) << reply.body;
  return parsed.ok() ? *parsed : base::json::Value();
}

class HelperFixture : public ::testing::Test {
 protected:
  HelperFixture() {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
      std::filesystem::create_directories(dir_ / name);
      setenv(name, (dir_ / name).c_str(), 1);
    }
    setenv("PELMO_HELPER_LOG", (dir_ / "logs" / "helper.log").c_str(), 1);
    unsetenv("PELMO_HELPER_TOKEN_FILE");
    setenv("PELMO_OBJECT_CACHE_DIR", (dir_ / "cache").c_str(), 1);
    setenv("PELMO_OBJECT_LIBRARY_DIR", (dir_ / "library").c_str(), 1);
  }
  ~HelperFixture() override { stop(); }

  void start(HelperTimings timings = fastHelperTimings(), std::string address = "127.0.0.1:0") {
    HelperRunOptions options;
    options.address = std::move(address);
    if (!tokenByAddress_) options.tokenPath = tokenPath().string();
    options.timings = timings;
    options.handleSignals = handleSignals_;
    options.logOwnsStderr = false;
    options.exitProcessAfterCutOff = false;
    listening_ = std::make_unique<OneShot>();
    ended_ = std::make_unique<OneShot>();
    address_.clear();
    options.onListening = [this](const std::string& actual) {
      address_ = actual;
      listening_->fire();
    };
    run_ = std::make_unique<HelperRun>(std::move(options));
    thread_ = std::thread([this] {
      result_ = run_->run();
      ended_->fire();
      listening_->fire();
    });
    listening_->wait();
    ASSERT_FALSE(address_.empty()) << result_.message();
    token_ = testing_support::readFile(tokenByAddress_ ? addressTokenPath() : tokenPath());
  }

  // Ends the run through its drain and waits for run() to return.
  void stop() {
    if (!run_) return;
    run_->exit();
    thread_.join();
    run_.reset();
  }

  std::filesystem::path tokenPath() const { return dir_ / "XDG_CONFIG_HOME" / "Pelmo" / "helper-token"; }
  // Where a helper not on the plug-in's address writes its token by itself.
  std::filesystem::path addressTokenPath() const {
    return dir_ / "XDG_CONFIG_HOME" / "Pelmo" / ("helper-token-127.0.0.1-" + port());
  }
  std::filesystem::path logPath() const { return dir_ / "logs" / "helper.log"; }
  std::string port() const { return address_.substr(address_.rfind(':') + 1); }

  // Host, token and (for POST) the JSON content type, with any header replaced or added.
  Headers headers(const Headers& extra = {}, bool post = false) const {
    Headers out = {{"Host", "127.0.0.1:" + port()}, {"X-Pelmo-Helper-Token", token_}};
    if (post) out.emplace_back("Content-Type", "application/json");
    for (const auto& [name, value] : extra) {
      bool replaced = false;
      for (auto& header : out) {
        if (header.first == name) {
          header.second = value;
          replaced = true;
        }
      }
      if (!replaced) out.emplace_back(name, value);
    }
    // A header given with the value "-" is left out.
    std::erase_if(out, [](const auto& header) { return header.second == "-"; });
    return out;
  }

  testing_support::HttpReply get(const std::string& target, const Headers& extra = {}) {
    return exchange(testing_support::httpRequestText("GET", target, headers(extra)));
  }
  testing_support::HttpReply post(const std::string& target, const std::string& body, const Headers& extra = {}) {
    return exchange(testing_support::httpRequestText("POST", target, headers(extra, true), body));
  }
  testing_support::HttpReply exchange(const std::string& request) {
    auto reply = testing_support::httpExchange(address_, request);
    EXPECT_TRUE(reply.has_value()) << "no reply to " << request.substr(0, request.find('\r'));
    return reply.value_or(testing_support::HttpReply{});
  }

  testing_support::TempDir dir_;
  std::unique_ptr<HelperRun> run_;
  bool handleSignals_ = false;  // SIGTERM and SIGINT end the run (the handler stays installed)
  std::thread thread_;
  std::unique_ptr<OneShot> listening_;
  std::unique_ptr<OneShot> ended_;
  base::Error result_;
  std::string address_;
  std::string token_;
  bool tokenByAddress_ = false;  // start() leaves the token file to the run
};

}  // namespace tamsel
