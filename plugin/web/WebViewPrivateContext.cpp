// The web view keeps nothing of its page on disk.
//
// JUCE 7's Linux view makes its WebKit view in the default web context, whose disk cache and
// website data live under ~/.cache and ~/.local/share: the page's URLs, and with them the bridge's
// secret path prefix, were written there for any local program to read. The view's child looks
// up WebKit's functions with dlsym, which the module has wrapped
// (plugin/CMakeLists.txt): the lookup of the view's constructor gets one that makes the view in an
// ephemeral context (nothing written to disk, no cache kept) instead. Every other lookup passes
// unchanged; when WebKit lacks a function this needs, the library's own constructor is used.
#include <dlfcn.h>

#include <atomic>
#include <cstring>

namespace pelmo {
namespace {

// WebKitGTK's functions by their C types, with the library's pointers as opaque ones.
using NewContext = void* (*)();
using SetCacheModel = void (*)(void* context, int model);
using NewViewWithContext = void* (*)(void* context);
using SetSettings = void (*)(void* view, void* settings);

constexpr int kCacheModelDocumentViewer = 0;  // WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER: no cache at all

std::atomic<NewContext> newEphemeralContext{nullptr};
std::atomic<SetCacheModel> setCacheModel{nullptr};
std::atomic<NewViewWithContext> newViewWithContext{nullptr};
std::atomic<SetSettings> setSettings{nullptr};
// webkit_web_view_new_with_settings, as the view's child calls it (GTK's main thread only).
void* newEphemeralWebView(void* settings) {
  // One context for the child's one view; it lives as long as the child.
  static void* const context = [] {
    void* made = newEphemeralContext.load()();
    setCacheModel.load()(made, kCacheModelDocumentViewer);
    return made;
  }();
  void* view = newViewWithContext.load()(context);
  setSettings.load()(view, settings);
  return view;
}

}  // namespace
}  // namespace pelmo

#if defined(__linux__)
extern "C" void* __real_dlsym(void* handle, const char* name);

extern "C" void* __wrap_dlsym(void* handle, const char* name) {
  void* found = __real_dlsym(handle, name);
  if (found == nullptr || name == nullptr || std::strcmp(name, "webkit_web_view_new_with_settings") != 0) return found;
  auto* context = reinterpret_cast<pelmo::NewContext>(__real_dlsym(handle, "webkit_web_context_new_ephemeral"));
  auto* cache = reinterpret_cast<pelmo::SetCacheModel>(__real_dlsym(handle, "webkit_web_context_set_cache_model"));
  auto* view = reinterpret_cast<pelmo::NewViewWithContext>(__real_dlsym(handle, "webkit_web_view_new_with_context"));
  auto* settings = reinterpret_cast<pelmo::SetSettings>(__real_dlsym(handle, "webkit_web_view_set_settings"));
  if (context == nullptr || cache == nullptr || view == nullptr || settings == nullptr) return found;
  pelmo::newEphemeralContext.store(context);
  pelmo::setCacheModel.store(cache);
  pelmo::newViewWithContext.store(view);
  pelmo::setSettings.store(settings);
  return reinterpret_cast<void*>(&pelmo::newEphemeralWebView);
}
#endif
