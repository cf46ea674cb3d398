/*
 * Turns a request path into a copy of embedded bytes with a MIME type. The path first loses its
 * query, then is compared with the page's two names; otherwise what follows "/assets/" must equal
 * an embedded file's original name, case included.
 */
#include "plugin/web/WebResources.h"

#include <cstring>

#include "CorvalenBinaryData.h"
#include "CorvalenWebAssets.h"

namespace pelmo {

namespace {

WebBrowserResource copyOf(const char* data, int size, const juce::String& mimeType) {
  WebBrowserResource resource;
  resource.data.resize(static_cast<std::size_t>(size));
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (size > 0) std::memcpy(resource.data.data(), data, resource.data.size());
  resource.mimeType = mimeType;
  return resource;
}

}  // namespace

juce::String webAssetMimeType(const juce::String& name) {
  if (name.endsWith(".otf")) return "font/otf";
  if (name.endsWith(".png")) return "image/png";
  if (name.endsWith(".svg")) return "image/svg+xml";
  if (name.endsWith(".mp4")) return "video/mp4";
  return {};
}

std::optional<WebBrowserResource> webResource(const juce::String& requestPath) {
  const auto path = requestPath.upToFirstOccurrenceOf("?", false, false);
  if (path == "/" || path == "/index.html") {
    return copyOf(CorvalenWebAssets::index_html, CorvalenWebAssets::index_htmlSize, "text/html; charset=utf-8");
  }
  if (!path.startsWith("/assets/") || path.contains("..")) return std::nullopt;
  // Eight is the length of "/assets/", so "/assets/flow.mp4" leaves "flow.mp4".
  const auto name = path.substring(8);
  for (int i = 0; i < CorvalenBinaryData::namedResourceListSize; ++i) {
    if (name != CorvalenBinaryData::originalFilenames[i]) continue;
    int size = 0;
    // The two lists run in parallel: index i gives both a file's name and the identifier its bytes
    // are fetched by.
    const char* data = CorvalenBinaryData::getNamedResource(CorvalenBinaryData::namedResourceList[i], size);
    const auto mimeType = webAssetMimeType(name);
    if (data == nullptr || mimeType.isEmpty()) return std::nullopt;
    return copyOf(data, size, mimeType);
  }
  return std::nullopt;
}

}  // namespace pelmo
