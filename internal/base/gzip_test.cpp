#include "internal/base/gzip.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "internal/testing/temp_dir.h"

namespace base {
namespace {

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

std::string sampleText() {
  std::string text;
  std::mt19937 rng(7);
  for (int i = 0; i < 5000; ++i) text += "<Track Id=\"" + std::to_string(rng() % 1000) + "\"/>\n";
  return text;
}

TEST(Gzip, RoundTripAndFixedHeader) {
  const std::string text = sampleText();
  for (const std::string& input : {std::string(), std::string("x"), text}) {
    auto packed = gzipBytes(input);
    ASSERT_TRUE(packed.ok()) << packed.error().message();
    EXPECT_TRUE(isGzip(*packed));
    // Magic, deflate, no flags, modification time 0, extra flags for level 6, OS unknown.
    EXPECT_EQ(packed->substr(0, 10), bytes({0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff}));
    auto again = gzipBytes(input);
    EXPECT_EQ(*again, *packed);
    auto unpacked = gunzip(*packed);
    ASSERT_TRUE(unpacked.ok()) << unpacked.error().message();
    EXPECT_EQ(*unpacked, input);
  }
  auto fast = gzipBytes(text, GzipOptions{.level = 1});
  auto best = gzipBytes(text, GzipOptions{.level = 9});
  ASSERT_TRUE(fast.ok() && best.ok());
  EXPECT_NE(*fast, *best);
  EXPECT_EQ(*gunzip(*best), text);
  EXPECT_FALSE(gzipBytes(text, GzipOptions{.level = 10}).ok());
}

// A member written in pieces is the same bytes as the whole text compressed at once: stored
// copies of sets are named by the hash of these bytes.
TEST(Gzip, WriterInPiecesGivesTheBytesOfTheWhole) {
  std::string text = sampleText();
  std::mt19937 rng(11);
  for (int i = 0; i < 200000; ++i) text.push_back(static_cast<char>('a' + rng() % 3));  // past one output chunk
  const std::string whole = gzipBytes(text).value();
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{100000}}) {
    GzipWriter writer;
    for (size_t at = 0; at < text.size(); at += piece) ASSERT_FALSE(writer.write(std::string_view(text).substr(at, piece)));
    auto packed = writer.finish();
    ASSERT_TRUE(packed.ok()) << packed.error().message();
    EXPECT_EQ(*packed, whole) << "pieces of " << piece;
  }
  GzipWriter done;
  ASSERT_TRUE(done.finish().ok());
  EXPECT_TRUE(done.write("late"));
  GzipWriter bad(GzipOptions{.level = 10});
  EXPECT_TRUE(bad.write("x"));
  EXPECT_FALSE(bad.finish().ok());
}

TEST(Gzip, ReadsOtherToolsOutputWithNameField) {
  // gzip -9 of a file "named.xml": carries a file name and a real modification time.
  const std::string named = bytes({0x1f, 0x8b, 0x08, 0x08, 0x83, 0xa9, 0x1e, 0x6b, 0x02, 0x03, 0x6e, 0x61, 0x6d, 0x65,
                                   0x64, 0x2e, 0x78, 0x6d, 0x6c, 0x00, 0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x57, 0x28, 0x4e,
                                   0x2d, 0xe1, 0x02, 0x00, 0xa2, 0xba, 0x6f, 0x58, 0x0a, 0x00, 0x00, 0x00});
  auto out = gunzip(named);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out, "hello set\n");
}

TEST(Gzip, ConcatenatedMembersReadAsOneStream) {
  auto a = gzipBytes("first ");
  auto empty = gzipBytes("");
  auto b = gzipBytes("second");
  auto out = gunzip(*a + *empty + *b);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out, "first second");
}

