// Small hostile files that would make a reader copy one long text into every item, or build a
// full default record from every few bytes, are read in memory bounded by their size or refused
// clearly. Each input is generated here and read in a forked child that measures its own peak
// memory; the bound is far below what the unbounded readers took (gigabytes) and far above
// what the inputs need, so sanitizer overhead does not matter.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "internal/ableton/model_json.h"
#include "internal/ableton/semantic_change_json.h"
#include "internal/base/json_reader.h"
#include "internal/daw/flstudio/flp_reader.h"
#include "internal/testing/bounded_run.h"
#include "internal/testing/flp_builder.h"

namespace daw {
namespace {

using testing_support::FlpBuilder;
using testing_support::flpPlaylistItem;

constexpr size_t kPeakBound = size_t{256} << 20;
// Each case takes one or two seconds in the sanitizer build (most of it parsing the input); the
// limit leaves room for a loaded machine.
constexpr unsigned kTimeLimitSeconds = 20;

// 10,000 playlist items (600 KB) that each place what one 200 KB text names.
std::string manyPlacements(FlpBuilder builder, uint16_t itemIndex) {
  std::string items;
  for (int i = 0; i < 10000; ++i) items += flpPlaylistItem(i * 96, itemIndex, 96, 499);
  return builder.dataEvent(233, items).build();
}

std::string outcomeOf(const base::Error& err) { return err ? "error: " + err.message() : "ok"; }

TEST(HostileInputMemory, ReadersStayBounded) {
  const std::string longText(200 * 1024, 'a');
  const std::string listOfEmptyObjects = "[" + [] {
    std::string items;
    for (int i = 0; i < 500000; ++i) items += i == 0 ? "{}" : ",{}";
    return items;
  }() + "]";
  struct Case {
    const char* name;
    std::function<std::string()> read;
  };
  const Case cases[] = {
      {"FL Studio pattern name in every playlist item",
       [&] {
         const std::string flp = manyPlacements(FlpBuilder().wordEvent(65, 1).textEvent(193, longText), 20481);
         return outcomeOf(flstudio::ParseBytes(flp, "", "Song.flp").error());
       }},
      {"FL Studio sample path in every playlist item",
       [&] {
         const std::string flp = manyPlacements(FlpBuilder().wordEvent(64, 0).textEvent(196, "/" + longText), 0);
         return outcomeOf(flstudio::ParseBytes(flp, "", "Song.flp").error());
       }},
      {"set model with a list of empty arrangement clips",
       [&] {
         return outcomeOf(
             base::json::unmarshal<::ableton::Manifest>("{\"arrangementClips\":" + listOfEmptyObjects + "}").error());
       }},
      {"list of empty change records",
       [&] {
         return outcomeOf(base::json::unmarshal<std::vector<::ableton::SemanticChange>>(listOfEmptyObjects).error());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const testing_support::BoundedOutcome outcome = testing_support::runBounded(c.read, kTimeLimitSeconds);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(outcome.finished) << outcome.failure;
    std::cout << c.name << ": peak growth " << (outcome.peakGrowthBytes >> 20) << " MiB in " << took.count() << " ms, " << outcome.result << "\n";
    EXPECT_LT(outcome.peakGrowthBytes, kPeakBound) << "peak growth " << (outcome.peakGrowthBytes >> 20) << " MiB";
    // A refusal names what is wrong; success is fine too as long as it stayed bounded.
    if (outcome.result != "ok") {
      EXPECT_TRUE(outcome.result.find("FL Studio project repeats") != std::string::npos ||
                  outcome.result.find("takes more memory than its text allows") != std::string::npos)
          << outcome.result;
    }
  }
}

}  // namespace
}  // namespace daw
