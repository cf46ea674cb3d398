// The avatar cache and the avatar reads: pictures from a loopback stub standing in for the
// helper's avatar route, the cache file, and the limits on what the plug-in decodes. The read
// limits test takes a few seconds: each read through JUCE's network layer takes about 100 ms
// here, and the over-size body is 2 MiB.
#include "plugin/account/AccountAvatarCache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizers' runtime has this entry point; GCC's packages ship no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

#include "plugin/account/AvatarLoader.h"
#include "plugin/helper/HelperTransport.h"
#include "plugin/testing/HealthProof.h"
#include "plugin/testing/MessageLoop.h"
#include "plugin/testing/StubHelperServer.h"

namespace {

using pelmo_testing::pumpUntil;
using pelmo_testing::StubHelperServer;
using pelmo_testing::StubReply;
using pelmo_testing::StubRequest;

// Encodes a plain image with JUCE's own writer, so that header, chunks and pixel data agree.
std::string pngBytes(int width, int height) {
  juce::Image image(juce::Image::ARGB, width, height, true);
  image.clear(image.getBounds(), juce::Colours::teal);
  juce::MemoryOutputStream out;
  juce::PNGImageFormat().writeImageToStream(image, out);
  return out.toString().isEmpty() ? std::string() : std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

// A PNG signature and header that claim a size, followed by nothing a decoder could use.
std::string pngHeaderClaiming(uint32_t width, uint32_t height) {
  // The length is given because the literal holds zero bytes, at which a plain C string would end:
  // 8 bytes of signature, 4 of chunk length and 4 of chunk type.
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (uint32_t value : {width, height}) {
    // PNG numbers are big-endian: 20000 is 0x4E20 and becomes 00 00 4E 20.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(char((value >> shift) & 0xff));
  }
  // Five more bytes complete the 13-byte header. The zeros after it stand where the checksum and
  // the data chunks belong, so the size can be read but no picture can be decoded.
  bytes.append("\x08\x06\0\0\0", 5);
  bytes.append(64, '\0');
  return bytes;
}

// The largest single allocation made while `watching`: a decoder that trusted an image's header
// would ask for the whole picture at once. Only the sanitizers' allocator can report allocations;
// elsewhere nothing is recorded and `largestAllocationDuring` gives 0.
std::atomic<bool> watchingAllocations{false};
// The size in bytes of one request, not a running total.
std::atomic<size_t> largestAllocation{0};

// Runs `work` with recording switched on and returns the peak. Allocations of other threads, such
// as the stub server's, count as well, so a limit tested against it needs some room.
template <typename Work>
size_t largestAllocationDuring(Work&& work) {
#if defined(__SANITIZE_ADDRESS__)
  // A static local, so repeated calls of one instantiation install the hooks once. They stay
  // installed afterwards, and the flag decides whether they record.
  static const bool installed = [] {
    return __sanitizer_install_malloc_and_free_hooks(
               [](const volatile void*, size_t size) {
                 if (!watchingAllocations.load(std::memory_order_relaxed)) return;
                 size_t seen = largestAllocation.load(std::memory_order_relaxed);
                 // A failed exchange reloads `seen`, so the loop ends when this size is stored or
                 // another thread has stored one at least as large.
                 while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
                 }
               },
               [](const volatile void*) {}) != 0;
  }();
  EXPECT_TRUE(installed);
#endif
  // Reset before the flag goes up, so that nothing from an earlier measurement remains.
  largestAllocation = 0;
  watchingAllocations = true;
  work();
  watchingAllocations = false;
  return largestAllocation.load();
}

// Gives each test its own folder, a stub helper with a token, a fixed service origin and a clock
// that moves only when the test moves it. Tests add replies with serve() and build caches with
// makeCache(). Several caches in one test share nothing but the cache file, as separate host
// sessions would.
class AvatarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.createDirectory());
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      ::setenv(name, root.getChildFile(name).getFullPathName().toRawUTF8(), 1);
    }
    ::setenv("PELMO_APP_URL", "https://svc.test", 1);
    corvalenTesting::setHelperBaseURL(helper.baseURL());
    // The token file is located after the variables above are set, so that a path derived from
    // them lies inside this test's folder.
    ASSERT_TRUE(corvalenHelperTokenFile().getParentDirectory().createDirectory());
    ASSERT_TRUE(corvalenHelperTokenFile().replaceWithText(token));
  }
  void TearDown() override {
    corvalenTesting::setHelperBaseURL({});
    // Withdraws the exception that the redirect test grants to a loopback origin, so that it
    // cannot weaken a later test.
    corvalenTesting::allowLoopbackAvatarOrigin({});
    ::unsetenv("PELMO_APP_URL");
    // Runs while `gui` still exists, because the members are destroyed only after TearDown.
    juce::DeletedAtShutdown::deleteAll();
    root.deleteRecursively();
  }

  // May be called between requests, since the handler looks routes up under the same lock. A
  // second call for one target replaces its reply.
  void serve(const std::string& target, StubReply reply) {
    std::lock_guard<std::mutex> lock(mutex);
    routes[target] = std::move(reply);
  }

  // Compares the whole target, query included; each match adds 1.
  size_t requestsFor(StubHelperServer& server, const std::string& target) {
    size_t count = 0;
    for (const auto& request : server.requests()) count += request.target == target;
    return count;
  }

  // Owned by a shared_ptr because the cache hands weak pointers to its loads. The clock reads
  // `now`, so back-off tests need no real waiting.
  std::shared_ptr<CorvalenAccountAvatarCache> makeCache() {
    return std::make_shared<CorvalenAccountAvatarCache>(avatarFile(), [this] { return now.load(); });
  }
  // SetUp does not create the parent folders, so a first store has to make them.
  juce::File avatarFile() const { return root.getChildFile("support/Pelmo/account-avatar.json"); }

  // Requests `url` and waits for the answer.
  juce::Image requestAndWait(CorvalenAccountAvatarCache& cache, const juce::String& url,
                             CorvalenAccountAvatarCache::Loader loader) {
    // The callback may run inside request(), for a known picture or a recent failure, or later
    // from the cache's timer. The flag covers both cases, and the wait must pump messages because
    // the timer fires on this thread.
    bool answered = false;
    juce::Image answer;
    cache.request(url, std::move(loader), [&](juce::Image picture) {
      answered = true;
      answer = picture;
    });
    EXPECT_TRUE(pumpUntil([&] { return answered; }));
    return answer;
  }

  // Declared first and so destroyed last: JUCE's message system must outlive the other members.
  juce::ScopedJuceInitialiser_GUI gui;
  juce::File root = juce::File::createTempFile("avatar-cache");
  // Milliseconds. Atomic, so that it can be moved whichever thread reads it.
  std::atomic<uint32_t> now{100000};
  std::mutex mutex;
  // Replies by exact request target, guarded by `mutex`.
  std::map<std::string, StubReply> routes;
  const std::string token = std::string(64, 'e');
  // Declared last so that it is destroyed first; its handler uses the token, the routes and the
  // lock.
  StubHelperServer helper{[this](const StubRequest& request) {
    // Health requests are answered with the token's proof before the routes are searched. A target
    // without a route gets a plain 404.
    if (auto health = pelmo_testing::provenHealthReply(request, token)) return *health;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = routes.find(request.target);
    return it == routes.end() ? StubReply{404, "404 page not found", "text/plain"} : it->second;
  }};
};

