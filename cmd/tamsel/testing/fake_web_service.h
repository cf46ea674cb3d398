// Test-only: a loopback stand-in for the product's web service, served by the helper's own HTTP
// server on 127.0.0.1:0. Each path gets a scripted reply; every request is recorded.
//
// By default it is reached over https, like the real service: a TLS front with a certificate of
// the test process's own CA relays to the plain server, and while the fake lives the outbound
// client trusts that CA for loopback hosts. kPlainHttp serves plain http for the tests of what
// the client does with it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tamsel/helper/http/http_server.h"
#include "cmd/tamsel/helper/http/listener.h"
#include "cmd/tamsel/web/http_client.h"
#include "internal/testing/test_certificates.h"
#include "internal/testing/tls_relay.h"

namespace tamsel {

class FakeWebService {
 public:
  struct Recorded {
    std::string method;
    std::string target;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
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

  enum class Transport { kHttps, kPlainHttp };

  // certificates: the server's certificate and key under https; the process's own by default
  // (another set, from a CA the client does not trust, tests verification).
  explicit FakeWebService(Transport transport = Transport::kHttps,
                          const testing_support::TestCertificates* certificates = nullptr) {
    auto listener = HelperListener::listen("127.0.0.1:0");
    if (!listener.ok()) throw std::runtime_error(listener.error().message());
    address_ = (*listener)->address();
    server_ = std::make_unique<HelperServer>(std::move(*listener), [this](HelperRequest& request, HelperReply& reply) {
      Script script;
      {
        std::lock_guard<std::mutex> lock(mu_);
        recorded_.push_back({request.method, request.target, request.path, request.headers, request.body});
        auto it = scripts_.find(request.path);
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
    if (transport == Transport::kHttps) {
      trust_.emplace(testing_support::processTestCAFile());
      relay_ = std::make_unique<testing_support::TlsRelay>(
          address_, certificates ? *certificates : testing_support::processTestCertificates());
    }
  }
  ~FakeWebService() {
    relay_.reset();
    server_->shutdown(std::chrono::milliseconds(2000));
    thread_.join();
  }

  void on(const std::string& path, Script script) {
    std::lock_guard<std::mutex> lock(mu_);
    scripts_[path] = std::move(script);
  }
  // A fixed reply: status, content type and body.
  void reply(const std::string& path, int status, std::string body, std::string contentType = "application/json") {
    on(path, [=](const HelperRequest&, HelperReply& r) {
      r.setHeader("Content-Type", contentType);
      r.writeStatus(status);
      r.write(body);
    });
  }

  // The address clients connect to: the TLS front's under https.
  std::string address() const { return relay_ ? relay_->address() : address_; }
  std::string origin() const { return (relay_ ? "https://" : "http://") + address(); }
  std::string url(const std::string& target) const { return origin() + target; }
  std::vector<Recorded> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return recorded_;
  }
  int count(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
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
  std::optional<ScopedTrustLoopbackCAForTests> trust_;
  std::unique_ptr<testing_support::TlsRelay> relay_;
};

}  // namespace tamsel
