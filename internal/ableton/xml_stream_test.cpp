// The streaming XML reader under the set reader: chunked input, leading white space, limits and
// failures of the handler or the source.
#include "internal/ableton/xml_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace ableton {
namespace {

// Hands the text over a few bytes at a time, then optionally fails.
class TrickleSource : public ByteSource {
 public:
  TrickleSource(std::string text, size_t step, base::Error failAtEnd = {})
      : text_(std::move(text)), step_(step), fail_(std::move(failAtEnd)) {}
  base::Result<size_t> read(char* buffer, size_t capacity) override {
    if (offset_ == text_.size() && fail_) return fail_;
    const size_t n = std::min({capacity, step_, text_.size() - offset_});
    std::memcpy(buffer, text_.data() + offset_, n);
    offset_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t step_;
  size_t offset_ = 0;
  base::Error fail_;
};

class Recorder : public XmlHandler {
 public:
  void startElement(std::string_view name, const XmlAttributes& attributes) override {
    events.push_back("<" + std::string(name) + " v=" + std::string(attr(attributes, "Value")));
    if (name == "Boom") throw std::runtime_error("boom");
  }
  void endElement(std::string_view name) override { events.push_back("</" + std::string(name)); }
  void characters(std::string_view text) override { text_ += text; }

  std::vector<std::string> events;
  std::string text_;
};

TEST(XmlStreamTest, ChunkedInputAfterLeadingWhiteSpace) {
  const std::string xml =
      "\n \r\n\t<?xml version=\"1.0\"?>\n<a:Root Value=\"1\"><B x:Value=\"&lt;2&gt;\">t&amp;u</B>"
      "<![CDATA[<c>]]></a:Root>\n";
  for (size_t step : {size_t{1}, size_t{3}, size_t{1000}}) {
    SCOPED_TRACE(step);
    TrickleSource source(xml, step);
    Recorder recorder;
    base::Error err = readXml(source, recorder);
    ASSERT_FALSE(err) << err.message();
    EXPECT_THAT(recorder.events, testing::ElementsAre("<Root v=1", "<B v=<2>", "</B", "</Root"));
    EXPECT_EQ(recorder.text_, "t&u<c>");
  }
}

TEST(XmlStreamTest, FailuresBecomeErrors) {
  {
    TrickleSource source("<a><b>", 2, base::Error::New("gzip: unexpected end of data"));
    Recorder recorder;
    EXPECT_EQ(readXml(source, recorder).message(), "gzip: unexpected end of data");
  }
  {
    TrickleSource source("<a><Boom/><c/></a>", 100);
    Recorder recorder;
    EXPECT_EQ(readXml(source, recorder).message(), "XML syntax error on line 1: reader failure: boom");
    EXPECT_THAT(recorder.events, testing::ElementsAre("<a v=", "<Boom v="));
  }
  {
    TrickleSource source("<a><b><c/></b></a>", 100);
    Recorder recorder;
    EXPECT_EQ(readXml(source, recorder, 2).message(),
              "XML syntax error on line 1: elements nested more than 2 levels deep");
  }
  {
    TrickleSource source("<a>\n<b></a>", 100);
    Recorder recorder;
    EXPECT_EQ(readXml(source, recorder).message(), "XML syntax error on line 2: mismatched tag");
  }
  {
    TrickleSource source("  \n ", 1);
    Recorder recorder;
    EXPECT_THAT(readXml(source, recorder).message(), testing::StartsWith("XML syntax error on line "));
  }
}

}  // namespace
}  // namespace ableton
