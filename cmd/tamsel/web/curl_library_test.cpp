/*
 * Checks on Linux that libcurl enters the process with the first network call, by searching the
 * loaded objects before main and again after a URL is parsed.
 */
#include "cmd/tamsel/web/curl_library.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <link.h>
#endif

#include <cstring>

#include "cmd/tamsel/web/http_client.h"

namespace tamsel {
namespace {

#if defined(__linux__)

// A nonzero return from the callback ends the walk and becomes dl_iterate_phdr's result, so one
// match is enough.
bool curlIsMapped() {
  return dl_iterate_phdr(
             [](dl_phdr_info* info, size_t, void*) {
               return info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "libcurl") != nullptr ? 1 : 0;
             },
             nullptr) != 0;
}

// Taken before main: every library the program names is mapped by then.
const bool curlMappedAtStart = curlIsMapped();

// curlLibraryError comes last because it would load the library by itself and hide a parse that
// had not.
TEST(CurlLibraryTest, LoadsOnTheFirstNetworkCallNotAtStart) {
  EXPECT_FALSE(curlMappedAtStart) << "a program linking the network code pays for libcurl at every start";
  auto url = parseURL("HTTPS://example.test:8443/a/b?q=1");
  ASSERT_TRUE(url.ok()) << url.error().message();
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "example.test");
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_TRUE(curlIsMapped());
  EXPECT_EQ(curlLibraryError(), "");
}

#endif

}  // namespace
}  // namespace tamsel
