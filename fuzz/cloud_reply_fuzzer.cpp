// The cloud service's replies as the helper reads them: the first byte picks the HTTP status, the
// rest is the body, read from its text with the reply's bounds into the record every cloud action
// fills, then into the project summaries and links the window is given. Whatever a broken or hostile
// service (or a proxy in its place) sends is refused or read; the process goes on.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cmd/tamsel/cloud/cloud_api.h"
#include "cmd/tamsel/cloud/cloud_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const int statuses[] = {200, 201, 204, 400, 401, 403, 404, 409, 429, 500, 502, 503};
  const int status = statuses[data[0] % (sizeof statuses / sizeof statuses[0])];
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  tamsel::pluginCloudResponse reply;
  const tamsel::cloudReplyRead read = tamsel::readCloudReply(status, "Status", body, size_t(64) << 20, &reply);
  if (!read.object || read.decodeError) return 0;
  for (const auto& summary : reply.projectSummaries()) (void)summary;
  (void)tamsel::cloudProjectURL(reply.Project);
  for (const auto& project : reply.Projects) (void)tamsel::cloudProjectURL(project);
  return 0;
}