// Follows one picture through its whole life: fetched and shrunk, written to disk, read by a
// second cache, refused for another URL or origin, and finally cleared.
TEST_F(AvatarTest, PictureFromTheHelperRouteIsKeptInMemoryAndOnDisk) {
  serve("/account/avatar", {200, pngBytes(300, 200), "image/png"});
  const juce::String url = "https://img.test/a.png";
  auto cache = makeCache();
  const auto picture = requestAndWait(*cache, url, [url] { return loadAccountAvatar(url); });
  ASSERT_TRUE(picture.isValid());
  EXPECT_EQ(picture.getWidth(), 256);
  // 200 times 256/300 is 170.67, which rounds to 171.
  EXPECT_EQ(picture.getHeight(), 171);
  EXPECT_EQ(cache->image().getWidth(), 256);
  const auto avatarRequest = helper.routeRequests().back();
  EXPECT_EQ(avatarRequest.headers.at("accept"), "image/png,image/jpeg,image/gif,*/*");
  EXPECT_EQ(avatarRequest.headers.at("user-agent"), "PelmoVST/0.21.0-beta.1");

  ASSERT_TRUE(avatarFile().existsAsFile());
  struct stat info {};
  ASSERT_EQ(::stat(avatarFile().getFullPathName().toRawUTF8(), &info), 0);
  // Read and write for the owner and nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto text = avatarFile().loadFileAsString();
  // The document is written as compact JSON on one line.
  EXPECT_FALSE(text.containsChar('\n'));
  const auto stored = juce::JSON::parse(text);
  EXPECT_EQ(int(stored["schemaVersion"]), 1);
  EXPECT_EQ(stored["appUrl"].toString(), "https://svc.test");
  EXPECT_EQ(stored["url"].toString(), url);
  EXPECT_TRUE(text.startsWith("{\"schemaVersion\""));
  EXPECT_EQ(root.getChildFile("support/Pelmo").findChildFiles(juce::File::findFiles, false).size(), 1)
      << "no temporary file is left";

  // A new window of a new host session: the picture comes from the file, without the network.
  const auto before = helper.routeRequests().size();
  // This cache has an empty memory, so the picture can only come from the file. The blanks around
  // the URL show that select() trims it before the comparison.
  auto next = makeCache();
  next->select(" " + url + " ");
  ASSERT_TRUE(next->image().isValid());
  EXPECT_EQ(next->image().getWidth(), 256);
  EXPECT_EQ(next->image().getHeight(), 171);
  bool answered = false;
  // The empty loader would give an invalid picture, so `answered` becomes true only if the stored
  // one is used. No messages are pumped: the callback must run inside request().
  next->request(url, {}, [&](juce::Image image) { answered = image.isValid(); });
  EXPECT_TRUE(answered) << "a known picture answers at once";
  EXPECT_EQ(helper.routeRequests().size(), before);

  // The file serves only its own URL, exactly, and only for the origin it was written for.
  auto other = makeCache();
  // Differs from the stored URL only in the case of one letter.
  other->select("https://img.test/A.png");
  EXPECT_FALSE(other->image().isValid());
  ::setenv("PELMO_APP_URL", "https://other.test/", 1);
  auto foreign = makeCache();
  foreign->select(url);
  EXPECT_FALSE(foreign->image().isValid());
  // A blank setting means the built-in origin, as for the helper.
  ::setenv("PELMO_APP_URL", "  ", 1);
  EXPECT_EQ(avatarAppURL(), "https://pelmo.app");
  ::setenv("PELMO_APP_URL", " https://svc.test// ", 1);
  // Blanks go first and then every trailing slash, here two.
  EXPECT_EQ(avatarAppURL(), "https://svc.test");

  next->clear();
  EXPECT_FALSE(avatarFile().exists());
  EXPECT_FALSE(next->image().isValid());
}

