#include "cmd/tamsel/short_id.h"

namespace tamsel {

std::string shortID(std::string_view id) {
  constexpr std::string_view kPrefix = "sha256:";
  if (id.substr(0, kPrefix.size()) == kPrefix) id.remove_prefix(kPrefix.size());
  return std::string(id.substr(0, 12));
}

}  // namespace tamsel
