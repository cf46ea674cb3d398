/*
 * On Linux a curl call lands in a definition below, which takes the matching pointer from the
 * table that curl() returns. The first use of that table runs load(), which opens the shared
 * library and looks up each name. The table is built once and only read afterwards, so a failed
 * load is not tried again; the forwarders then return a failure value or do nothing.
 * curlLibraryError and curlFailure take the reason from the same table. On other systems those two
 * have no reason to report.
 */
#include "cmd/tamsel/web/curl_library.h"

#if defined(__linux__)

// This file defines the libcurl functions the program calls and forwards each to the library,
// loaded on first use; the calling code stays plain libcurl. Type checking of the variadic
// setters is a macro in curl's header, which would rename the definitions below.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace tamsel {

namespace {

// libcurl's ABI has kept this name since 2006.
constexpr const char* kLibraryName = "libcurl.so.4";

// The pointer types come from curl's own declarations, so they follow the installed header. A
// further function needs a field here, a resolve line in load() and a forwarder below.
struct CurlFunctions {
  decltype(&::curl_global_init) globalInit = nullptr;
  decltype(&::curl_easy_init) easyInit = nullptr;
  decltype(&::curl_easy_setopt) easySetopt = nullptr;
  decltype(&::curl_easy_perform) easyPerform = nullptr;
  decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&::curl_easy_reset) easyReset = nullptr;
  decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&::curl_easy_strerror) easyStrerror = nullptr;
  decltype(&::curl_multi_init) multiInit = nullptr;
  decltype(&::curl_multi_add_handle) multiAddHandle = nullptr;
  decltype(&::curl_multi_remove_handle) multiRemoveHandle = nullptr;
  decltype(&::curl_multi_perform) multiPerform = nullptr;
  decltype(&::curl_multi_poll) multiPoll = nullptr;
  decltype(&::curl_multi_info_read) multiInfoRead = nullptr;
  decltype(&::curl_multi_cleanup) multiCleanup = nullptr;
  decltype(&::curl_slist_append) slistAppend = nullptr;
  decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) urlSet = nullptr;
  decltype(&::curl_url_get) urlGet = nullptr;
  decltype(&::curl_url_cleanup) urlCleanup = nullptr;
  decltype(&::curl_url_strerror) urlStrerror = nullptr;
  std::string error;  // set when loading failed; then every pointer above is null
};

// F is deduced from the table's field, so the cast has the right type without naming it. Only the
// first missing name is kept in error.
template <typename F>
bool resolve(void* library, const char* name, F& out, std::string& error) {
  out = reinterpret_cast<F>(dlsym(library, name));
  if (out == nullptr && error.empty()) error = std::string("libcurl lacks ") + name;
  return out != nullptr;
}

// Returns either a full table or an empty one with error set. The library handle is never closed,
// because the pointers are valid only while the library stays loaded.
CurlFunctions load() {
  CurlFunctions f;
  // The handle's own lookup scope is searched below, never the program's, so these definitions
  // cannot find themselves even where the real library is also linked.
  void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror may return null, which must not be added to a string.
    const char* why = dlerror();
    f.error = std::string("cannot load ") + kLibraryName + ": " + (why ? why : "unknown reason");
    return f;
  }
  // The single & does not stop at a miss as && would, so each name is looked up. The operands have
  // no fixed order: with several names missing, any of them may be the one reported.
  bool all = resolve(library, "curl_global_init", f.globalInit, f.error) &
             resolve(library, "curl_easy_init", f.easyInit, f.error) &
             resolve(library, "curl_easy_setopt", f.easySetopt, f.error) &
             resolve(library, "curl_easy_perform", f.easyPerform, f.error) &
             resolve(library, "curl_easy_getinfo", f.easyGetinfo, f.error) &
             resolve(library, "curl_easy_reset", f.easyReset, f.error) &
             resolve(library, "curl_easy_cleanup", f.easyCleanup, f.error) &
             resolve(library, "curl_easy_strerror", f.easyStrerror, f.error) &
             resolve(library, "curl_multi_init", f.multiInit, f.error) &
             resolve(library, "curl_multi_add_handle", f.multiAddHandle, f.error) &
             resolve(library, "curl_multi_remove_handle", f.multiRemoveHandle, f.error) &
             resolve(library, "curl_multi_perform", f.multiPerform, f.error) &
             resolve(library, "curl_multi_poll", f.multiPoll, f.error) &
             resolve(library, "curl_multi_info_read", f.multiInfoRead, f.error) &
             resolve(library, "curl_multi_cleanup", f.multiCleanup, f.error) &
             resolve(library, "curl_slist_append", f.slistAppend, f.error) &
             resolve(library, "curl_slist_free_all", f.slistFreeAll, f.error) &
             resolve(library, "curl_free", f.free, f.error) & resolve(library, "curl_url", f.url, f.error) &
             resolve(library, "curl_url_set", f.urlSet, f.error) &
             resolve(library, "curl_url_get", f.urlGet, f.error) &
             resolve(library, "curl_url_cleanup", f.urlCleanup, f.error) &
             resolve(library, "curl_url_strerror", f.urlStrerror, f.error);
  if (!all) {
    // Copied out first, since the fresh table assigned next clears the error as well.
    std::string error = f.error;
    f = CurlFunctions{};  // all or nothing: a partial table would fail somewhere less clear
    f.error = error;
  }
  return f;
}