// Works through the loader's limits one by one: the address, the declared size, damaged data, the
// body length, the status and the redirects. Most replies are served from the helper's own
// address, which the loader accepts, so that the address check does not hide the limit under test.
TEST_F(AvatarTest, DirectReadRefusesPlainHttpOversizedHeadersAndBodies) {
  serve("/pic.png", {200, pngBytes(40, 40), "image/png"});
  // The helper's own address is plain http by design; any other http address is refused
  // before a byte is sent.
  EXPECT_TRUE(loadAvatarImage(corvalenHelperBaseURL() + "/pic.png").isValid());
  // Serves a perfectly good picture, so a refusal can only come from its address. Its empty
  // request list shows that the check runs before connecting.
  StubHelperServer elsewhere([](const StubRequest&) { return StubReply{200, pngBytes(40, 40), "image/png"}; });
  EXPECT_FALSE(loadAvatarImage(juce::String(elsewhere.baseURL()) + "/pic.png").isValid());
  EXPECT_FALSE(loadAccountAvatar(juce::String(elsewhere.baseURL()) + "/pic.png").isValid());
  EXPECT_TRUE(elsewhere.requests().empty());

  // A header that claims 20,000 by 20,000 pixels is refused before decoding: the decoder would
  // take 1.6 GB for it.
  serve("/huge.png", {200, pngHeaderClaiming(20000, 20000), "image/png"});
  const size_t largest = largestAllocationDuring(
      [] { EXPECT_FALSE(loadAvatarImage(corvalenHelperBaseURL() + "/huge.png").isValid()); });
  // 64 MiB lies far above what the small reply needs and far below the 1.6 GB of a full decode.
  // Without the address sanitizer the measured value is 0 and only the refusal is tested.
  EXPECT_LT(largest, size_t{64} << 20) << "the picture's pixels were allocated";
  // A picture of a fitting size whose chunks are corrupt gives nothing, and the host lives on.
  serve("/corrupt.png", {200, pngHeaderClaiming(40, 40), "image/png"});
  EXPECT_FALSE(loadAvatarImage(corvalenHelperBaseURL() + "/corrupt.png").isValid());
  std::string truncated = pngBytes(40, 40);
  // Half of the file keeps the header intact, so the size check passes and the decoder meets the
  // missing data.
  truncated.resize(truncated.size() / 2);
  serve("/truncated.png", {200, truncated, "image/png"});
  EXPECT_FALSE(loadAvatarImage(corvalenHelperBaseURL() + "/truncated.png").isValid());
  // The loader takes up to 4096 pixels a side, far more than the 256 that the cache keeps, since
  // the cache shrinks what it gets.
  serve("/edge.png", {200, pngBytes(4096, 1), "image/png"});
  EXPECT_TRUE(loadAvatarImage(corvalenHelperBaseURL() + "/edge.png").isValid());
  serve("/wide.png", {200, pngBytes(4097, 1), "image/png"});
  EXPECT_FALSE(loadAvatarImage(corvalenHelperBaseURL() + "/wide.png").isValid());
  // One byte more than 2 MiB.
  serve("/big", {200, std::string(2097153, 'x'), "image/png"});
  EXPECT_FALSE(loadAvatarImage(corvalenHelperBaseURL() + "/big").isValid());
  serve("/text", {200, "not an image", "text/plain"});
  EXPECT_FALSE(loadAvatarImage(corvalenHelperBaseURL() + "/text").isValid());
  // The body is a valid picture, so the status alone must cause the refusal.
  serve("/gone", {500, pngBytes(40, 40), "image/png"});
  EXPECT_FALSE(loadAvatarImage(corvalenHelperBaseURL() + "/gone").isValid());
  EXPECT_FALSE(loadAvatarImage("   ").isValid());

  // Redirects are checked hop by hop. A loopback stub cannot speak https, so this test lets one
  // stub's origin stand in for an https one; a hop to any other http address stays refused.
  StubHelperServer cdn([&](const StubRequest& request) {
    // Four behaviours by target: a picture, a relative redirect to it, a redirect to itself, and
    // for other targets a redirect to the stub that is not allowed.
    if (request.target == "/pic.png") return StubReply{200, pngBytes(40, 40), "image/png"};
    if (request.target == "/moved") return StubReply{302, "", "text/plain", 0, "Location: /pic.png\r\n"};
    if (request.target == "/loop") return StubReply{302, "", "text/plain", 0, "Location: /loop\r\n"};
    return StubReply{302, "", "text/plain", 0, "Location: " + elsewhere.baseURL() + "/pic.png\r\n"};
  });
  const juce::String cdnBase(cdn.baseURL());
  // Tried before the exception is granted, to show that the later successes depend on it.
  EXPECT_FALSE(loadAvatarImage(cdnBase + "/pic.png").isValid());
  EXPECT_TRUE(cdn.requests().empty());
  corvalenTesting::allowLoopbackAvatarOrigin(cdnBase);
  EXPECT_TRUE(loadAvatarImage(cdnBase + "/pic.png").isValid());
  EXPECT_TRUE(loadAvatarImage(cdnBase + "/moved").isValid());
  EXPECT_FALSE(loadAvatarImage(cdnBase + "/away").isValid());
  // The first hop was allowed and followed, yet its target was never contacted.
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_FALSE(loadAvatarImage(cdnBase + "/loop").isValid());
  EXPECT_EQ(requestsFor(cdn, "/loop"), 6u) << "the first read and at most five redirects";
}

