// What others write reaches the helper as JSON by three routes: a request body, a record of a
// project's store (a received project's ".tamsel/config.json", read by history and every poll)
// and a reply of the service. All three are read by the one reader, whose work keys chosen to
// collide cannot inflate: 80,000 of them cost at most 12 times 10,000 ordinary keys (8 times the
// text), counted through each route.
#include <gtest/gtest.h>

#include <functional>

#include "cmd/tamsel/account/service_client.h"
#include "cmd/tamsel/cloud/cloud_api.h"
#include "cmd/tamsel/helper/http/reply_helpers.h"
#include "internal/base/json_reader.h"
#include "internal/store/records/config.h"
#include "internal/testing/colliding_keys.h"
#include "internal/testing/temp_dir.h"

namespace tamsel {
namespace {

struct Route {
  const char* name;
  std::function<bool(const std::string& text)> read;  // true when the text was read
};

TEST(PeerJSON, KeysChosenToCollideCostWhatOrdinaryKeysCostOnEveryRoute) {
  testing_support::TempDir dir;
  const std::string project = (dir / "Received Project").string();
  const Route routes[] = {
      {"request body",
       [](const std::string& text) {
         HelperRequest request;
         request.method = "POST";
         request.path = "/snapshot";
         request.body = text;
         HelperReply reply;
         base::json::Value value;
         return readHelperRequestValue(reply, request, value);
       }},
      {"store record",
       [&project](const std::string& text) {
         testing_support::writeFile(project + "/.tamsel/config.json", text);
         return store::loadConfig(project).ok();
       }},
      {"cloud reply",
       [](const std::string& text) {
         base::json::Value value;
         return readServiceReply(kPluginCloudPath, 200, "200 OK", text, &value, cloudReplyListLimits()).error.ok();
       }},
  };
  const std::string ordinary = testing_support::jsonObjectOfKeys(10000, false);
  const std::string chosen = testing_support::jsonObjectOfKeys(80000, true);
  ASSERT_LT(chosen.size(), kHelperBodyLimit);
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    auto workOf = [&route](const std::string& text) {
      const uint64_t before = base::json::memberProbesOnThisThread();
      EXPECT_TRUE(route.read(text));
      return base::json::memberProbesOnThisThread() - before;
    };
    const uint64_t ordinaryWork = workOf(ordinary);
    EXPECT_GE(ordinaryWork, 10000u) << "the route does not read through the one reader";
    EXPECT_LE(workOf(chosen), 12 * ordinaryWork);
  }
}

}  // namespace
}  // namespace tamsel
