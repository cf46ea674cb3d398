#include "internal/base/unicode.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Unicode, DecodeAndValidate) {
  EXPECT_EQ(decodeRune("a").rune, U'a');
  EXPECT_EQ(decodeRune("\xe2\x86\x92x").size, 3u);
  EXPECT_EQ(decodeRune("\xe2\x86\x92x").rune, U'\u2192');
  EXPECT_EQ(decodeRune("\xf0\x9f\x8e\xb9").rune, U'\U0001F3B9');
  const char* invalid[] = {"\x80", "\xc0\x80", "\xc3", "\xe2\x86", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff"};
  for (const char* s : invalid) {
    EXPECT_EQ(decodeRune(s).rune, kRuneError) << s;
    EXPECT_EQ(decodeRune(s).size, 1u) << s;
    EXPECT_FALSE(validUTF8(std::string("ok") + s + "ok")) << s;
  }
  EXPECT_TRUE(validUTF8(""));
  EXPECT_TRUE(validUTF8(std::string("a\0b", 3)));
  EXPECT_TRUE(validUTF8("caf\xc3\xa9 \xef\xbf\xbd \xf4\x8f\xbf\xbf"));
  std::string out;
  appendRune(out, U'\u00e9');
  appendRune(out, 0xD800);  // a surrogate is not encodable
  EXPECT_EQ(out, "\xc3\xa9\xef\xbf\xbd");
}

TEST(Unicode, NfcComposesAndKeepsInvalidBytes) {
  EXPECT_EQ(nfc("cafe\xcc\x81"), "caf\xc3\xa9");                      // e + combining acute
  EXPECT_EQ(nfc("caf\xc3\xa9"), "caf\xc3\xa9");
  EXPECT_EQ(nfc("A\xcc\x8a\xff" "e\xcc\x81"), "\xc3\x85\xff\xc3\xa9");  // both sides of a bad byte
  EXPECT_EQ(nfc("plain"), "plain");
  EXPECT_EQ(nfc(""), "");
}

TEST(Unicode, Utf8PrefixNeverSplitsACharacter) {
  const struct {
    std::string text;
    size_t maxBytes;
    std::string prefix;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abcdef", 3, "abc"},
      {"ab\xe2\x86\x92", 3, "ab"},  // the arrow's three bytes do not fit
      {"ab\xe2\x86\x92", 5, "ab\xe2\x86\x92"},
      {"\xf0\x9f\x8e\xb9z", 4, "\xf0\x9f\x8e\xb9"},
      {"\xf0\x9f\x8e\xb9z", 3, ""},
      {std::string(8, '\x80'), 5, std::string(5, '\x80')},  // invalid text is cut where asked
  };
  for (const auto& c : cases) EXPECT_EQ(utf8Prefix(c.text, c.maxBytes), c.prefix) << c.text << " " << c.maxBytes;
}

TEST(Unicode, TrimSpace) {
  EXPECT_EQ(trimSpace("  \t\n a b \r\v\f"), "a b");
  EXPECT_EQ(trimSpace("\xc2\xa0\xe3\x80\x80x\xe2\x80\xa9\xc2\x85"), "x");  // no-break, ideographic, paragraph, NEL
  EXPECT_EQ(trimSpace("\xe2\x80\x8bx"), "\xe2\x80\x8bx");                // zero-width space is not white space
  EXPECT_EQ(trimSpace(" \xff "), "\xff");
  EXPECT_EQ(trimSpace(" a\x80 "), "a\x80");
  EXPECT_EQ(trimSpace("   "), "");
}

TEST(Unicode, CaseMappingAndFolding) {
  EXPECT_EQ(toLower("Drum RACK \xc3\x84\xce\xa3\xd0\x96"), "drum rack \xc3\xa4\xcf\x83\xd0\xb6");
  EXPECT_EQ(toLower("A\xffZ"), "a\xffz");
  EXPECT_EQ(foldCase("Stra\xc3\x9f" "e \xe2\x84\xaa"), "stra\xc3\x9f" "e k");  // sharp s stays, kelvin folds
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"Bass", "bASS", true},
      {"\xc3\x84rger", "\xc3\xa4RGER", true},
      {"\xcf\x82", "\xce\xa3", true},          // final sigma and capital sigma
      {"\xc5\xbf", "S", true},                 // long s
      {"\xe2\x84\xaa", "k", true},             // kelvin sign
      {"\xc4\xb0", "i", false},                // dotted capital I has no simple folding
      {"\xc4\xb1", "I", false},                // nor has the dotless i
      {"stra\xc3\x9f" "e", "STRASSE", false},  // full folding is not simple folding
      {"a", "ab", false},
      {"a\xff", "A\xff", true},
      {"a\xff", "a\xfe", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(equalFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Unicode, IsPrintable) {
  for (char32_t r : {U' ', U'a', U'~', U'\u00e9', U'\u0301', U'\u2192', U'\u00b7', U'\U0001F3B9', U'\uFFFD'}) {
    EXPECT_TRUE(isPrintable(r)) << static_cast<uint32_t>(r);
  }
  for (char32_t r : {U'\t', U'\x7f', U'\u0085', U'\u00a0', U'\u200b', U'\u2028', U'\u3000', U'\uE000',
                     U'\u0378', static_cast<char32_t>(0xD800), static_cast<char32_t>(0x110000)}) {
    EXPECT_FALSE(isPrintable(r)) << static_cast<uint32_t>(r);
  }
}

}  // namespace
}  // namespace base