// Checks the size that declaredImageSize reads from the leading bytes of each format, and that it
// gives no size at all when the data ends too early or has no frame.
TEST(AvatarHeaderTest, DeclaredSizes) {
  auto bytes = [](std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(char(v));
    return out;
  };
  // A JPEG frame header stores the height before the width, both big-endian: 0x4E20 is 20000 and
  // 0x0258 is 600. The segment in front must be skipped by its length, which counts its own two
  // bytes.
  const std::string jpeg =  // SOI, APP0 of 4 bytes, SOF2 of 600 by 20000
      bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xC2, 0x00, 0x0B, 0x08, 0x4E, 0x20, 0x02, 0x58,
             0x01, 0x01, 0x11, 0x00, 0xFF, 0xDA});
  // GIF numbers are little-endian, so 0x60 0xEA is 60000. The reader must report the frame and not
  // the small screen, since the frame decides how much is decoded.
  const std::string gifHugeFrame =  // screen 10 by 10, no palette, a frame of 60000 by 10
      std::string("GIF89a") + bytes({10, 0, 10, 0, 0, 0, 0}) + bytes({0x21, 0xF9, 4, 0, 0, 0, 0, 0}) +
      bytes({0x2C, 0, 0, 0, 0, 0x60, 0xEA, 10, 0, 0});
  struct Case {
    const char* name;
    std::string data;
    bool known;
    int width, height;
  };
  // The cut PNG keeps 20 bytes, which end after the width and before the height. The cut JPEG
  // keeps 12, which end after the frame's length field and before its size.
  const Case cases[] = {
      {"png", pngHeaderClaiming(20000, 20000), true, 20000, 20000},
      {"png 300 by 200", pngBytes(300, 200), true, 300, 200},
      {"jpeg frame after a segment", jpeg, true, 600, 20000},
      {"gif frame larger than its screen", gifHugeFrame, true, 60000, 10},
      {"truncated png", pngHeaderClaiming(1, 1).substr(0, 20), false, 0, 0},
      {"truncated jpeg", jpeg.substr(0, 12), false, 0, 0},
      {"gif without a frame", std::string("GIF87a") + bytes({10, 0, 10, 0, 0, 0, 0, 0x3B}), false, 0, 0},
      {"webp", "RIFF\x10\0\0\0WEBPVP8 ", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto size = declaredImageSize(c.data.data(), c.data.size());
    // Stops the test on a mismatch; rows without a size then have nothing more to compare.
    ASSERT_EQ(size.has_value(), c.known);
    if (!size) continue;
    EXPECT_EQ(size->width, c.width);
    EXPECT_EQ(size->height, c.height);
  }
}

