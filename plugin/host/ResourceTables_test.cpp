/*
 * Checks the resource tables compiled into the plug-in against the source files on disk. One test
 * walks the whole asset table, hashing each name and comparing the embedded bytes with the file;
 * the others cover failed lookups, hash collisions, original file names and the bundled page.
 * Lookup goes by hash alone, so it is only correct while no two resource names share one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include <juce_core/juce_core.h>

#include "CorvalenBinaryData.h"
#include "CorvalenWebAssets.h"

namespace {

juce::File webFolder() {
  return juce::File(PELMO_PLUGIN_SOURCE_DIR).getChildFile("web");
}

// The generator's name hash: h = 31h + b over the name's bytes taken as signed, in 32 bits.
uint32_t nameHash(const char* name) {
  uint32_t hash = 0;
  // The cast through signed char gives the same result whether plain char is signed or not: byte
  // 0xC3 adds -61, wrapped to 32 bits.
  for (; *name != 0; ++name) hash = 31 * hash + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*name)));
  return hash;
}

TEST(ResourceTablesTest, EveryAssetIsFoundByItsResourceName) {
  const char* const expectedNames[] = {"InterRegular_otf", "InterMedium_otf", "InterSemiBold_otf",
                                       "InterBold_otf",    "ableton_png",     "fl_studio_png",
                                       "ledgreen_svg",     "ledyellow_svg",   "ledoff_svg",
                                       "flowposter_png",   "flow_mp4"};
  // Asserted first because the loop indexes both tables up to 11.
  ASSERT_EQ(CorvalenBinaryData::namedResourceListSize, 11);
  std::set<uint32_t> hashes;
  for (int i = 0; i < 11; ++i) {
    const char* name = CorvalenBinaryData::namedResourceList[i];
    EXPECT_STREQ(name, expectedNames[i]);
    hashes.insert(nameHash(name));
    const auto source = webFolder().getChildFile("assets").getChildFile(CorvalenBinaryData::originalFilenames[i]);
    juce::MemoryBlock bytes;
    ASSERT_TRUE(source.loadFileAsData(bytes)) << source.getFullPathName();
    // Starts at -1, so a lookup that leaves the size unwritten fails the comparison below.
    int size = -1;
    const char* data = CorvalenBinaryData::getNamedResource(name, size);
    ASSERT_NE(data, nullptr) << name;
    ASSERT_EQ(static_cast<size_t>(size), bytes.getSize()) << name;
    EXPECT_EQ(std::memcmp(data, bytes.getData(), bytes.getSize()), 0) << name;
    // This reads one byte past the counted size, where the table must hold a terminator.
    EXPECT_EQ(data[size], 0) << "a text resource reads as zero-terminated text: " << name;
  }
  EXPECT_EQ(hashes.size(), 11u) << "no two names share a hash";
}

TEST(ResourceTablesTest, LookupIsByNameHashOnly) {
  int size = -1;
  // This is the file name; the resource name has an underscore instead of the dot. A miss must
  // also set the size to 0.
  EXPECT_EQ(CorvalenBinaryData::getNamedResource("ableton.png", size), nullptr);
  EXPECT_EQ(size, 0);
  size = -1;
  EXPECT_EQ(CorvalenBinaryData::getNamedResource("", size), nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(CorvalenBinaryData::getNamedResource(nullptr, size), nullptr);
  // A different name with the same hash finds the same bytes: names themselves are not compared.
  ASSERT_EQ(nameHash("ableton_poH"), nameHash("ableton_png"));
  // The hashes agree because n to o adds 31 while g (103) to H (72) takes 31 away.
  int sameSize = 0;
  EXPECT_EQ(CorvalenBinaryData::getNamedResource("ableton_poH", sameSize),
            CorvalenBinaryData::getNamedResource("ableton_png", size));
  EXPECT_EQ(sameSize, size);
}

TEST(ResourceTablesTest, OriginalFileNamesAndThePage) {
  // The resource name drops the hyphen, so only the table can give the real file name back.
  EXPECT_STREQ(CorvalenBinaryData::getNamedResourceOriginalFilename("flowposter_png"), "flow-poster.png");
  EXPECT_EQ(CorvalenBinaryData::getNamedResourceOriginalFilename("flow-poster.png"), nullptr);
  EXPECT_STREQ(CorvalenWebAssets::getNamedResourceOriginalFilename("index_html"), "index.html");
  int size = 0;
  const char* page = CorvalenWebAssets::getNamedResource("index_html", size);
  ASSERT_NE(page, nullptr);
  // Equality shows that the page has no zero byte inside and ends exactly at its counted size.
  EXPECT_EQ(static_cast<int>(std::strlen(page)), size);
  // The page is the one bundled into the build folder from plugin/web/page.
  EXPECT_EQ(static_cast<int64_t>(size), juce::File(PELMO_PAGE_HTML).getSize());
}

}  // namespace
