// The text helpers on any bytes: quoting, Unicode, numbers and path cleaning. Besides crashes,
// it checks the properties callers rely on (cleaning is idempotent, quoting gives one valid
// UTF-8 line, normalised text stays valid).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/base/numbers.h"
#include "internal/base/path_text.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"
#include "internal/daw/display_name.h"
#include "internal/store/ideas/ideas.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

template <class Clean>
void idempotent(Clean clean, std::string_view text) {
  const std::string once = clean(text);
  check(clean(once) == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string quoted = base::quote(text);
  check(base::validUTF8(quoted));
  check(quoted.find('\n') == std::string::npos && quoted.find('\r') == std::string::npos);

  const std::string normal = base::nfc(text);
  check(base::validUTF8(normal) || !base::validUTF8(text));
  check(base::equalFold(text, text));
  (void)base::foldCase(text);
  (void)base::toLower(text);
  (void)base::trimSpace(text);

  const auto integer = base::parseInt64(text);
  const auto number = base::parseDouble(text);
  if (integer) check(number.has_value());

  idempotent([](std::string_view t) { return base::cleanPath(t); }, text);
  idempotent([](std::string_view t) { return store::cleanIdeaName(t); }, text);
  (void)base::baseName(text);
  (void)base::dirName(text);
  (void)base::pathExt(text);
  (void)daw::safeDisplayName(text, "Audio");
  return 0;
}