// boundedPNG looks at the header alone: 256 is the last accepted side and 257 the first refused.
// The 23-byte row is one byte short of a complete size.
TEST(AvatarHeaderTest, StoredPicturesAreBoundedPNGs) {
  const std::pair<std::string, bool> cases[] = {
      {pngBytes(256, 256), true},   {pngBytes(1, 1), true},
      {pngBytes(257, 1), false},    {pngHeaderClaiming(20000, 20000), false},
      {pngBytes(8, 8).substr(0, 23), false}, {std::string(100, 'x'), false},
  };
  for (const auto& [bytes, bounded] : cases) EXPECT_EQ(boundedPNG(bytes.data(), bytes.size()), bounded);
}

// Each fault in the file must read as "no picture", never as an error.
TEST_F(AvatarTest, CorruptCacheFilesGiveNoPicture) {
  const juce::String url = "https://img.test/a.png";
  const auto good = juce::Base64::toBase64(pngBytes(8, 8).data(), pngBytes(8, 8).size());
  // Builds the stored document by hand. Origin and URL are always the right ones, so a row can
  // fail only through its schema or its picture, or by being cut.
  auto file = [&](const juce::String& schema, const juce::String& png) {
    return "{\"schemaVersion\":" + schema + ",\"appUrl\":\"https://svc.test\",\"url\":\"" + url +
           "\",\"png\":\"" + png + "\"}";
  };
  ASSERT_TRUE(avatarFile().getParentDirectory().createDirectory());
  // A picture of a fitting size whose chunks were damaged on disk: no picture, and no crash.
  const auto damaged = pngHeaderClaiming(40, 40);
  // The first row must succeed; it proves that the hand-built form is accepted and gives the
  // refusals below their meaning. The 300 by 8 picture is a sound PNG and fails only for its
  // width. Dropping three characters leaves the JSON unclosed.
  const std::pair<juce::String, bool> cases[] = {
      {file("1", good), true},
      {file("1", juce::Base64::toBase64(damaged.data(), damaged.size())), false},
      {file("2", good), false},
      {file("1", "not base64!"), false},
      {file("1", juce::Base64::toBase64(pngBytes(300, 8).data(), pngBytes(300, 8).size())), false},
      {file("1", good).dropLastCharacters(3), false},
      {juce::String(), false},
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(text.substring(0, 40));
    ASSERT_TRUE(avatarFile().replaceWithText(text));
    // A new cache for each row, because select() returns early when the URL has not changed and
    // would not read the file again.
    auto cache = makeCache();
    cache->select(url);
    EXPECT_EQ(cache->image().isValid(), shown);
  }
}

