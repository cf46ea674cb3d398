/*
 * Compares the writer's exact output for one nested body, reads its texts back through JUCE's
 * parser, then tries a void value and an empty array.
 */
#include "plugin/helper/CompactJSON.h"

#include <gtest/gtest.h>

namespace {

TEST(CompactJSONTest, WritesWithoutBlanksAndKeepsUTF8) {
  juce::DynamicObject::Ptr inner = new juce::DynamicObject();
  inner->setProperty("b", true);
  inner->setProperty("n", juce::var());
  // 5000000000 exceeds 32 bits, so the elements cover int, int64, double and text in turn.
  juce::Array<juce::var> list{1, juce::var(static_cast<juce::int64>(5000000000)), 1.5, "x"};
  juce::DynamicObject::Ptr body = new juce::DynamicObject();
  body->setProperty("projectRoot", juce::String::fromUTF8("/Música/Song \"A\"\\B"));
  body->setProperty("message", juce::String::fromUTF8("line\none\ttab\x01 – 🎹"));
  body->setProperty("inner", juce::var(inner.get()));
  body->setProperty("list", list);
  // The var holds a counted reference, so it owns this new object.
  body->setProperty("empty", juce::var(new juce::DynamicObject()));
  const auto text = toCompactJSON(juce::var(body.get()));
  EXPECT_EQ(text, juce::String::fromUTF8(
                      "{\"projectRoot\":\"/Música/Song \\\"A\\\"\\\\B\",\"message\":\"line\\none\\ttab\\u0001 – 🎹\","
                      "\"inner\":{\"b\":true,\"n\":null},\"list\":[1,5000000000,1.5,\"x\"],\"empty\":{}}"));
  // What it writes reads back as the same value.
  const auto back = juce::JSON::parse(text);
  EXPECT_EQ(back["projectRoot"].toString(), body->getProperty("projectRoot").toString());
  EXPECT_EQ(back["message"].toString(), body->getProperty("message").toString());
  EXPECT_EQ(toCompactJSON({}), "null");
  EXPECT_EQ(toCompactJSON(juce::var(juce::Array<juce::var>())), "[]");
}

}  // namespace
