// The web view keeps nothing of its page on disk, holds its memory within a bound, and shows the
// page's background before the page.
//
// JUCE 7's Linux view makes its WebKit view in the default web context, whose disk cache and
// website data live under ~/.cache and ~/.local/share: the page's URLs, and with them the bridge's
// secret path prefix, were written there for any local program to read. The view's child looks
// up WebKit's functions with dlsym, which the module has wrapped
// (plugin/CMakeLists.txt): the lookup of the view's constructor gets one that makes the view in an
// ephemeral context (nothing written to disk, no cache kept) instead. Every other lookup passes
// unchanged; when WebKit lacks a function this needs, the library's own constructor is used.
//
// WebKit frees what the page no longer uses but keeps it mapped until its process is told that
// memory is short, which by default it is only past a third of the machine's memory (at most
// 3 GB). The window stays open all day: its web process grew by about 50 MiB an hour of saves
// and never gave it back. The context sets the process a limit of its own, so WebKit gives back
// what it can past a third of it and drops its caches past half. The page needs about 40 MiB
// (60 MiB with 2,000 rows in its list); releasing under the limit costs the process nothing
// measurable, and the limit never ends the process.
//
// Until the page paints, the view showed GTK's window background (the theme's light grey) and
// WebKit's (white): a window that opens dark flashed grey and white for seconds before its page.
// The same constructor gives WebKit the page's background (#05060c, the page's first bytes) and
// makes GTK's windows in the child (the plug the view lives in) that colour, before any is shown.
#include <dlfcn.h>

#include <atomic>
#include <cstring>

