// The page's resources as the browser's resource provider answers them: the page itself at "/"
// and "/index.html", and the eleven embedded assets under "/assets/" by their file names. Every
// other path, any path holding "..", and a name whose suffix has no MIME type get nothing.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

#include "plugin/web/WebBrowserOptions.h"

namespace pelmo {

// The MIME type of an asset file name by its suffix (".otf", ".png", ".svg", ".mp4"), or empty.
juce::String webAssetMimeType(const juce::String& name);

// The resource for a request path (anything after "?" ignored); a fresh copy of the bytes.
std::optional<WebBrowserResource> webResource(const juce::String& path);

}  // namespace pelmo