// Counts loader runs against answers to show when requests share a load, when a failure is
// answered without one, and when loading resumes.
TEST_F(AvatarTest, OneLoadPerURLAndFailuresWaitTenSeconds) {
  auto cache = makeCache();
  // The loader runs on a pool thread while the test reads and sets these, hence the atomics.
  std::atomic<int> loads{0};
  std::atomic<bool> succeed{false};
  auto loader = [&] {
    ++loads;
    if (!succeed) return juce::Image();
    juce::Image image(juce::Image::ARGB, 1000, 10, true);
    return image;
  };
  int answers = 0;
  juce::Image last;
  auto callback = [&](juce::Image image) {
    ++answers;
    last = image;
  };
  cache->request("https://img.test/f.png", loader, callback);
  // The first load is still pending, as its completion needs the message loop. This request
  // therefore joins it, and one run of the loader gives two answers.
  cache->request("https://img.test/f.png", loader, callback);
  ASSERT_TRUE(pumpUntil([&] { return answers == 2; }));
  EXPECT_EQ(loads, 1);
  EXPECT_FALSE(last.isValid());

  now += 5000;  // within the back-off: answered at once, no load
  succeed = true;
  cache->request("https://img.test/f.png", loader, callback);
  // Checked without pumping: the answer within the back-off comes from inside request().
  EXPECT_EQ(answers, 3);
  EXPECT_EQ(loads, 1);

  now += 6000;  // 11 s after the failure: loaded again, stored 256 by 3
  last = requestAndWait(*cache, "https://img.test/f.png", loader);
  EXPECT_EQ(loads, 2);
  ASSERT_TRUE(last.isValid());
  EXPECT_EQ(last.getWidth(), 256);
  // 1000 by 10 is scaled by 0.256, and a height of 2.56 rounds to 3.
  EXPECT_EQ(last.getHeight(), 3);
}

