#include "plugin/web/WebViewRuntime.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX
#include <dlfcn.h>
#endif

namespace pelmo {

BundledWebViewRuntime::BundledWebViewRuntime() {
#if JUCE_LINUX
  // The object this code is in: the module inside the bundle (or a program linking the code).
  Dl_info module{};
  static int anchor = 0;
  if (::dladdr(&anchor, &module) == 0 || module.dli_fname == nullptr) return;
  const auto folder = juce::File(juce::String::fromUTF8(module.dli_fname)).getParentDirectory().getChildFile("lib");
  const char* names[] = {"libgtk-3.so", "libwebkit2gtk-4.0.so"};
  for (int i = 0; i < 2; ++i) {
    const auto library = folder.getChildFile(names[i]);
    if (library.existsAsFile()) handles[i] = ::dlopen(library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
  }
#endif
}

BundledWebViewRuntime::~BundledWebViewRuntime() {
#if JUCE_LINUX
  for (auto* handle : handles)
    if (handle != nullptr) ::dlclose(handle);
#endif
}

}  // namespace pelmo