namespace pelmo {
namespace {

// WebKitGTK's functions by their C types, with the library's pointers as opaque ones.
using NewContext = void* (*)();
using NewDataManager = void* (*)();
using GetType = unsigned long (*)();  // GType
using NewObject = void* (*)(unsigned long type, const char* firstProperty, ...);
using Unref = void (*)(void* object);
using NewPressureSettings = void* (*)();
using SetMemoryLimit = void (*)(void* settings, unsigned megabytes);
using FreePressureSettings = void (*)(void* settings);
using SetCacheModel = void (*)(void* context, int model);
using NewViewWithContext = void* (*)(void* context);
using SetSettings = void (*)(void* view, void* settings);
struct Rgba {  // GdkRGBA
  double red, green, blue, alpha;
};
using SetBackground = void (*)(void* view, const Rgba* colour);
using NewCssProvider = void* (*)();
using LoadCss = int (*)(void* provider, const char* data, long length, void** error);
using DefaultScreen = void* (*)();
using AddScreenProvider = void (*)(void* screen, void* provider, unsigned priority);

constexpr unsigned kWebProcessMemoryLimitMegabytes = 128;
constexpr int kCacheModelDocumentViewer = 0;  // WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER: no cache at all
constexpr unsigned kStyleProviderPriorityApplication = 600;  // GTK_STYLE_PROVIDER_PRIORITY_APPLICATION
// The page's background (styles.css and the page's first bytes).
constexpr Rgba kPageBackground{5 / 255.0, 6 / 255.0, 12 / 255.0, 1.0};
constexpr const char* kWindowsCss = "window, scrolledwindow { background-color: #05060c; }";

std::atomic<NewContext> newEphemeralContext{nullptr};
std::atomic<NewDataManager> newEphemeralDataManager{nullptr};
std::atomic<GetType> contextType{nullptr};
std::atomic<NewObject> newObject{nullptr};
std::atomic<Unref> unref{nullptr};
std::atomic<NewPressureSettings> newPressureSettings{nullptr};
std::atomic<SetMemoryLimit> setMemoryLimit{nullptr};
std::atomic<FreePressureSettings> freePressureSettings{nullptr};
std::atomic<SetCacheModel> setCacheModel{nullptr};
std::atomic<NewViewWithContext> newViewWithContext{nullptr};
std::atomic<SetSettings> setSettings{nullptr};
std::atomic<SetBackground> setBackground{nullptr};
std::atomic<NewCssProvider> newCssProvider{nullptr};
std::atomic<LoadCss> loadCss{nullptr};
std::atomic<DefaultScreen> defaultScreen{nullptr};
std::atomic<AddScreenProvider> addScreenProvider{nullptr};

// GTK is initialised when the view is made; its windows are not shown yet.
void paintDarkBackground(void* view) {
  if (setBackground.load() != nullptr) setBackground.load()(view, &kPageBackground);
  static const bool windowsDark = [] {
    if (newCssProvider.load() == nullptr || loadCss.load() == nullptr || defaultScreen.load() == nullptr ||
        addScreenProvider.load() == nullptr)
      return false;
    void* screen = defaultScreen.load()();
    if (screen == nullptr) return false;
    // The provider lives as long as the child's one screen.
    void* provider = newCssProvider.load()();
    if (loadCss.load()(provider, kWindowsCss, -1, nullptr) == 0) return false;
    addScreenProvider.load()(screen, provider, kStyleProviderPriorityApplication);
    return true;
  }();
  (void)windowsDark;
}

// webkit_web_context_new_ephemeral with the web process's memory limit: the settings can only be
// given as the context is constructed. Without the functions it needs, the plain ephemeral context.
void* newEphemeralContextWithMemoryLimit() {
  if (newEphemeralDataManager.load() == nullptr || contextType.load() == nullptr || newObject.load() == nullptr ||
      unref.load() == nullptr || newPressureSettings.load() == nullptr || setMemoryLimit.load() == nullptr ||
      freePressureSettings.load() == nullptr)
    return newEphemeralContext.load()();
  void* manager = newEphemeralDataManager.load()();
  void* settings = newPressureSettings.load()();
  setMemoryLimit.load()(settings, kWebProcessMemoryLimitMegabytes);
  void* made = newObject.load()(contextType.load()(), "website-data-manager", manager, "memory-pressure-settings",
                                settings, nullptr);
  freePressureSettings.load()(settings);
  unref.load()(manager);
  return made;
}

// webkit_web_view_new_with_settings, as the view's child calls it (GTK's main thread only).
void* newEphemeralWebView(void* settings) {
  // One context for the child's one view; it lives as long as the child.
  static void* const context = [] {
    void* made = newEphemeralContextWithMemoryLimit();
    setCacheModel.load()(made, kCacheModelDocumentViewer);
    return made;
  }();
  void* view = newViewWithContext.load()(context);
  setSettings.load()(view, settings);
  paintDarkBackground(view);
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
  // GObject's functions come through WebKit's library, which needs them.
  pelmo::newEphemeralDataManager.store(
      reinterpret_cast<pelmo::NewDataManager>(__real_dlsym(handle, "webkit_website_data_manager_new_ephemeral")));
  pelmo::contextType.store(reinterpret_cast<pelmo::GetType>(__real_dlsym(handle, "webkit_web_context_get_type")));
  pelmo::newObject.store(reinterpret_cast<pelmo::NewObject>(__real_dlsym(handle, "g_object_new")));
  pelmo::unref.store(reinterpret_cast<pelmo::Unref>(__real_dlsym(handle, "g_object_unref")));
  pelmo::newPressureSettings.store(
      reinterpret_cast<pelmo::NewPressureSettings>(__real_dlsym(handle, "webkit_memory_pressure_settings_new")));
  pelmo::setMemoryLimit.store(reinterpret_cast<pelmo::SetMemoryLimit>(
      __real_dlsym(handle, "webkit_memory_pressure_settings_set_memory_limit")));
  pelmo::freePressureSettings.store(
      reinterpret_cast<pelmo::FreePressureSettings>(__real_dlsym(handle, "webkit_memory_pressure_settings_free")));
  // WebKit's library reaches GTK's and GDK's; without one of these the view keeps its default looks.
  pelmo::setBackground.store(
      reinterpret_cast<pelmo::SetBackground>(__real_dlsym(handle, "webkit_web_view_set_background_color")));
  pelmo::newCssProvider.store(reinterpret_cast<pelmo::NewCssProvider>(__real_dlsym(handle, "gtk_css_provider_new")));
  pelmo::loadCss.store(reinterpret_cast<pelmo::LoadCss>(__real_dlsym(handle, "gtk_css_provider_load_from_data")));
  pelmo::defaultScreen.store(reinterpret_cast<pelmo::DefaultScreen>(__real_dlsym(handle, "gdk_screen_get_default")));
  pelmo::addScreenProvider.store(
      reinterpret_cast<pelmo::AddScreenProvider>(__real_dlsym(handle, "gtk_style_context_add_provider_for_screen")));
  return reinterpret_cast<void*>(&pelmo::newEphemeralWebView);
}
#endif
