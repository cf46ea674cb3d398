#include "internal/base/keyed_digest.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/base/json_reader.h"

namespace base {
namespace {

std::array<uint8_t, 16> digestOf(std::string_view text) {
  KeyedDigest d;
  d.update(text);
  return d.finish();
}

// Elements are told apart by these digests as they stream past in pieces of any size: equal
// texts must agree however they were cut, and texts a byte apart must not.
TEST(KeyedDigest, EqualTextsAgreeHoweverTheyAreCutAndOthersDiffer) {
  std::string big(300000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7919) % 26);
  const auto whole = digestOf(big);
  for (size_t cut : {1, 7, 64, 4096, 65537}) {
    SCOPED_TRACE(cut);
    KeyedDigest d;
    for (size_t i = 0; i < big.size(); i += cut) d.update(std::string_view(big).substr(i, cut));
    EXPECT_EQ(d.finish(), whole);
  }
  std::string changed = big;
  changed[150000] ^= 1;
  EXPECT_NE(digestOf(changed), whole);
  EXPECT_NE(digestOf(big + " "), whole);
  EXPECT_NE(digestOf(""), digestOf(std::string(1, '\0')));
  // After finishing, the digest starts over, as a fresh one.
  KeyedDigest reused;
  reused.update("first element");
  (void)reused.finish();
  reused.update("abc");
  EXPECT_EQ(reused.finish(), digestOf("abc"));
}

uint64_t openSSLSipHash64(const std::array<uint8_t, 16>& key, std::string_view text) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  size_t size = 8;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
  unsigned char out[8] = {};
  size_t length = 0;
  EXPECT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), params), 1);
  EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  EVP_MAC_final(ctx, out, &length, sizeof out);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | out[i];
  return v;
}

// The hand-written SipHash-2-4 of the hash tables agrees with the published first vector and
// with OpenSSL's at every length around its 8-byte blocks.
TEST(KeyedHash, IsSipHash24) {
  std::array<uint8_t, 16> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(sipHash24(key, ""), 0x726fdb47dd0e0e31ULL);
  std::string text;
  for (int length = 0; length < 40; ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(sipHash24(key, text), openSSLSipHash64(key, text));
    text.push_back(static_cast<char>(0xF0 - length));
  }
  // The process's own key is no fixed one: the same text hashes alike within the process only.
  EXPECT_EQ(keyedHash("abc"), keyedHash("abc"));
  EXPECT_NE(keyedHash("abc"), sipHash24(key, "abc"));
  EXPECT_NE(keyedHash("abc"), sipHash24(std::array<uint8_t, 16>{}, "abc"));
}

// What this process makes of one text under its key: the short hash, the digest, and the member
// probes of the JSON reader's index of large objects (whose slots the hash picks), each on a
// line of its own.
std::vector<std::string> placementsInThisProcess() {
  std::vector<std::string> lines;
  lines.push_back("hash " + std::to_string(keyedHash("projectRoot")));
  std::string digest;
  for (uint8_t b : digestOf("projectRoot")) digest += std::to_string(b) + ".";
  lines.push_back("digest " + digest);
  for (int object = 0; object < 8; ++object) {
    std::string text = "{";
    for (int key = 0; key < 1000; ++key) {
      text += (key ? ",\"" : "\"") + std::to_string(object) + "k" + std::to_string(key) + "\":0";
    }
    const uint64_t before = json::memberProbesOnThisThread();
    EXPECT_TRUE(json::parse(text + "}").ok());
    lines.push_back("probes " + std::to_string(json::memberProbesOnThisThread() - before));
  }
  return lines;
}

// The key is drawn for each process, never fixed: keys a peer chose to collide under one
// process's key (or under a key written into the program) collide in another only by chance.
// Two fresh runs of this program place one text differently in each use of the key.
TEST(KeyedDigest, EachProcessPlacesTextsUnderItsOwnKey) {
  if (std::getenv("TAMSEL_TEST_PLACEMENTS") != nullptr) {
    for (const std::string& line : placementsInThisProcess()) std::printf("placement %s\n", line.c_str());
    return;
  }
  char self[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  auto run = [&] {
    // GoogleTest's run files and shards belong to this run, not to the child's.
    const std::string command = std::string("env -u GTEST_OUTPUT -u XML_OUTPUT_FILE -u TEST_PREMATURE_EXIT_FILE "
                                            "-u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS TAMSEL_TEST_PLACEMENTS=1 '") +
                                self +
                                "' --gtest_filter=KeyedDigest.EachProcessPlacesTextsUnderItsOwnKey";
    std::vector<std::string> lines;
    FILE* out = popen(command.c_str(), "r");
    char line[512];
    while (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
      std::string text(line);
      if (text.starts_with("placement ")) lines.push_back(text.substr(10));
    }
    if (out != nullptr) pclose(out);
    return lines;
  };
  const std::vector<std::string> first = run(), second = run();
  ASSERT_EQ(first.size(), 10u);
  ASSERT_EQ(second.size(), first.size());
  EXPECT_NE(first[0], second[0]);  // the hash: equal by chance one time in 2^64
  EXPECT_NE(first[1], second[1]);  // the digest
  // Probe counts alike in two processes happen now and then for one object, not for eight.
  EXPECT_NE(std::vector<std::string>(first.begin() + 2, first.end()),
            std::vector<std::string>(second.begin() + 2, second.end()));
}

}  // namespace
}  // namespace base
