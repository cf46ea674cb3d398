/*
 * Sends cloud requests through one process-wide sender function that a scoped object can swap, and
 * formats UTC time stamps. A send copies the current sender under the mutex and calls the copy
 * after unlocking, so a slow request holds up neither a swap nor another send.
 */
#include "cmd/tamsel/helper/cloud_action.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace tamsel {

namespace {

std::mutex senderMu;

cloudActionSender& currentSender() {
  static cloudActionSender* sender = new cloudActionSender;  // outlives every request thread
  return *sender;
}

}  // namespace

cloudActionResult sendCloudAction(const store::Context& ctx, const std::string& request, base::json::Value* reply) {
  cloudActionSender sender;
  {
    std::lock_guard<std::mutex> lock(senderMu);
    sender = currentSender();
  }
  // The sender is checked before the context, so with none installed even a cancelled call gets
  // this error.
  if (!sender) return {base::Error::New("cloud service is not available in this build")};
  if (base::Error err = ctx.err()) return {err};
  return sender(ctx, request, reply);
}

ScopedCloudActionSender::ScopedCloudActionSender(cloudActionSender sender) {
  std::lock_guard<std::mutex> lock(senderMu);
  previous_ = currentSender();
  currentSender() = std::move(sender);
}

ScopedCloudActionSender::~ScopedCloudActionSender() {
  std::lock_guard<std::mutex> lock(senderMu);
  // Puts back what the constructor found, so nested scopes must end in reverse order of creation.
  currentSender() = std::move(previous_);
}

std::string cloudJournalStamp() {
  const auto now = std::chrono::system_clock::now();
  const auto since = now.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  // Subtracting the whole seconds leaves 0 to 999999999; a remainder of 5 prints as 000000005.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d%02d%02d.%09lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(nanos));
  return buffer;
}

}  // namespace tamsel
