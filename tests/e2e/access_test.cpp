// The capability grant in the real program, with real origins: the program reaches loopback servers
// under the service host and its neighbours through the HTTPS harness, and a probe page at each origin
// calls commands through the bridge and posts what it got back to the server.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/deployment.hpp"
#include "config/release.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/page_driver.hpp"
#include "tests/support/program.hpp"
#include "tests/support/service_host.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::ChildProcess;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::PageDriver;
using test_support::service_host;

constexpr auto start_timeout = 60s;

std::string update_host() {
  std::string_view endpoint = ombrelta::release::update_endpoint;
  endpoint.remove_prefix(endpoint.find("://") + 3);
  return std::string(endpoint.substr(0, endpoint.find_first_of(":/")));
}

// Beside the granted command, a misspelled own command and a platform command that no origin is granted.
const std::vector<std::string> probed_commands = {"cmd_target_url", "cmd_target_urll", "plugin:os|hostname"};

// Calls every probed command, reports the outcomes, then goes on to `next` (if any) by a location change.
std::string probe_page(const std::string& next) {
  json commands = probed_commands;
  return "<!doctype html><meta charset=utf-8><title>probe</title><script>\n"
         "const commands = " + commands.dump() + ";\n"
         "const next = " + json(next).dump() + ";\n" + R"js(
async function outcome(command) {
  const noAnswer = new Promise((resolve) => setTimeout(() => resolve({answered: false}), 10000));
  const call = window.__PANE__.core.invoke(command).then(
      (value) => ({answered: true, granted: true, value}),
      (error) => ({answered: true, granted: false, value: typeof error === 'string' ? error : String(error)}));
  return Promise.race([call, noAnswer]);
}
(async () => {
  const report = {location: location.href, bridge: !!(window.__PANE__ && window.__PANE__.core), results: {}};
  if (report.bridge)
    for (const command of commands) report.results[command] = await outcome(command);
  await fetch('/report', {method: 'POST', body: JSON.stringify(report)});
  if (next) location.replace(next);
})();
</script>)js";
}

// The probe pages stand in for the driver's page: the program is started for each test with its target.
class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = PageDriver::unavailable_reason()) GTEST_SKIP() << *reason;
    auto host = service_host();
    driver_.emplace(test_support::PageDriverOptions{
        .other_hosts = {"app." + host, "a.b." + host, host + ".evil.example", "other.example", update_host()},
        .handler = [this](const HttpRequest& request) -> std::optional<HttpResponse> {
          if (request.method != "GET" || (request.path != "/app" && request.path != "/probe")) return std::nullopt;
          std::lock_guard lock(mutex_);
          auto next = next_after_.find(request.host());
          return HttpResponse::html(probe_page(next == next_after_.end() ? "" : next->second));
        }});
  }

  ChildProcess& start(std::optional<std::string> target) { return driver_->start({{"OMBRELTA_TARGET_URL", target}}); }

  // The report that the probe page at `host` posted.
  json report_from(const std::string& host) {
    auto request = driver_->server().wait_for(
        [&](const HttpRequest& r) { return r.method == "POST" && r.path == "/report" && r.host() == host; },
        start_timeout);
    if (!request) {
      ADD_FAILURE() << "no report from " << host << "; " << driver_->seen();
      return json::object();
    }
    return json::parse(request->body);
  }

  static void expect_refused(const json& report, const std::string& command) {
    const auto& result = report["results"][command];
    EXPECT_EQ(result.value("answered", false), true) << command << ": " << result.dump();
    EXPECT_EQ(result.value("granted", true), false) << command << ": " << result.dump();
    EXPECT_EQ(result.value("value", json()), "Command " + command + " not allowed by ACL") << result.dump();
  }

  std::mutex mutex_;
  std::map<std::string, std::string> next_after_;  // host -> where its probe page goes next
  std::optional<PageDriver> driver_;
};

TEST_F(AccessTest, ServiceOriginIsGrantedAndAnotherOriginReachedFromItIsRefused) {
  auto host = service_host();
  {
    std::lock_guard lock(mutex_);
    next_after_[host] = "https://other.example/probe";
  }
  // No OMBRELTA_TARGET_URL: the start page goes to the compiled-in service origin.
  start(std::nullopt);

  auto granted = report_from(host);
  EXPECT_EQ(granted.value("location", ""), "https://" + host + "/app?platform=linux");
  ASSERT_TRUE(granted.value("bridge", false)) << granted.dump();
  const auto& target = granted["results"]["cmd_target_url"];
  EXPECT_EQ(target.value("granted", false), true) << target.dump();
  EXPECT_EQ(target.value("value", json()), std::string(ombrelta::deployment::service_origin) + "/app?platform=linux");
  // Granted origin, but not granted commands: refused by the grant, never "not found".
  expect_refused(granted, "cmd_target_urll");
  expect_refused(granted, "plugin:os|hostname");

  // The same webview, now at another origin: the decision follows the page, not the window.
  auto refused = report_from("other.example");
  EXPECT_EQ(refused.value("location", ""), "https://other.example/probe");
  ASSERT_TRUE(refused.value("bridge", false)) << "the page scripts reach every top-level page";
  for (const auto& command : probed_commands) expect_refused(refused, command);
}

struct OriginCase {
  std::string name;
  std::string target;  // OMBRELTA_TARGET_URL; {} stands for the service host
  std::string report_host;
  bool granted;
  friend std::ostream& operator<<(std::ostream& out, const OriginCase& c) { return out << c.target; }
};

class AccessByOriginTest : public AccessTest, public ::testing::WithParamInterface<OriginCase> {};

std::string with_host(std::string text) {
  for (auto at = text.find("{}"); at != std::string::npos; at = text.find("{}")) text.replace(at, 2, service_host());
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Origins, AccessByOriginTest,
    ::testing::Values(OriginCase{"DefaultPortNamedExplicitly", "https://{}:443", "{}", true},
                      OriginCase{"Subdomain", "https://app.{}", "app.{}", true},
                      OriginCase{"SubdomainTwoLevelsDeep", "https://a.b.{}", "a.b.{}", true},
                      OriginCase{"PlainHttp", "http://{}", "{}", false},
                      OriginCase{"OtherPort", "https://{}:8443", "{}", false},
                      OriginCase{"HostAsPrefixOfAnotherDomain", "https://{}.evil.example", "{}.evil.example", false},
                      OriginCase{"OtherHttpsOrigin", "https://other.example", "other.example", false}),
    [](const auto& info) { return info.param.name; });

TEST_P(AccessByOriginTest, TargetUrlCommandIsGrantedOnlyToHttpsServiceHosts) {
  const auto& param = GetParam();
  auto target = with_host(param.target);
  start(target);
  auto report = report_from(with_host(param.report_host));
  ASSERT_TRUE(report.value("bridge", false)) << report.dump();
  if (param.granted) {
    const auto& result = report["results"]["cmd_target_url"];
    EXPECT_EQ(result.value("granted", false), true) << result.dump();
    EXPECT_EQ(result.value("value", json()), target + "/app?platform=linux");
  } else {
    expect_refused(report, "cmd_target_url");
  }
}

}  // namespace
