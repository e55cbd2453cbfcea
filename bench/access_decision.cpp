// Cost of one access decision for the page's callers, and of building the access tables at start.
#include <benchmark/benchmark.h>

#include <mutex>

#include "base/url.hpp"
#include "config/access.hpp"
#include "config/deployment.hpp"
#include "pane/core/acl.hpp"

namespace {

// Built once, on first use, so the decision benchmarks time only decide_call and not table
// construction.
const pane::AccessTables& tables() {
  static const pane::AccessTables instance = ombrelta::config::build_access_tables();
  return instance;
}

std::string service_url(std::string_view prefix, std::string_view path) {
  const std::string host = base::Url::parse(ombrelta::deployment::service_origin)->hostname();
  return "https://" + std::string(prefix) + host + std::string(path);
}

const pane::LocalOriginRules& rules() {
  static const pane::LocalOriginRules instance{
      .own_scheme = "pane", .base_url = base::Url::parse("pane://localhost/"), .registered_schemes = {"pane"}};
  return instance;
}

// Times decide_call for one key and caller. granted is the expected outcome; a mismatch ends the
// benchmark with an error instead of timing a path the tables no longer take. One mutex is created
// per run and passed to every call.
void decide(benchmark::State& state, std::string_view key, const pane::RequestOrigin& origin, bool granted) {
  const pane::AccessTables& access = tables();
  std::mutex lock;
  for (auto _ : state) {
    auto decision = pane::decide_call(access, lock, key, "main", "main", origin);
    if (decision.has_value() != granted) state.SkipWithError("unexpected decision");
    // Keeps the unused decision from being optimized away.
    benchmark::DoNotOptimize(decision);
  }
}

void BM_DecisionLocal(benchmark::State& state) {
  decide(state, "cmd_target_url", pane::LocalCaller{}, true);
}
void BM_DecisionLocalSixEntries(benchmark::State& state) {
  decide(state, "plugin:window|inner_size", pane::LocalCaller{}, true);
}
void BM_DecisionRemoteService(benchmark::State& state) {
  decide(state, "plugin:fs|read_file", pane::RemoteCaller{*base::Url::parse(service_url("", "/app?platform=linux"))},
         true);
}
void BM_DecisionRemoteSubdomainSixEntries(benchmark::State& state) {
  decide(state, "plugin:window|inner_size", pane::RemoteCaller{*base::Url::parse(service_url("a.b.", "/x"))}, true);
}
void BM_DecisionRemoteRefused(benchmark::State& state) {
  // A host that is expected to be refused.
  decide(state, "plugin:window|inner_size", pane::RemoteCaller{*base::Url::parse("https://other.example/")}, false);
}
void BM_DecisionUnknownKey(benchmark::State& state) {
  // A key expected to be absent from the tables, so it is refused even for a local caller.
  decide(state, "plugin:shell|execute", pane::LocalCaller{}, false);
}

// What the bridge does per call from a remote page: parse the caller's address, classify it, decide.
void BM_ParseClassifyDecideRemote(benchmark::State& state) {
  const pane::AccessTables& access = tables();
  const std::string caller = service_url("", "/app?platform=linux");
  std::mutex lock;
  for (auto _ : state) {
    // Parsing and classifying happen inside the loop, so their cost is part of each measured call.
    // In decide, by contrast, the origin is built once before timing starts.
    auto url = base::Url::parse(caller);
    auto origin = pane::classify_request_origin(*url, rules());
    auto decision = pane::decide_call(access, lock, "plugin:fs|read_file", "main", "main", origin);
    benchmark::DoNotOptimize(decision);
  }
}

void BM_BuildAccessTables(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ombrelta::config::build_access_tables());
}

void BM_BuildCatalogue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ombrelta::config::build_permission_catalogue());
}

void BM_ResolveGrant(benchmark::State& state) {
  // The catalogue and capability are built outside the loop, so only resolve_capabilities over a
  // one-element span is timed.
  const pane::PermissionCatalogue catalogue = ombrelta::config::build_permission_catalogue();
  const pane::Capability capability = ombrelta::config::main_capability();
  for (auto _ : state) benchmark::DoNotOptimize(pane::resolve_capabilities(catalogue, std::span(&capability, 1)));
}

BENCHMARK(BM_DecisionLocal);
BENCHMARK(BM_DecisionLocalSixEntries);
BENCHMARK(BM_DecisionRemoteService);
BENCHMARK(BM_DecisionRemoteSubdomainSixEntries);
BENCHMARK(BM_DecisionRemoteRefused);
BENCHMARK(BM_DecisionUnknownKey);
BENCHMARK(BM_ParseClassifyDecideRemote);
// Table and catalogue building are reported in microseconds instead of the default nanoseconds.
BENCHMARK(BM_BuildAccessTables)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildCatalogue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResolveGrant)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
