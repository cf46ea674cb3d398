// Test-only: the cloud routes called in process against the fake cloud service over https on
// loopback, with a connected account held in memory and the per-user folders in a temporary one.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cmd/tamsel/account/account_status.h"
#include "cmd/tamsel/account/credential_store.h"
#include "cmd/tamsel/account/memory_credentials.h"
#include "cmd/tamsel/helper/http/exchange.h"
#include "internal/base/json_reader.h"
#include "internal/store/checkpoint.h"
#include "internal/store/init.h"
#include "internal/testing/temp_dir.h"
#include "tools/fake_cloud_service/fake_cloud_service.h"

namespace tamsel {

// A route's answer when called in process: its status, its body and that body read as JSON.
struct RouteAnswer {
  int status = 0;
  base::json::Value body;
  std::string text;
};
inline RouteAnswer callRoute(HelperRouteFunc handler, const std::string& method, const std::string& body,
                             std::vector<std::pair<std::string, std::string>> query = {}) {
  HelperRequest request;
  request.method = method;
  request.body = body;
  request.query = std::move(query);
  HelperReply reply;
  handler(request, reply);
  RouteAnswer a;
  a.status = reply.status();
  a.text = reply.body();
  if (auto parsed = base::json::parse(reply.body()); parsed.ok()) a.body = *parsed;
  return a;
}

class CloudRouteTest : public ::testing::Test {
 protected:
  // Without startService the test calls useService itself (one with object storage, say).
  explicit CloudRouteTest(bool startService = true) {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
      setenv(name, (dir_ / "home").c_str(), 1);
    }
    setenv("PELMO_OBJECT_CACHE_DIR", (dir_ / "cache").c_str(), 1);
    setenv("PELMO_OBJECT_LIBRARY_DIR", (dir_ / "library").c_str(), 1);
    if (startService) useService(FakeCloudService::Options{});
  }
  ~CloudRouteTest() override {
    unsetenv("PELMO_APP_URL");
    unsetenv("PELMO_OBJECT_CACHE_DIR");
    unsetenv("PELMO_OBJECT_LIBRARY_DIR");
  }

  // Starts the fake service and signs in to it.
  void useService(const FakeCloudService::Options& options) {
    service_ = std::make_unique<FakeCloudService>(options);
    setenv("PELMO_APP_URL", service_->origin().c_str(), 1);
    signIn();
  }
  void forgetAccount() {
    accountStatusCache::clear();
    std::lock_guard<std::mutex> lock(accountCredentialMu());
    ++accountGeneration();
  }
  void signIn() {
    credentials_.stored = service_->issueCredential();
    forgetAccount();
  }
  void signOut() {
    credentials_.stored.reset();
    forgetAccount();
  }

  using Answer = RouteAnswer;
  static Answer call(HelperRouteFunc handler, const std::string& method, const std::string& body,
                     std::vector<std::pair<std::string, std::string>> query = {}) {
    return callRoute(handler, method, body, std::move(query));
  }
  static std::string text(const base::json::Value& v, const char* key) {
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
  }

  // A project folder with a store; with a checkpoint when withCheckpoint.
  std::string project(const std::string& name, bool withCheckpoint = false) {
    const std::string path = (dir_ / "projects" / name).string();
    std::filesystem::create_directories(path);
    EXPECT_FALSE(store::Init(path));
    if (withCheckpoint) {
      testing_support::writeFile(path + "/a.wav", "audio of " + name);
      base::Result<store::Commit> c = store::SaveCheckpointWithAuthor(path, "first", "", "");
      EXPECT_TRUE(c.ok()) << c.error().message();
    }
    return path;
  }

  static pluginCloudProject cloudProject(const std::string& id, const std::string& slug, const std::string& lineage = "") {
    pluginCloudProject p;
    p.ID = id;
    p.OwnerUsername = "producer";
    p.Slug = slug;
    p.Name = slug;
    p.Visibility = "private";
    p.LineageID = lineage;
    return p;
  }

  testing_support::TempDir dir_;
  std::unique_ptr<FakeCloudService> service_;
  MemoryCredentials credentials_;
  ScopedCredentialStore scoped_{credentials_};
};

}  // namespace tamsel
