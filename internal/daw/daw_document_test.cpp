/*
 * Checks the path, file name and compression helpers on strings held in memory, without touching
 * files. Paths are judged by their spelling alone, and compressed bytes are unpacked again to
 * compare them with the input.
 */
#include "internal/daw/document.h"
#include "internal/daw/gzip_bytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/gzip.h"

namespace daw {
namespace {

TEST(DawDocument, RecognisesSetsAndProjectsByExtension) {
  auto als = DocumentForPath("  Songs/Live Set.ALS \n", false);
  ASSERT_TRUE(als.has_value());
  EXPECT_EQ(als->Path, "Songs/Live Set.ALS");
  EXPECT_EQ(als->DAW, "ableton");
  EXPECT_EQ(als->Format, "ableton-live-set");
  EXPECT_EQ(als->Role, "project");

  auto flp = DocumentForPath("beat.Flp", false);
  ASSERT_TRUE(flp.has_value());
  EXPECT_EQ(flp->DAW, "fl-studio");
  EXPECT_EQ(flp->Format, "fl-studio-project");
  EXPECT_EQ(flp->Role, "project");

  auto bare = DocumentForPath(".als", false);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->Path, ".als");

  // Both names would match with false; true as the second argument rules them out.
  for (const char* path : {"beat.flp", "Set.als"}) EXPECT_FALSE(DocumentForPath(path, true)) << path;
  // The extension must end the last path component: a folder called a.als does not count, and a
  // trailing slash spoils the match.
  for (const char* path : {"Set.als.bak", "Song", "/a.als/Song", "/a.b/Song", "", "   ", "x.wav", "Set.als/"}) {
    EXPECT_FALSE(DocumentForPath(path, false)) << path;
  }
}

TEST(DawDocument, SafeFileStem) {
  // Outer white space goes, and the colon, slash and backslash each become a hyphen; the extension
  // stays in the result.
  EXPECT_EQ(SafeFileStem(" My:Song/Mix\\v2.als\r\n"), "My-Song-Mix-v2.als");
  EXPECT_EQ(SafeFileStem("Two\nLines"), "Two Lines");
  EXPECT_EQ(SafeFileStem(" \t\n "), "");
  EXPECT_EQ(SafeFileStem(""), "");
  EXPECT_EQ(SafeFileStem("a\n"), "a");
  EXPECT_EQ(SafeFileStem("\xE3\x80\x80Nuit\xE3\x80\x80"), "Nuit");  // ideographic spaces are white space
  EXPECT_EQ(SafeFileStem(".."), "..");                                // no separator is left to climb with
}

TEST(DawDocument, IsAudioPath) {
  for (const char* path : {"a.wav", "A.WAV", "b.Wave", "c.aif", "d.AIFF", "e.flac", "f.Mp3", "g.m4a", "h.OGG",
                           "/x/y/Kick 01.wav"}) {
    EXPECT_TRUE(IsAudioPath(path)) << path;
  }
  for (const char* path : {"a.wav.asd", "wav", "a.wav/", "a.mp4", "a", "", "dir.wav/file"}) {
    EXPECT_FALSE(IsAudioPath(path)) << path;
  }
}

TEST(DawDocument, GzipBytesIsDeterministicAndReadable) {
  const std::string data = std::string(5000, 'x') + "<Ableton/>";
  auto a = GzipBytes(data);
  auto b = GzipBytes(data);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*a, *b);
  // Header: magic, deflate, no flags, time 0, extra flags, OS 255.
  ASSERT_GE(a->size(), 10u);
  // The explicit length 10 is needed: built from the literal alone, the string would end at the
  // first zero byte, after three bytes.
  EXPECT_EQ(a->substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  auto back = base::gunzip(*a);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, data);
  // Empty input must still give a complete stream that unpacks to nothing.
  auto empty = GzipBytes("");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*base::gunzip(*empty), "");
}

}  // namespace
}  // namespace daw
