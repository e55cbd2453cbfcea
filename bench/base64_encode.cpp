// Base64 encoding of a 100 MB buffer, the size of the largest file the page is expected to read.
#include <cstring>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "base/base64.hpp"

namespace {

const std::string& hundred_megabytes() {
  static const std::string bytes = [] {
    std::string made(100'000'000, '\0');
    std::mt19937_64 random(1);
    for (std::size_t i = 0; i + 8 <= made.size(); i += 8) {
      const auto value = random();
      std::memcpy(made.data() + i, &value, 8);
    }
    return made;
  }();
  return bytes;
}

void encode_100_megabytes(benchmark::State& state) {
  const std::string& bytes = hundred_megabytes();
  for (auto _ : state) {
    std::string text = base::base64_encode(bytes);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(encode_100_megabytes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The floor under the figure above: a fresh output buffer of the same size, every page touched once.
void touch_output_buffer(benchmark::State& state) {
  const std::size_t length = (hundred_megabytes().size() + 2) / 3 * 4;
  for (auto _ : state) {
    std::string text(length, 'A');
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hundred_megabytes().size()));
}
BENCHMARK(touch_output_buffer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
