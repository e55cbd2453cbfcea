// The access check's URL test: a caller's parsed URL against the remote patterns of one command
// (at most four: the service origin and its subdomains, each listed twice). Goal: well under 1 µs for
// the whole decision.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/error.hpp"
#include "base/glob.hpp"
#include "base/url.hpp"
#include "base/url_pattern.hpp"

namespace {

// The texts as the grant adjusts them: search, hash and path free, a host without port the default port.
base::UrlPattern grant_pattern(const char* text) {
  auto init = base::UrlPattern::parse_constructor_string(text);
  if (!init) base::fatal(init.error().message);
  for (auto* component : {&init->search, &init->hash})
    if (!*component || (*component)->empty()) *component = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  auto pattern = base::UrlPattern::compile(*init);
  if (!pattern) base::fatal(pattern.error().message);
  return std::move(*pattern);
}

std::vector<base::UrlPattern> remote_patterns() {
  std::vector<base::UrlPattern> patterns;
  for (int twice = 0; twice < 2; ++twice) {
    patterns.push_back(grant_pattern("https://ombrelta.example"));
    patterns.push_back(grant_pattern("https://*.ombrelta.example"));
  }
  return patterns;
}

base::Url parse(const char* text) {
  auto url = base::Url::parse(text);
  if (!url) base::fatal(text);
  return std::move(*url);
}

// Keeps every matching entry, as the decision does.
void decide(benchmark::State& state, const char* caller) {
  const auto patterns = remote_patterns();
  const base::Url url = parse(caller);
  for (auto _ : state) {
    int granted = 0;
    for (const auto& pattern : patterns) granted += pattern.test(url);
    benchmark::DoNotOptimize(granted);
  }
}

void BM_DecisionServiceOrigin(benchmark::State& state) { decide(state, "https://ombrelta.example/app/page?x=1#top"); }
void BM_DecisionDeepSubdomain(benchmark::State& state) { decide(state, "https://a.b.eu.ombrelta.example/app/"); }
void BM_DecisionOtherOrigin(benchmark::State& state) { decide(state, "https://ombrelta.example.evil.example/"); }
void BM_DecisionWrongPort(benchmark::State& state) { decide(state, "https://ombrelta.example:8443/"); }

// For comparison: parsing the caller's URL string within each test.
void BM_TestUrlString(benchmark::State& state) {
  const auto pattern = grant_pattern("https://*.ombrelta.example");
  for (auto _ : state) benchmark::DoNotOptimize(pattern.test("https://a.ombrelta.example/app/"));
}

void BM_PathnameProgram(benchmark::State& state) {
  auto pattern = base::UrlPattern::compile("https://e.example/files/:dir*/:name.:ext");
  if (!pattern) base::fatal(pattern.error().message);
  const base::Url url = parse("https://e.example/files/a/b/c/report.tar.gz");
  for (auto _ : state) benchmark::DoNotOptimize(pattern->test(url));
}

void BM_PathnameRegexFallback(benchmark::State& state) {
  auto pattern = base::UrlPattern::compile("https://e.example/files/:year(\\d+)/*");
  if (!pattern) base::fatal(pattern.error().message);
  const base::Url url = parse("https://e.example/files/2024/a/b");
  for (auto _ : state) benchmark::DoNotOptimize(pattern->test(url));
}

void BM_CompileGrantPattern(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(grant_pattern("https://*.ombrelta.example"));
}

void BM_GlobPlainLabel(benchmark::State& state) {
  auto glob = base::GlobPattern::compile("main");
  if (!glob) base::fatal(glob.error().message);
  for (auto _ : state) benchmark::DoNotOptimize(glob->matches("main"));
}

void BM_GlobWildcards(benchmark::State& state) {
  auto glob = base::GlobPattern::compile("win-[0-9]*-?");
  if (!glob) base::fatal(glob.error().message);
  for (auto _ : state) benchmark::DoNotOptimize(glob->matches("win-7-settings-a"));
}

BENCHMARK(BM_DecisionServiceOrigin);
BENCHMARK(BM_DecisionDeepSubdomain);
BENCHMARK(BM_DecisionOtherOrigin);
BENCHMARK(BM_DecisionWrongPort);
BENCHMARK(BM_TestUrlString);
BENCHMARK(BM_PathnameProgram);
BENCHMARK(BM_PathnameRegexFallback);
BENCHMARK(BM_CompileGrantPattern);
BENCHMARK(BM_GlobPlainLabel);
BENCHMARK(BM_GlobWildcards);

}  // namespace

BENCHMARK_MAIN();
