/*
 * These tests check how FileRef blocks in a set's text are swapped for short project-relative
 * ones: in one string, in pieces through FileRefBlockRewriter, and as whole plain or
 * gzip-compressed sets. Further cases cover how a target is picked from the files on disk and how
 * the same rewrites reach the set model. The piecewise and compressed cases take the output of
 * rewriteAbletonFileRefBlocks as their expected value, so they rest on the literal result spelled
 * out in the first case. The disk case adds files between lookups, so its steps depend on their
 * order.
 */
#include "internal/store/scan/portable_sets.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/base/gzip.h"
#include "internal/daw/gzip_bytes.h"
#include "internal/testing/scan_test_support.h"

namespace store {
namespace {

using scan_testing::ScanFixture;

// The block is indented with tabs while a rewritten one comes out with two spaces, so replaced
// text is easy to tell from copied text. The maps below find it by its Path value.
const char* kBlock =
    "<FileRef Id=\"7\">\n"
    "\t<RelativePathType Value=\"1\" />\n"
    "\t<RelativePath Value=\"../../Loops/kick.wav\" />\n"
    "\t<Path Value=\"/Users/me/Loops/kick.wav\" />\n"
    "\t<OriginalFileSize Value=\"10\" />\n"
    "</FileRef>";

TEST(PortableSetsTest, RewritesOnlyMatchingBlocks) {
  // FileRefs and FileReference share their first characters with FileRef, so a search for the bare
  // prefix would stop at them. The last block is a real one that no key names.
  std::string xml = std::string("<Ableton><FileRefs/><FileReference/>\n") + kBlock +
                    "\n<FileRef><Path Value=\"/elsewhere.wav\" /></FileRef></Ableton>";
  // The key has blanks at both ends and must still match, so keys are trimmed. The target holds an
  // ampersand and a quote, which have to be escaped to stay valid inside an attribute.
  std::string out = rewriteAbletonFileRefBlocks(xml, {{" /Users/me/Loops/kick.wav ", "Samples/Collected/k&\"q.wav"}});
  // The opening tag keeps its Id, while the absolute path and the file size are gone.
  EXPECT_EQ(out,
            "<Ableton><FileRefs/><FileReference/>\n"
            "<FileRef Id=\"7\">\n"
            "  <RelativePathType Value=\"3\" />\n"
            "  <RelativePath Value=\"Samples/Collected/k&amp;&quot;q.wav\" />\n"
            "  <Type Value=\"1\" />\n"
            "</FileRef>\n"
            "<FileRef><Path Value=\"/elsewhere.wav\" /></FileRef></Ableton>");
  EXPECT_EQ(nextAbletonFileRefStart("<FileRefs><FileReference>", 0), -1);
  EXPECT_EQ(rewriteAbletonFileRefBlocks(xml, {}), xml);
  EXPECT_EQ(rewriteAbletonFileRefBlocks(xml, {{"/nothing.wav", "x.wav"}}), xml);
}

TEST(PortableSetsTest, KeysMatchTheirEscapedSpelling) {
  // Keys are given as plain paths but compared with escaped text: R&B in the map has to find
  // R&amp;B here.
  std::string xml = "<FileRef><Path Value=\"/Loops/R&amp;B.wav\" /></FileRef>";
  std::string out = rewriteAbletonFileRefBlocks(xml, {{"/Loops/R&B.wav", "Samples/Collected/R&B.wav"}});
  EXPECT_NE(out.find("<RelativePath Value=\"Samples/Collected/R&amp;B.wav\" />"), std::string::npos) << out;
}

TEST(PortableSetsTest, UnclosedBlockIsCopied) {
  // The first block is closed and gets rewritten; the second never closes, so its end is unknown
  // and it must come out untouched.
  std::string xml = std::string(kBlock) + "<FileRef><Path Value=\"/Users/me/Loops/kick.wav\" />";
  std::string out = rewriteAbletonFileRefBlocks(xml, {{"/Users/me/Loops/kick.wav", "k.wav"}});
  // The unclosed block is exactly 50 characters long, so this compares all of it.
  EXPECT_EQ(out.substr(out.size() - 50), xml.substr(xml.size() - 50));
  // The first and last find agree when the old path occurs once: it survives in the unclosed block
  // and is gone from the closed one.
  EXPECT_EQ(out.find("/Users/me/Loops/kick.wav"), out.rfind("/Users/me/Loops/kick.wav"));
}

TEST(PortableSetsTest, DeviceBlockDoesNotMatchByLibraryPath) {
  std::string xml =
      "<MxDPatchRef Id=\"0\">\n  <FileRef>\n<RelativePathType Value=\"2\" />\n<RelativePath Value=\"Echo.amxd\" />\n"
      "<Path Value=\"/Users/me/Library/Echo.amxd\" />\n</FileRef></MxDPatchRef>";
  EXPECT_TRUE(abletonDeviceFileRefBlock(xml, static_cast<int64_t>(xml.find("<FileRef>"))));
  // In a device block the relative path is relative to a library, not to the project, so a key
  // equal to it must not match. The absolute path in the next check does.
  EXPECT_EQ(rewriteAbletonFileRefBlocks(xml, {{"Echo.amxd", "Devices/Echo.amxd"}}), xml);
  EXPECT_NE(rewriteAbletonFileRefBlocks(xml, {{"/Users/me/Library/Echo.amxd", "Devices/Echo.amxd"}}), xml);
}

TEST(PortableSetsTest, PortableBytesKeepTheCompression) {
  // White space ahead of the root element must not stop the text from being taken as an
  // uncompressed set.
  std::string plain = "\n\n<Ableton>" + std::string(kBlock) + "</Ableton>";
  FileRewriteMap map = {{"/Users/me/Loops/kick.wav", "Samples/kick.wav"}};
  auto p = portableAbletonSetBytes(plain, map);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_TRUE(p->changed);
  EXPECT_FALSE(base::isGzip(p->bytes));
  auto gz = portableAbletonSetBytes(testing_support::gzipForTest(plain), map);
  ASSERT_TRUE(gz.ok());
  EXPECT_TRUE(base::isGzip(gz->bytes));
  // The decompressed texts are compared, since this input was compressed by a test helper.
  EXPECT_EQ(base::gunzip(gz->bytes).value(), p->bytes);
  auto unchanged = portableAbletonSetBytes(plain, {{"/x.wav", "y.wav"}});
  ASSERT_TRUE(unchanged.ok());
  EXPECT_FALSE(unchanged->changed);
  EXPECT_EQ(unchanged->bytes, plain);
  EXPECT_FALSE(portableAbletonSetBytes("not a set", map).ok());
}

// A set's text arrives in pieces of any size; the rewrite must not depend on where they split
// (a tag or a block across two pieces, a device tag long before its block).
TEST(PortableSetsTest, RewriteInPiecesMatchesTheWholeText) {
  const std::string device =
      "<MxDPatchRef Id=\"0\">\n  \t<FileRef>\n<RelativePathType Value=\"2\" />\n<RelativePath Value=\"Echo.amxd\" />\n"
      "<Path Value=\"/Users/me/Library/Echo.amxd\" />\n</FileRef></MxDPatchRef>";
  // At 300 characters the filler spans several whole pieces of even the largest size, 64, so some
  // writes carry no tag at all.
  const std::string filler(300, ' ');
  // The endings differ on purpose: a closed text, a tag cut off after its name, a block that never
  // closes, and text without tags. In the last three, finish() has to deliver whatever is still
  // held.
  const std::vector<std::string> texts = {
      std::string("<Ableton><FileRefs/><FileReference/>\n") + kBlock + filler + "<FileRef><Path Value=\"/elsewhere.wav\" /></FileRef>" + kBlock + "</Ableton>",
      "<Ableton>" + device + filler + device + "<FileRef",
      std::string(kBlock) + "<FileRef><Path Value=\"/Users/me/Loops/kick.wav\" />" + filler,
      "no tags at all" + filler,
  };
  // The two device keys lead to different targets, so a rewriter that forgot the device tag
  // between pieces could pick Devices/Echo.amxd where Devices/E.amxd is due.
  const FileRewriteMap rewrites = {{"/Users/me/Loops/kick.wav", "Samples/kick.wav"}, {"Echo.amxd", "Devices/Echo.amxd"},
                                   {"/Users/me/Library/Echo.amxd", "Devices/E.amxd"}};
  for (const std::string& text : texts) {
    const std::string whole = rewriteAbletonFileRefBlocks(text, rewrites);
    for (size_t piece : {size_t{1}, size_t{5}, size_t{9}, size_t{64}}) {
      std::string out;
      FileRefBlockRewriter rewriter(rewrites, [&](std::string_view p) { out.append(p); });
      for (size_t at = 0; at < text.size(); at += piece) rewriter.write(std::string_view(text).substr(at, piece));
      rewriter.finish();
      EXPECT_EQ(out, whole) << "pieces of " << piece << ": " << text;
      EXPECT_EQ(rewriter.changed(), whole != text);
    }
  }
}

// A large set passes through holding no more than a piece and the text since the last tag.
TEST(PortableSetsTest, RewriteHoldsOnlyTheTextSinceTheLastTag) {
  std::string xml = "<Ableton>";
  for (int i = 0; i < 40000; ++i) {
    xml += "<MidiNoteEvent Time=\"" + std::to_string(i) + "\" Duration=\"0.25\" Velocity=\"100\" />\n";
    // The block lands in the middle, so the bound is measured both before and after a rewrite.
    if (i == 20000) xml += kBlock;
  }
  xml += "</Ableton>";
  ASSERT_GT(xml.size(), size_t{2} << 20);
  size_t passed = 0;
  size_t held = 0;
  FileRefBlockRewriter rewriter({{"/Users/me/Loops/kick.wav", "Samples/kick.wav"}},
                                [&](std::string_view p) { passed += p.size(); });
  constexpr size_t kPiece = 1 << 16;
  for (size_t at = 0; at < xml.size(); at += kPiece) {
    rewriter.write(std::string_view(xml).substr(at, kPiece));
    held = std::max(held, rewriter.heldBytes());
  }
  rewriter.finish();
  EXPECT_TRUE(rewriter.changed());
  // heldBytes() reports capacity rather than length, so the limit leaves room for the string's
  // growth: 256 KiB, against a text of more than 2 MiB.
  EXPECT_LT(held, 4 * kPiece);
  EXPECT_EQ(passed, rewriteAbletonFileRefBlocks(xml, {{"/Users/me/Loops/kick.wav", "Samples/kick.wav"}}).size());
}

// The compressed copy is the bytes of compressing the rewritten text at once, also when the first
// change comes far into the set (the copy then starts from the text read again).
TEST(PortableSetsTest, CompressedCopyIsTheWholeRewriteCompressed) {
  std::string xml = "<Ableton>";
  for (int i = 0; i < 20000; ++i) xml += "<Note Time=\"" + std::to_string(i) + "\" />\n";
  xml += std::string(kBlock) + "</Ableton>";
  const FileRewriteMap map = {{"/Users/me/Loops/kick.wav", "Samples/kick.wav"}};
  auto gz = portableAbletonSetBytes(daw::GzipBytes(xml).value(), map);
  ASSERT_TRUE(gz.ok()) << gz.error().message();
  EXPECT_TRUE(gz->changed);
  EXPECT_EQ(gz->bytes, daw::GzipBytes(rewriteAbletonFileRefBlocks(xml, map)).value());
  auto same = portableAbletonSetBytes(daw::GzipBytes(xml).value(), {{"/x.wav", "y.wav"}});
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same->changed);
  EXPECT_EQ(same->bytes, daw::GzipBytes(xml).value());
}

TEST(PortableSetsTest, CleanProjectRelativePaths) {
  // The outer blanks, the dot parts and the empty part drop out, and a/.. cancels itself, leaving
  // Samples/kick.wav.
  EXPECT_EQ(cleanProjectRelativePath(" ././Samples//a/../kick.wav "), "Samples/kick.wav");
  EXPECT_EQ(cleanProjectRelativePath("../Shared/kick.wav"), "");
  EXPECT_EQ(cleanProjectRelativePath("/abs.wav"), "");
  // The first .. cancels a, the second would climb out of the project, so the result is empty.
  EXPECT_EQ(cleanProjectRelativePath("a/../.."), "");
  // A prefix of twelve lower-case hex digits and a dash is removed; with upper-case digits the
  // name stays whole.
  EXPECT_EQ(collectedMediaOriginalFilename("0123456789ab-kick.wav").first, "kick.wav");
  EXPECT_EQ(collectedMediaOriginalFilename("0123456789AB-kick.wav").first, "0123456789AB-kick.wav");
}

class ProjectLocalTargetTest : public ScanFixture {};

TEST_F(ProjectLocalTargetTest, Targets) {
  write("Samples/kick.wav", "k");
  ableton::FileReference inside;
  inside.RelativePath = "Samples/kick.wav";
  // The absolute path leads nowhere, so the relative path, which exists under the project folder,
  // decides.
  inside.Path = "/missing/kick.wav";
  EXPECT_EQ(projectLocalFileRefTarget(root_, inside), "Samples/kick.wav");

  ableton::FileReference shared;
  shared.RelativePath = "../Shared/kick.wav";
  EXPECT_EQ(projectLocalFileRefTarget(root_, shared), "");

  // Found by name among the bundled samples, unless two bundled files share the name.
  write("Samples/Collected/0123456789ab-snare.wav", "s");
  // Only the file name can help here: without its hex prefix the bundled sample is called
  // snare.wav too.
  ableton::FileReference gone;
  gone.Path = "/gone/snare.wav";
  EXPECT_EQ(projectLocalFileRefTarget(root_, gone), "Samples/Collected/0123456789ab-snare.wav");
  // Now two bundled files answer to snare.wav. Either could be the wrong sound, so no target is
  // given.
  write("Samples/Collected/snare.wav", "s2");
  EXPECT_EQ(projectLocalFileRefTarget(root_, gone), "");

  // A file still present outside keeps the set pointing at it.
  testing_support::writeFile(path("Elsewhere/snare.wav"), "s3");
  ableton::FileReference present;
  present.Path = path("Elsewhere/snare.wav");
  EXPECT_EQ(projectLocalFileRefTarget(root_, present), "");
}

TEST(PortableSetsModelTest, RewriteModelReferences) {
  ableton::Manifest m;
  ableton::FileReference ref;
  ref.RelativePathType = "1";
  ref.Path = "/Users/me/Loops/kick.wav";
  ref.OriginalCRC = "42";
  ref.LivePackName = "Pack";
  m.FileReferences = {ref};
  ableton::FileReference device;
  device.RelativePathType = "2";
  device.RelativePath = "Echo.amxd";
  device.ProjectPath = "Echo.amxd";
  device.Path = "/Lib/Echo.amxd";
  // Both device references share their relative and project paths and differ only in Path, so the
  // key /Lib/Echo.amxd must change the first alone.
  m.DeviceFileReferences = {device, device};
  m.DeviceFileReferences[1].Path = "/Lib/Other.amxd";
  rewriteAbletonManifestFileRefs(&m, {{"/Users/me/Loops/kick.wav", "Samples/Collected/kick.wav"},
                                      {"/Lib/Echo.amxd", "Samples/Collected/Echo.amxd"}});
  // Fields that tie the reference to its old place, Path and LivePackName, are emptied, while
  // OriginalCRC is kept.
  const ableton::FileReference& r = m.FileReferences[0];
  EXPECT_EQ(r.RelativePathType, "3");
  EXPECT_EQ(r.RelativePath, "Samples/Collected/kick.wav");
  EXPECT_EQ(r.ProjectPath, "Samples/Collected/kick.wav");
  EXPECT_EQ(r.Type, "1");
  EXPECT_EQ(r.Path, "");
  EXPECT_EQ(r.LivePackName, "");
  EXPECT_EQ(r.OriginalCRC, "42");
  EXPECT_EQ(m.DeviceFileReferences[0].ProjectPath, "Samples/Collected/Echo.amxd");
  EXPECT_EQ(m.DeviceFileReferences[1].RelativePath, "Echo.amxd");  // not rewritten: left as it was
}

}  // namespace
}  // namespace store
