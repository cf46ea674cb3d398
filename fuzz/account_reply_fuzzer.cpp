// The account service's replies as the helper reads them: the first byte picks the HTTP status
// and the record (the token reply of sign-in and renewal, or the account status), the rest is
// the body. A reply that reads is written again and must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "cmd/tamsel/account/account_records.h"
#include "cmd/tamsel/account/service_client.h"
#include "internal/base/json_writer.h"

namespace {

template <class T>
void readReply(int status, const std::string& body) {
  base::json::Value parsed;
  tamsel::readServiceReply("/api/plugin/account", status, "Status", body, &parsed);
  T reply;
  if (parsed.is_null() || base::json::decode(parsed, reply)) return;
  if constexpr (std::is_same_v<T, tamsel::accountStatusResponse>) {
    base::Result<std::string> written = base::json::marshal(reply);
    if (written.ok() && !base::json::unmarshal<T>(*written).ok()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const int statuses[] = {200, 400, 401, 403, 500, 502};
  const int status = statuses[(data[0] >> 1) % (sizeof statuses / sizeof statuses[0])];
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    readReply<tamsel::accountTokenResponse>(status, body);
  } else {
    readReply<tamsel::accountStatusResponse>(status, body);
  }
  return 0;
}
