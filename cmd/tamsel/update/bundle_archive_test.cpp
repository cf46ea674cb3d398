/*
 * Runs unpackBundleArchive on archives built in memory: good ones must land with the right content
 * and reduced permissions, hostile ones must be refused as kUnsafeArchive with nothing written
 * beside the destination, and damaged or cancelled ones must end in an error. The fixture keeps
 * both the archive and the destination in one temporary folder, so a listing of that folder shows
 * stray files.
 */
#include "cmd/tamsel/update/bundle_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "internal/base/gzip.h"
#include "internal/testing/release_package.h"
#include "internal/testing/temp_dir.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using testing_support::TarEntry;

class BundleArchiveTest : public ::testing::Test {
 protected:
  base::Error unpack(const std::vector<TarEntry>& entries) { return unpackBytes(testing_support::tarGzArchive(entries)); }
  // Takes the bytes as they are, so a test can pass something that is no archive. The destination
  // is made here because the unpacker needs an existing folder and the looping tests remove it
  // between cases.
  base::Error unpackBytes(const std::string& bytes) {
    testing_support::writeFile(dir_ / "bundle.tar.gz", bytes);
    fs::create_directories(dest());
    return unpackBundleArchive(store::Context(), (dir_ / "bundle.tar.gz").string(), dest().string(), "Pelmo.vst3", "Pelmo.vst3");
  }
  fs::path dest() const { return dir_ / "dest"; }
  // Everything under the destination and beside it, so a write outside shows.
  std::vector<std::string> tree() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      out.push_back(fs::relative(e.path(), dir_.path()).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  testing_support::TempDir dir_;
};

// One pax extended-header record: "<length> <key>=<value>\n", the length counting itself.
std::string paxRecord(const std::string& key, const std::string& value) {
  std::string rest = " " + key + "=" + value + "\n";
  // The digits count towards the length, so it is raised until both agree: a rest of 191 bytes
  // starts at 192 and stops at 194, which is 3 digits + 191.
  size_t length = rest.size() + 1;
  while (std::to_string(length).size() + rest.size() != length) ++length;
  return std::to_string(length) + rest;
}

mode_t permOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  // The mask keeps the set-user-id, set-group-id and sticky bits, so a surviving 04755 would not
  // pass for 0755.
  return st.st_mode & 07777;
}

TEST_F(BundleArchiveTest, UnpacksFoldersAndFilesWithSafePermissions) {
  std::string longName = "Pelmo.vst3/Contents/Resources/" + std::string(120, 'r') + ".txt";
  std::string paxName = "Pelmo.vst3/Contents/Resources/" + std::string(150, 'p') + ".txt";
  // An error converts to true, so false means success. The 70000 bytes exceed the 65536-byte
  // buffer of readData and arrive in two pieces; longName has 154 characters, over the 100 of the
  // header's name field. "cut-short-name" lies outside the bundle, so the last entry is accepted
  // only if the pax path replaces it.
  ASSERT_FALSE(unpack({{"./Pelmo.vst3/", '5', "", 0777},
                       {"Pelmo.vst3/Contents/x86_64-linux/Pelmo.so", '0', "elf", 04755},
                       {"Pelmo.vst3/Contents/Resources/tamsel", '0', std::string(70000, 't'), 0700},
                       {"Pelmo.vst3/Contents/moduleinfo.json", '0', "{}", 0666},
                       {longName, '0', "long", 0644},
                       {"PaxHeaders/x", 'x', paxRecord("path", paxName)},
                       {"cut-short-name", '0', "pax"}}));
  fs::path bundle = dest() / "Pelmo.vst3";
  EXPECT_EQ(testing_support::readFile(bundle / "Contents/x86_64-linux/Pelmo.so"), "elf");
  EXPECT_EQ(testing_support::readFile(bundle / "Contents/Resources/tamsel"), std::string(70000, 't'));
  EXPECT_EQ(testing_support::readFile(dest() / longName), "long");
  EXPECT_EQ(testing_support::readFile(dest() / paxName), "pax");
  EXPECT_EQ(permOf(bundle), 0755u);
  EXPECT_EQ(permOf(bundle / "Contents"), 0755u);
  EXPECT_EQ(permOf(bundle / "Contents/x86_64-linux/Pelmo.so"), 0755u);  // no set-user-id bit
  EXPECT_EQ(permOf(bundle / "Contents/Resources/tamsel"), 0755u);
  EXPECT_EQ(permOf(bundle / "Contents/moduleinfo.json"), 0644u);
}

