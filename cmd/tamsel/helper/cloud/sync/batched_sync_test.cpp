/*
 * Checks the batching and staging arithmetic at its limits, with made-up objects and ids and no
 * service. One test covers object weights and batch cuts, the other the inline choice, the chunks
 * and the request count.
 */
#include "cmd/tamsel/helper/cloud/sync/batched_sync.h"

#include <gtest/gtest.h>

namespace tamsel {
namespace {

constexpr int64_t MiB = 1048576;

std::vector<store::CloudObject> objectsOfSizes(const std::vector<int64_t>& sizes) {
  std::vector<store::CloudObject> objects;
  // Only the size affects the weight, so the other fields are fillers.
  for (size_t i = 0; i < sizes.size(); i++) objects.push_back({"id" + std::to_string(i), "blob", sizes[i], "", ""});
  return objects;
}

std::vector<size_t> batchSizes(const std::vector<std::vector<store::CloudObject>>& batches) {
  std::vector<size_t> sizes;
  for (const auto& batch : batches) sizes.push_back(batch.size());
  return sizes;
}

TEST(CloudBatchedSyncTest, WeightsAndBatches) {
  EXPECT_EQ(cloudPlanURLs({"a", "blob", 20 * MiB, "", ""}), 1);
  // 32 MiB is the smallest size sent in parts and fills two of them exactly; one byte more opens a
  // third.
  EXPECT_EQ(cloudPlanURLs({"a", "blob", 32 * MiB, "", ""}), 2);
  EXPECT_EQ(cloudPlanURLs({"a", "blob", 32 * MiB + 1, "", ""}), 3);
  EXPECT_EQ(cloudPlanURLs({"a", "blob", 40 * MiB, "", ""}), 3);

  struct Case {
    const char* name;
    std::vector<int64_t> sizes;
    std::vector<size_t> batches;
  };
  // The first 300 objects are cut by the count limit. The 20 GiB object weighs 1280, so it closes
  // the batch before it and the next object closes its own.
  const Case cases[] = {
      {"no objects", {}, {0}},
      {"300 small", std::vector<int64_t>(300, 10), {256, 44}},
      {"a 20 GiB object stands alone", {10, 20 * 1024 * MiB, 10}, {1, 1, 1}},
      // 60 objects of 272 MiB weigh 17 each: 60 of them reach exactly 1020, the 61st would pass 1024.
      {"weight closes a batch", std::vector<int64_t>(61, 272 * MiB), {60, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(batchSizes(cloudUploadBatches(objectsOfSizes(c.sizes))), c.batches);
  }
}

TEST(CloudBatchedSyncTest, CompletionListAndStaging) {
  auto ids = [](size_t n, const std::string& prefix) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; i++) out.push_back(prefix + std::to_string(i));
    return out;
  };
  const std::vector<std::string> a = ids(1000, "a"), b = ids(100, "b"), c = ids(24, "c");
  // 1000 + 100 passes 1024, so b is staged and not counted; 1000 + 24 then lands exactly on the
  // limit and still fits.
  EXPECT_EQ(cloudCompletionInline({&a, &b, &c}, true), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(cloudCompletionInline({&a, &b, &c}, false), (std::vector<bool>{true, true, true}));

  std::vector<std::string> many = ids(5000, "x");
  many.push_back("x7");  // a repeated id is sent and counted once
  const auto chunks = cloudStageChunks(many);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), 2048u);
  EXPECT_EQ(chunks[1].size(), 2048u);
  // 5000 distinct ids less two full chunks of 2048 leave 904.
  EXPECT_EQ(chunks[2].size(), 904u);
  EXPECT_TRUE(std::is_sorted(chunks[0].begin(), chunks[0].end()));
  // Three requests for the 5000 ids and one for the 100: chunks are not shared between
  // checkpoints.
  EXPECT_EQ(cloudCheckpointStageRequests({&many, &b}), 4);
  EXPECT_TRUE(cloudStageChunks({}).empty());
  EXPECT_EQ(uniqueSortedStrings({"b", "", "a", "b", ""}), (std::vector<std::string>{"", "a", "b"}));
}

}  // namespace
}  // namespace tamsel
