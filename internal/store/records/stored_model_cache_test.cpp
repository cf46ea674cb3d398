/*
 * Checks the cache's eviction order, its byte bound and the dropping of one store's models, using
 * small generated models whose weight is measured rather than assumed.
 */
#include "internal/store/records/stored_model_cache.h"

#include <gtest/gtest.h>

#include "internal/ableton/model_json.h"

namespace store {
namespace {

// The 100-character names give each track some weight, so the size grows with the track count.
std::shared_ptr<const ableton::Manifest> modelWithTracks(size_t tracks) {
  auto m = std::make_shared<ableton::Manifest>();
  m->Tracks.resize(tracks);
  for (ableton::Track& t : m->Tracks) t.Name = std::string(100, 'n');
  return m;
}

TEST(StoredModelCacheTest, BoundedByModelMemoryLeastRecentlyUsedFirst) {
  auto model = modelWithTracks(100);
  const size_t one = ableton::approximateBytes(*model);
  // Room for two and a half models, so the third insert must push out exactly one. Looking up a
  // beforehand leaves b as the least recently used.
  storedModelCache cache(one * 2 + one / 2);
  cache.store("/s/manifests/a.json", model);
  cache.store("/s/manifests/b.json", modelWithTracks(100));
  ASSERT_NE(cache.find("/s/manifests/a.json"), nullptr);  // a is now the most recent
  cache.store("/s/manifests/c.json", modelWithTracks(100));
  EXPECT_EQ(cache.entryCount(), 2u);
  EXPECT_LE(cache.totalBytes(), one * 2 + one / 2);
  EXPECT_EQ(cache.find("/s/manifests/a.json"), model);
  EXPECT_EQ(cache.find("/s/manifests/b.json"), nullptr);

  // A model larger than the whole bound is returned to its reader but never kept.
  cache.store("/s/manifests/huge.json", modelWithTracks(1000));
  // Its 1000 tracks far exceed a bound worth about 250, and the two smaller models must stay.
  EXPECT_EQ(cache.find("/s/manifests/huge.json"), nullptr);
  EXPECT_EQ(cache.entryCount(), 2u);
}

TEST(StoredModelCacheTest, DropUnderForgetsOneStoreOnly) {
  storedModelCache cache(size_t{1} << 30);
  cache.store("/p/.tamsel/manifests/a.json", modelWithTracks(1));
  // This path shares the text "/p/.tamsel" but belongs to another folder, so it must survive.
  cache.store("/p/.tamsel2/manifests/b.json", modelWithTracks(1));
  cache.dropUnder("/p/.tamsel");
  EXPECT_EQ(cache.find("/p/.tamsel/manifests/a.json"), nullptr);
  EXPECT_NE(cache.find("/p/.tamsel2/manifests/b.json"), nullptr);
  EXPECT_EQ(cache.entryCount(), 1u);
}

}  // namespace
}  // namespace store
