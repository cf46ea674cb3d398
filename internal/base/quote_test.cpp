#include "internal/base/quote.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Quote, EscapesLikeTheMessageConvention) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"Bass.als", R"("Bass.als")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x8e\xb9", "\"caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x8e\xb9\""},  // printable kept
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                  // a real U+FFFD is printable
      {"a\xff" "b\xc3", R"("a\xffb\xc3")"},                // invalid bytes
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},               // an encoded surrogate is invalid
      {"\xc2\x85\xc2\xa0\xe2\x80\x8b", R"("\u0085\u00a0\u200b")"},  // C1 control, no-break space, format
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xf3\xa0\x80\x81\xf4\x8f\xbf\xbf", R"("\U000e0001\U0010ffff")"},
      {"\xcd\xb8", R"("\u0378")"},  // unassigned
      {"\xe2\x81\xa0\xe3\x80\x80", R"("\u2060\u3000")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.out;
}

TEST(EscapeControls, DisarmsTerminalControlsAndKeepsQuotes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"Verse \"B\" C:\\take", "Verse \"B\" C:\\take"},  // quotes and backslashes as they are
      {"\x1b[31mred\x1b[0m", R"(\x1b[31mred\x1b[0m)"},     // colour escape
      {"\x1b]0;title\a", R"(\x1b]0;title\a)"},              // window title and BEL
      {"ok\rforged", R"(ok\rforged)"},
      {"note\nabc123  2026-01-01T00:00:00Z  forged", R"(note\nabc123  2026-01-01T00:00:00Z  forged)"},
      {"\xc2\x9b" "2J", R"(\u009b2J)"},  // the one-byte C1 control sequence introducer
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeControls(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace base
