// Test-only: a cloud endpoint answered by a function that builds the reply as a JSON value, as
// the service would send it, decoded into the client's reply record.
#pragma once

#include <functional>
#include <string>

#include "cmd/tamsel/cloud/cloud_api.h"
#include "internal/base/json_reader.h"

namespace tamsel {

class FunctionCloudActions final : public CloudActions {
 public:
  using Answer = std::function<base::Error(const store::Context&, const base::json::Value& request, base::json::Value& reply)>;
  explicit FunctionCloudActions(Answer answer) : answer_(std::move(answer)), scope_(*this) {}
  base::Error post(const store::Context& ctx, const std::string& request, pluginCloudResponse* reply) override {
    base::json::Value out = base::json::Value::object();
    out["ok"] = true;
    base::Error err = answer_(ctx, *base::json::parse(request), out);
    if (reply != nullptr) {
      *reply = pluginCloudResponse{};
      if (base::Error decoded = base::json::decode(out, *reply); decoded && !err) return decoded;
    }
    return err;
  }

 private:
  Answer answer_;
  ScopedCloudActions scope_;
};

}  // namespace tamsel
