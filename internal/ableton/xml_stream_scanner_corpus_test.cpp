// Every real set of the corpus beside the checkout (when there is one) through the fast XML
// scanner and through expat alone: the scanner must read each set itself, never handing it to
// expat, and the set reader must give the same model JSON, byte for byte, either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/ableton/model_json.h"
#include "internal/ableton/set_reader.h"
#include "internal/ableton/xml_attributes.h"
#include "internal/ableton/xml_stream.h"
#include "internal/ableton/xml_stream_scanner.h"
#include "internal/base/gzip.h"
#include "internal/base/json_writer.h"
#include "internal/testing/temp_dir.h"

namespace ableton {
namespace {

namespace fs = std::filesystem;

// Counts what the scanner hands over, so a read that stops early shows.
class CountingHandler : public XmlHandler {
 public:
  void startElement(std::string_view, const XmlAttributes&) override { ++elements; }
  void endElement(std::string_view) override {}
  void characters(std::string_view) override {}
  size_t elements = 0;
};

// Hands the text over in pieces of at most `step` bytes, so tokens are cut where a
// decompressing source may cut them.
class StringSource : public ByteSource {
 public:
  StringSource(std::string_view text, size_t step) : text_(text), step_(step) {}
  base::Result<size_t> read(char* buffer, size_t capacity) override {
    const size_t n = std::min({capacity, step_, text_.size()});
    std::copy_n(text_.data(), n, buffer);
    text_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view text_;
  size_t step_;
};

std::string modelJson(std::string_view bytes, const fs::path& folder, XmlReaderChoice reader) {
  base::Result<Manifest> manifest = ParseBytesWith(bytes, folder, reader);
  if (!manifest.ok()) return "error: " + manifest.error().message();
  base::Result<std::string> json = base::json::marshal(*manifest, base::json::Style::Indented);
  return json.ok() ? *json : "json error: " + json.error().message();
}

TEST(XmlScannerCorpusTest, EveryRealSetReadsAsWithExpat) {
  const fs::path corpus = testing_support::corpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  int compared = 0;
  for (const char* folder : {"als", "als-derived"}) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(corpus / folder, ec)) {
      if (entry.is_regular_file() && entry.path().extension() == ".als") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      SCOPED_TRACE(file.string());
      const std::string bytes = testing_support::readFile(file);
      std::string xml = bytes;
      if (base::isGzip(bytes)) {
        base::Result<std::string> plain = base::gunzip(bytes);
        ASSERT_TRUE(plain.ok()) << plain.error().message();
        xml = *plain;
      }
      size_t elements = 0;
      for (size_t step : {xml.size(), size_t{4093}, size_t{997}}) {
        StringSource source(xml, step);
        CountingHandler handler;
        base::Result<bool> scanned = scanXml(source, handler);
        EXPECT_TRUE(scanned.ok() && *scanned) << "the scanner handed a real set to expat, in pieces of " << step;
        EXPECT_GT(handler.elements, 0u);
        if (elements == 0) elements = handler.elements;
        EXPECT_EQ(handler.elements, elements) << "in pieces of " << step;
      }
      const std::string fast = modelJson(bytes, file.parent_path(), XmlReaderChoice::Fast);
      EXPECT_EQ(fast.rfind("error", 0), std::string::npos) << fast;
      EXPECT_TRUE(fast == modelJson(bytes, file.parent_path(), XmlReaderChoice::Expat)) << "model JSON differs";
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace ableton
