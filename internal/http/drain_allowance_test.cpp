#include "internal/http/drain_allowance.h"

#include <gtest/gtest.h>

namespace tamsel::local_http {
namespace {

using namespace std::chrono_literals;
using Clock = DrainAllowance::Clock;

// Every draining connection takes from one allowance: what one took, another cannot, until the
// period ends; what was taken and not read goes back.
TEST(DrainAllowanceTest, SharedByEveryConnectionAndRenewedEachPeriod) {
  const auto t0 = Clock::now();
  DrainAllowance allowance(10000, 2s);
  struct Step {
    const char* what;
    Clock::duration at;
    std::size_t wanted;
    std::size_t granted;
  };
  const Step steps[] = {
      {"a first connection", 0ms, 4096, 4096},
      {"a second one", 10ms, 4096, 4096},
      {"a third finds what is left", 20ms, 4096, 1808},
      {"spent", 1s, 4096, 0},
      {"renewed at the period's end", 2s, 4096, 4096},
      {"within the new period", 3s, 8000, 5904},
      {"spent again", 3999ms, 1, 0},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(allowance.take(step.wanted, t0 + step.at), step.granted) << step.what;
  }
  EXPECT_EQ(allowance.renewed(), t0 + 4s);
  allowance.giveBack(100);
  EXPECT_EQ(allowance.take(4096, t0 + 3999ms), 100u);
  allowance.giveBack(1 << 20);
  EXPECT_EQ(allowance.take(1 << 20, t0 + 3999ms), 10000u) << "never more than the allowance";
}

}  // namespace
}  // namespace tamsel::local_http