TEST_F(AvatarTest, PicturesShrinkToTheChipKeepingTheirShape) {
  // 256 by 300 is scaled by 256/300, so the width of 218.45 becomes 218. A picture exactly at the
  // limit stays as it is, and a smaller one is not enlarged.
  const std::tuple<int, int, int, int> sizes[] = {{256, 300, 218, 256}, {256, 256, 256, 256}, {40, 20, 40, 20}};
  int index = 0;
  for (const auto& [width, height, expectedWidth, expectedHeight] : sizes) {
    auto cache = makeCache();
    // The index gives each size its own URL. With a shared one, the new cache would find the
    // previous picture in the file and never call the loader.
    const auto picture =
        requestAndWait(*cache, "https://img.test/" + juce::String(index++) + ".png",
                       [width = width, height = height] { return juce::Image(juce::Image::ARGB, width, height, true); });
    ASSERT_TRUE(picture.isValid());
    EXPECT_EQ(picture.getWidth(), expectedWidth);
    EXPECT_EQ(picture.getHeight(), expectedHeight);
  }
}

// Overlaps an old load with a new one, then compares requests after shutdown() with one after
// rearm().
TEST_F(AvatarTest, AnotherURLOrShutdownDropsWhatWaits) {
  auto cache = makeCache();
  std::atomic<bool> release{false};
  // Holds its pool thread until `release` is set, so the URL is sure to change while the old load
  // still runs.
  auto slowLoader = [&] {
    while (!release) juce::Thread::sleep(2);
    return juce::Image(juce::Image::ARGB, 8, 8, true);
  };
  bool oldAnswered = false;
  cache->request("https://img.test/old.png", slowLoader, [&](juce::Image) { oldAnswered = true; });
  // Drops the old callback and frees the cache to start a load for the new URL.
  cache->select("https://img.test/new.png");
  release = true;
  const auto fresh = requestAndWait(*cache, "https://img.test/new.png",
                                    [] { return juce::Image(juce::Image::ARGB, 16, 16, true); });
  EXPECT_EQ(fresh.getWidth(), 16);
  // Waits until the old load's completion has been drained too; checking earlier could pass simply
  // because it had not arrived yet.
  ASSERT_TRUE(pumpUntil([&] { return cache->idle(); }));
  EXPECT_FALSE(oldAnswered) << "the old URL's waiters are dropped without a call";
  EXPECT_EQ(cache->image().getWidth(), 16) << "the old load's late result is ignored";

  // After shutdown: the current picture for the current URL, nothing for another, at once.
  cache->shutdown(500);
  juce::Image answer;
  bool answered = false;
  // Answered from inside request(), so no messages are pumped. The loader is not run, since a
  // cache that is shut down starts no load.
  cache->request("https://img.test/new.png", slowLoader, [&](juce::Image image) {
    answered = true;
    answer = image;
  });
  EXPECT_TRUE(answered);
  EXPECT_EQ(answer.getWidth(), 16);
  answered = false;
  cache->request("https://img.test/third.png", slowLoader, [&](juce::Image image) {
    answered = true;
    answer = image;
  });
  EXPECT_TRUE(answered);
  // A picture is never handed out for a URL it does not belong to, even after shutdown.
  EXPECT_FALSE(answer.isValid());
  cache->rearm();
  // The refused request did not select this URL, so here it is new to the cache and loads
  // normally.
  EXPECT_EQ(requestAndWait(*cache, "https://img.test/third.png",
                           [] { return juce::Image(juce::Image::ARGB, 4, 4, true); })
                .getWidth(),
            4);
}

}  // namespace