TEST_F(BundleArchiveTest, RefusesHostileEntriesWithoutWritingOutside) {
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;  // after a harmless first file
  };
  const Case cases[] = {
      {"dot-dot", {{"Pelmo.vst3/../../escaped", '0', "x"}}},
      {"absolute", {{"/tmp/escaped", '0', "x"}}},
      {"symbolic link", {{"Pelmo.vst3/Contents/link", '2', "", 0777, "/etc"}}},
      {"hard link", {{"Pelmo.vst3/Contents/hard", '1', "", 0644, "Pelmo.vst3/Contents/a"}}},
      {"device", {{"Pelmo.vst3/Contents/dev", '3'}}},
      {"fifo", {{"Pelmo.vst3/Contents/fifo", '6'}}},
      {"outside the bundle", {{"Other.vst3/Contents/a", '0', "x"}}},
      {"bundle as a file", {{"Pelmo.vst3", '0', "x"}}},
      {"duplicate", {{"Pelmo.vst3/Contents/a", '0', "again"}}},
      {"pax path with dot-dot",
       {{"PaxHeaders/y", 'x', paxRecord("path", "Pelmo.vst3/../escaped")}, {"Pelmo.vst3/harmless", '0', "x"}}},
  };
  for (const Case& c : cases) {
    // Without this, the first file left by the previous case would itself be refused as a
    // duplicate, and later cases would pass for the wrong reason.
    fs::remove_all(dest());
    std::vector<TarEntry> entries = {{"Pelmo.vst3/Contents/a", '0', "a"}};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    base::Error err = unpack(entries);
    EXPECT_TRUE(err.is(kUnsafeArchive)) << c.what << ": " << err.message();
    EXPECT_FALSE(fs::exists(dir_ / "escaped")) << c.what;
    for (const std::string& path : tree()) {
      EXPECT_TRUE(path == "bundle.tar.gz" || path.starts_with("dest")) << c.what << ": " << path;
    }
  }
}

TEST_F(BundleArchiveTest, DamagedArchivesAreErrors) {
  std::string tar = testing_support::tarArchive({{"Pelmo.vst3/Contents/a", '0', std::string(2000, 'a')}});
  std::string badChecksum = tar;
  // Turns the 'P' that starts the entry name into 'Q', so the header's byte sum is one more than
  // the stored checksum.
  badChecksum[0] = 'Q';
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The cut at 1200 keeps the 512-byte header and 688 of the 2000 data bytes, so readExact runs
  // out inside the entry.
  const Case cases[] = {
      {"not gzip", tar},
      {"cut inside an entry", *base::gzipBytes(tar.substr(0, 1200))},
      {"bad header checksum", *base::gzipBytes(badChecksum)},
      {"empty archive", testing_support::tarGzArchive({})},
  };
  for (const Case& c : cases) {
    fs::remove_all(dest());
    base::Error err = unpackBytes(c.bytes);
    EXPECT_TRUE(err) << c.what;
  }
}

TEST_F(BundleArchiveTest, CancelledContextStopsTheUnpacking) {
  testing_support::writeFile(dir_ / "bundle.tar.gz", testing_support::tarGzArchive({{"Pelmo.vst3/a", '0', "a"}}));
  fs::create_directories(dest());
  store::Context context = store::Context::WithCancel();
  // readExact asks the context before each read, so this valid archive stops before its first
  // header is read.
  context.cancel();
  base::Error err = unpackBundleArchive(context, (dir_ / "bundle.tar.gz").string(), dest().string(), "Pelmo.vst3", "Pelmo.vst3");
  EXPECT_TRUE(err.is(store::kContextCanceled)) << err.message();
}

}  // namespace
}  // namespace tamsel
