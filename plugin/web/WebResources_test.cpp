// The page's resources: the page and the eleven assets by exact name, nothing else.
#include "plugin/web/WebResources.h"

#include <gtest/gtest.h>

#include "CorvalenBinaryData.h"
#include "CorvalenWebAssets.h"

namespace {

// The refused paths each miss by one detail: letter case, a shortened suffix, an empty asset name,
// an extra folder, or ".." inside an otherwise plain name. Paths with a query must give the same
// bytes as those without.
TEST(WebResources, ServesThePageAndAssetsByExactPathOnly) {
  struct Case {
    const char* path;
    long long bytes;  // -1: no resource
    const char* mimeType;
  };
  const long long page = CorvalenWebAssets::index_htmlSize;
  const Case cases[] = {
      {"/", page, "text/html; charset=utf-8"},
      {"/index.html?v=3", page, "text/html; charset=utf-8"},
      {"/?x=1", page, "text/html; charset=utf-8"},
      {"/INDEX.HTML", -1, ""},
      {"/index.htm", -1, ""},
      {"/assets/flow.mp4", CorvalenBinaryData::flow_mp4Size, "video/mp4"},
      {"/assets/led-off.svg?t=1", CorvalenBinaryData::ledoff_svgSize, "image/svg+xml"},
      {"/assets/Inter-Bold.otf", CorvalenBinaryData::InterBold_otfSize, "font/otf"},
      {"/assets/", -1, ""},
      {"/assets/inter-regular.otf", -1, ""},
      {"/assets/fonts/Inter-Bold.otf", -1, ""},
      {"/favicon.ico", -1, ""},
      {"/assets/../index.html", -1, ""},
      {"/assets/a..b.png", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto resource = pelmo::webResource(c.path);
    // ASSERT ends the whole test at the first path that is wrongly served or refused; the trace
    // above names that path.
    ASSERT_EQ(resource.has_value(), c.bytes >= 0);
    // A refused path has no bytes to compare, and the empty optional must not be dereferenced.
    if (!resource) continue;
    EXPECT_EQ(static_cast<long long>(resource->data.size()), c.bytes);
    EXPECT_EQ(resource->mimeType, c.mimeType);
  }
}

}  // namespace