TEST(Gzip, DamagedInputIsAnErrorNeverACrash) {
  const std::string text = sampleText();
  const std::string packed = *gzipBytes(text);
  // Every truncation. The limit (the whole text: no truncation holds more) keeps each read from
  // sizing its output by the garbage where a trailer would be, up to 1032 times the input, which
  // made these few hundred reads take minutes on a loaded machine under the sanitizers.
  for (size_t n = 0; n < packed.size(); n += (n < 64 || n > packed.size() - 64) ? 1 : 97) {
    auto out = gunzip(packed.substr(0, n), text.size());
    ASSERT_FALSE(out.ok()) << n;
    EXPECT_TRUE(out.error().is(kGzipTruncated) || out.error().is(kGzipCorrupt)) << out.error().message();
  }
  EXPECT_TRUE(gunzip(packed.substr(0, packed.size() - 3)).error().is(kGzipTruncated));

  struct Case {
    size_t offset;
    bool fromEnd;  // offset counts back from the end
    const char* message;
  };
  const Case cases[] = {
      {8, true, "gzip: incorrect data check"},    // CRC
      {2, true, "gzip: incorrect length check"},  // size
      {0, false, "gzip: incorrect header check"},
      {2, false, "gzip: unknown compression method"},
  };
  for (const auto& c : cases) {
    std::string bad = packed;
    bad[c.fromEnd ? bad.size() - c.offset : c.offset] ^= 0x01;
    auto out = gunzip(bad);
    ASSERT_FALSE(out.ok()) << c.message;
    EXPECT_EQ(out.error().message(), c.message);
    EXPECT_TRUE(out.error().is(kGzipCorrupt));
  }
  // Garbage after a complete member, and text that is no gzip at all.
  EXPECT_TRUE(gunzip(packed + "trailing").error().is(kGzipCorrupt));
  EXPECT_TRUE(gunzip(packed + std::string(8, '\0')).error().is(kGzipCorrupt));
  EXPECT_TRUE(gunzip("<?xml version=\"1.0\"?>").error().is(kGzipCorrupt));
  EXPECT_FALSE(isGzip("<?xml"));
  EXPECT_FALSE(isGzip("\x1f"));
}

TEST(Gzip, TrailerSizeIsOnlyAHint) {
  // The stated size sizes the output up front: exact, or a lie in either direction.
  const std::string text(3 << 20, 'x');
  std::string gz = *gzipBytes(text);
  EXPECT_EQ(gunzip(gz, 64 << 20).value(), text);
  for (uint32_t stated : {0u, 17u, 0xffffffffu}) {
    std::string lying = gz;
    for (int i = 0; i < 4; ++i) lying[lying.size() - 4 + i] = static_cast<char>((stated >> (8 * i)) & 0xff);
    auto out = gunzip(lying, 64 << 20);
    ASSERT_FALSE(out.ok()) << stated;  // the trailer is checked once the data is read
  }
}

TEST(Gzip, DecompressionIsBounded) {
  const std::string zeros(10 << 20, '\0');
  const std::string bomb = *gzipBytes(zeros, GzipOptions{.level = 9});
  auto out = gunzip(bomb, 1 << 20);
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(out.error().is(kGzipTooLarge));
  EXPECT_EQ(out.error().message(), "gzip: decompressed data exceeds 1048576 bytes");
  EXPECT_EQ(gunzip(bomb, 10 << 20)->size(), zeros.size());  // exactly at the limit is fine
}

TEST(GzipReader, StreamsWithTinyBuffersAndPassesSourceErrors) {
  const std::string text = sampleText();
  const std::string packed = *gzipBytes("part one|") + *gzipBytes(text);
  // A source that hands over one byte at a time, read into a 7-byte buffer.
  std::string_view rest = packed;
  GzipReader reader([&rest](char* buf, size_t) -> Result<size_t> {
    if (rest.empty()) return size_t{0};
    buf[0] = rest[0];
    rest.remove_prefix(1);
    return size_t{1};
  });
  std::string out;
  char buf[7];
  while (true) {
    auto got = reader.read(buf, sizeof buf);
    ASSERT_TRUE(got.ok()) << got.error().message();
    if (*got == 0) break;
    out.append(buf, *got);
  }
  EXPECT_EQ(out, "part one|" + text);
  EXPECT_EQ(reader.produced(), out.size());
  EXPECT_EQ(*reader.read(buf, sizeof buf), 0u);  // stays at the end

  bool first = true;
  GzipReader failing([&](char* b, size_t cap) -> Result<size_t> {
    if (!first) return Error::New("read disk: input/output error");
    first = false;
    const size_t n = std::min<size_t>(cap, 20);
    packed.copy(b, n);
    return n;
  });
  std::string sink(1 << 16, '\0');
  Result<size_t> got = size_t{0};
  do {
    got = failing.read(sink.data(), sink.size());
  } while (got.ok() && *got > 0);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "read disk: input/output error");
  EXPECT_EQ(failing.read(sink.data(), sink.size()).error().message(), "read disk: input/output error");
}

TEST(GzipReader, ReadsFromAFileDescriptor) {
  testing_support::TempDir dir;
  const std::string text = sampleText();
  testing_support::writeFile(dir / "Set.als", *gzipBytes(text));
  const int fd = ::open((dir / "Set.als").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  GzipReader reader(fdSource(fd, (dir / "Set.als").string()));
  std::string out, buf(4096, '\0');
  for (auto got = reader.read(buf.data(), buf.size()); got.ok() && *got > 0; got = reader.read(buf.data(), buf.size())) {
    out.append(buf.data(), *got);
  }
  ::close(fd);
  EXPECT_EQ(out, text);
}

}  // namespace
}  // namespace base