// A function's static is initialized on the first call, and threads arriving meanwhile wait for
// it, so load() runs once.
const CurlFunctions& curl() {
  static const CurlFunctions functions = load();
  return functions;
}

}  // namespace

// Loads the library itself when no curl call came before, so asking is enough to map it.
std::string curlLibraryError() { return curl().error; }

// With the library loaded, the null handle has another cause and `what` stands alone.
std::string curlFailure(const std::string& what) {
  std::string why = curlLibraryError();
  return why.empty() ? what : what + " (" + why + ")";
}

}  // namespace tamsel

using tamsel::curl;

extern "C" {

// Testing the one pointer is enough here and below, since load() leaves the table either full or
// empty.
CURLcode curl_global_init(long flags) {
  return curl().globalInit ? curl().globalInit(flags) : CURLE_FAILED_INIT;
}

// Null is also libcurl's own sign of failure, so a caller's null check covers a missing library.
CURL* curl_easy_init(void) { return curl().easyInit ? curl().easyInit() : nullptr; }

// The value's type follows from the option's number, as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  // Returns before va_start, so no va_end is due on this path.
  if (!curl().easySetopt) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode result;
  // An option's number is its type's base plus an index, and the bases rise in steps of 10000, so
  // the tests must stay in ascending order. CURLOPT_URL is 10002: not below 10000, but below
  // 20000, hence read as a pointer. A long option needs a real long from the caller, not an int.
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = curl().easySetopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = curl().easySetopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    result = curl().easySetopt(handle, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    // curl_off_t has 64 bits even where long has 32, so these options cannot share the first
    // branch.
    result = curl().easySetopt(handle, option, va_arg(args, curl_off_t));
  } else {
    // Blob options take a pointer to a curl_blob structure.
    result = curl().easySetopt(handle, option, va_arg(args, void*));
  }
  // va_end has to run in the function that called va_start, so the result is held until after it.
  va_end(args);
  return result;
}

CURLcode curl_easy_perform(CURL* handle) { return curl().easyPerform ? curl().easyPerform(handle) : CURLE_FAILED_INIT; }

// Every kind of information is returned through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  if (!curl().easyGetinfo) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  // libcurl writes through this pointer in the type `info` calls for, so the caller's variable
  // must have that type.
  CURLcode result = curl().easyGetinfo(handle, info, va_arg(args, void*));
  va_end(args);
  return result;
}

// Without the library no handle can have come from curl_easy_init, so there is nothing to reset.
void curl_easy_reset(CURL* handle) {
  if (curl().easyReset) curl().easyReset(handle);
}

void curl_easy_cleanup(CURL* handle) {
  if (curl().easyCleanup) curl().easyCleanup(handle);
}

// Gives a text even without the library, so a caller can print the result unchecked.
const char* curl_easy_strerror(CURLcode code) {
  return curl().easyStrerror ? curl().easyStrerror(code) : "libcurl is not available";
}

CURLM* curl_multi_init(void) { return curl().multiInit ? curl().multiInit() : nullptr; }

// CURLMcode has no counterpart to CURLE_FAILED_INIT, so the multi functions report a missing
// library as an internal error.
CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  return curl().multiAddHandle ? curl().multiAddHandle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  return curl().multiRemoveHandle ? curl().multiRemoveHandle(multi, handle) : CURLM_INTERNAL_ERROR;
}

// Without the library *running is left unwritten; the code must be checked before the count is
// used.
CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return curl().multiPerform ? curl().multiPerform(multi, running) : CURLM_INTERNAL_ERROR;
}

// Without the library this returns at once instead of waiting, so a polling loop has to stop on
// the error or it would spin.
CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* extra, unsigned int extraCount, int timeoutMs, int* ready) {
  return curl().multiPoll ? curl().multiPoll(multi, extra, extraCount, timeoutMs, ready) : CURLM_INTERNAL_ERROR;
}

// Null also means an empty queue, so a missing library looks like no messages; *queued is then
// unwritten.
CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
  return curl().multiInfoRead ? curl().multiInfoRead(multi, queued) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  return curl().multiCleanup ? curl().multiCleanup(multi) : CURLM_INTERNAL_ERROR;
}

// On null the list passed in still belongs to the caller, who must keep its pointer to free it.
curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return curl().slistAppend ? curl().slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (curl().slistFreeAll) curl().slistFreeAll(list);
}

// For memory libcurl handed out, which has to go back to libcurl's own allocator.
void curl_free(void* p) {
  if (curl().free) curl().free(p);
}

CURLU* curl_url(void) { return curl().url ? curl().url() : nullptr; }

// Without the library the code says out of memory; curlLibraryError tells the two cases apart.
CURLUcode curl_url_set(CURLU* handle, CURLUPart part, const char* content, unsigned int flags) {
  return curl().urlSet ? curl().urlSet(handle, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

// Without the library *content is not written, so only a success code makes it usable.
CURLUcode curl_url_get(CURLU* handle, CURLUPart part, char** content, unsigned int flags) {
  return curl().urlGet ? curl().urlGet(handle, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_url_cleanup(CURLU* handle) {
  if (curl().urlCleanup) curl().urlCleanup(handle);
}

const char* curl_url_strerror(CURLUcode code) {
  return curl().urlStrerror ? curl().urlStrerror(code) : "libcurl is not available";
}

}  // extern "C"

#else

namespace tamsel {

// Elsewhere the program links libcurl, a system library that costs nothing at start.
std::string curlLibraryError() { return {}; }

std::string curlFailure(const std::string& what) { return what; }

}  // namespace tamsel

#endif
