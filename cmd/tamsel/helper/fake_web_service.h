// Test-only: a loopback stand-in for the product's web service, served by the helper's own HTTP
// server on 127.0.0.1:0. Each path gets a scripted reply; every request is recorded.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tamsel/helper/http_server.h"
#include "cmd/tamsel/helper/listener.h"

namespace tamsel {

// The server runs on its own thread while the test scripts replies and reads the record from
// another; mu_ guards scripts_ and recorded_, which both sides use.
class FakeWebService {
 public:
  struct Recorded {
    std::string method;
    std::string target;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Names match without regard to ASCII case and the first match wins. An absent header gives an
    // empty string, as an empty one does; hasHeader tells them apart.
    std::string header(std::string_view name) const {
      for (const auto& [key, value] : headers) {
        if (equalFoldASCII(key, name)) return value;
      }
      return {};
    }
    bool hasHeader(std::string_view name) const {
      for (const auto& [key, value] : headers) {
        if (equalFoldASCII(key, name)) return true;
      }
      return false;
    }
  };
  using Script = std::function<void(const HelperRequest& request, HelperReply& reply)>;

  FakeWebService() {
    // Port 0 lets the system pick a free port, so the real address is read back before the
    // listener is moved into the server.
    auto listener = HelperListener::listen("127.0.0.1:0");
    if (!listener.ok()) throw std::runtime_error(listener.error().message());
    address_ = (*listener)->address();
    server_ = std::make_unique<HelperServer>(std::move(*listener), [this](HelperRequest& request, HelperReply& reply) {
      Script script;
      {
        std::lock_guard<std::mutex> lock(mu_);
        recorded_.push_back({request.method, request.target, request.path, request.headers, request.body});
        auto it = scripts_.find(request.path);
        // The script is copied under the lock and run after it is released, so a script may itself
        // call on() or count() without deadlock.
        if (it != scripts_.end()) script = it->second;
      }
      if (!script) {
        reply.writeStatus(404);
        reply.write("404 page not found\n");
        return;
      }
      script(request, reply);
    });
    thread_ = std::thread([this] { server_->serve(); });
  }
  ~FakeWebService() {
    // Shutdown comes before the join because thread_ is inside serve(), and the handler uses this
    // object's members until it ends.
    server_->shutdown(std::chrono::milliseconds(2000));
    thread_.join();
  }

  void on(const std::string& path, Script script) {
    std::lock_guard<std::mutex> lock(mu_);
    // A second script for the same path replaces the first.
    scripts_[path] = std::move(script);
  }
  // A fixed reply: status, content type and body.
  void reply(const std::string& path, int status, std::string body, std::string contentType = "application/json") {
    // Captures by value, since the arguments are gone by the time a request arrives.
    on(path, [=](const HelperRequest&, HelperReply& r) {
      r.setHeader("Content-Type", contentType);
      r.writeStatus(status);
      r.write(body);
    });
  }

  std::string origin() const { return "http://" + address_; }
  std::string url(const std::string& target) const { return origin() + target; }
  std::vector<Recorded> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    // Returns a copy, so the caller can walk it while new requests are recorded.
    return recorded_;
  }
  int count(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    // Each match adds 1: after /a, /b, /a, count("/a") is 2. Requests answered with 404 count too.
    for (const auto& r : recorded_) n += r.path == path;
    return n;
  }

 private:
  std::string address_;
  std::mutex mu_;
  std::map<std::string, Script> scripts_;
  std::vector<Recorded> recorded_;
  std::unique_ptr<HelperServer> server_;
  std::thread thread_;
};

}  // namespace tamsel
