// Reading one JSON object of many keys (a request body or a reply a hostile peer shaped so):
// the time must grow with the text, not with the square of its keys. Run with
// --benchmark_filter=ManyKeys; 80,000 keys should cost about 8 times 10,000.
#include <benchmark/benchmark.h>

#include <string>

#include "internal/base/json_reader.h"

namespace {

std::string objectOfKeys(int64_t count) {
  std::string text = "{";
  for (int64_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

void ManyKeys(benchmark::State& state) {
  const auto text = objectOfKeys(state.range(0));
  for (auto _ : state) {
    auto value = base::json::parse(text);
    if (!value.ok()) state.SkipWithError(value.error().message().c_str());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(ManyKeys)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace
