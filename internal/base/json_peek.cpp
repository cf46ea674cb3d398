/*
 * Runs nlohmann's SAX parser over an open file with a handler that returns false, which ends the
 * parse, once the outcome is settled. A found member and a malformed text both end it that way, so
 * the parse's own result is dropped and the answer is taken from the handler. When the key occurs
 * twice, the first value counts.
 */
#include "internal/base/json_peek.h"

#include <nlohmann/json.hpp>

#include <string>

namespace base::json {

namespace {

// A SAX handler that keeps nothing but its depth and stops at the wanted member's value.
class TopLevelMember final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TopLevelMember(std::string_view key) : key_(key) {}

  std::optional<int64_t> result() const { return result_; }

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t v) override {
    if (wanted()) result_ = v;
    return value();
  }
  bool number_unsigned(number_unsigned_t v) override {
    // The parser reports non-negative integers here, so 13 arrives as unsigned. One above
    // INT64_MAX leaves the result empty, yet reading still stops.
    if (wanted() && v <= static_cast<number_unsigned_t>(INT64_MAX)) result_ = static_cast<int64_t>(v);
    return value();
  }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) sawObject_ = true;
    return open();
  }
  bool key(string_t& k) override {
    atKey_ = depth_ == 1 && k == key_;
    return true;
  }
  bool end_object() override { return close(); }
  // A top-level list is refused, so depth 1 is always inside the top-level object.
  bool start_array(std::size_t) override { return depth_ > 0 && open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool wanted() const { return depth_ == 1 && atKey_ && sawObject_; }
  // After the wanted member's value nothing more is needed: stop reading.
  bool value() {
    if (wanted()) return false;
    return depth_ > 0;
  }
  bool open() {
    if (wanted()) return false;  // the member holds an object or a list, not an integer
    ++depth_;
    atKey_ = false;
    return true;
  }
  bool close() {
    --depth_;
    // Depth 0 means the top-level object has ended without the member.
    return depth_ > 0;
  }

  std::string key_;
  std::optional<int64_t> result_;
  int depth_ = 0;
  bool atKey_ = false;
  bool sawObject_ = false;
};

}  // namespace

std::optional<int64_t> peekTopLevelInteger(std::FILE* file, std::string_view key) {
  if (file == nullptr) return std::nullopt;
  TopLevelMember handler(key);
  // The caller keeps ownership of the file, whose position has moved on.
  try {
    (void)nlohmann::json::sax_parse(file, &handler, nlohmann::json::input_format_t::json, false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return handler.result();
}

}  // namespace base::json
