/*
 * Drives the update check against a local plain-HTTP server whose fixed paths each give one kind
 * of answer. Each check is judged on three things: the release chosen, the error reported, and
 * which paths were actually requested. The fixture builds a checker for installed version 0.2.0 of
 * the deb kind and turns endpoint paths into addresses on that server. It also reads the server's
 * request log, which grows across every check in a test. A blocking wrapper waits for the
 * asynchronous check to finish, and a separate test covers the certificate-location defaults in
 * the environment.
 */
#include "pane/plugins/updater/check.hpp"

#include <chrono>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/await.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using nlohmann::json;
using pane::updater::UpdateChecker;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;

// Builds a release document with a single platform entry whose download address and signature both
// derive from the version, so a test can tell which release's entry was handed on; version 0.2.1,
// for example, gives signature sig-0.2.1.
json release(const std::string& version, const std::string& platform = "linux-x86_64-deb") {
  return {{"version", version},
          {"pub_date", "2026-12-01T10:00:00Z"},
          {"platforms", {{platform, {{"url", "https://dl.example/" + version + ".deb"}, {"signature", "sig-" + version}}}}}};
}

// Each path answers in one way; anything else is 404.
const std::map<std::string, HttpResponse> answers = {
    {"/204", {204, "text/plain", {}, ""}},
    {"/500", HttpResponse::text(500, "broken")},
    {"/html", HttpResponse::html("<html><body>Service unavailable</body></html>")},
    {"/deep", {200, "application/json", {}, std::string(100000, '[') + std::string(100000, ']')}},
    {"/shape", {200, "application/json", {}, json{{"releases", json::array()}}.dump()}},
    {"/newer", {200, "application/json", {}, release("v0.2.1").dump()}},
    {"/generic", {200, "application/json", {}, release("0.3.0", "linux-x86_64").dump()}},
    {"/same", {200, "application/json", {}, release("0.2.0").dump()}},
    {"/build", {200, "application/json", {}, release("0.2.0+2").dump()}},
    {"/beta-newer", {200, "application/json", {}, release("0.2.1-beta").dump()}},
    {"/beta-older", {200, "application/json", {}, release("0.2.0-beta").dump()}},
    {"/elsewhere", {200, "application/json", {}, release("0.1.0", "darwin-aarch64").dump()}},
};

class UpdateCheck : public ::testing::Test {
 protected:
  // Plain HTTP is allowed by default because the test server speaks only that. An endpoint
  // starting with a slash is a path on that server; anything else, such as the closed address, is
  // used whole.
  UpdateChecker checker(const std::vector<std::string>& endpoints, bool insecure = true) const {
    UpdateChecker result;
    result.current_version = *base::SemVer::parse("0.2.0");
    result.kind_name = "deb";
    result.settings.dangerous_insecure_transport_protocol = insecure;
    for (const auto& endpoint : endpoints)
      result.settings.endpoints.push_back(
          *base::Url::parse(endpoint.starts_with("/") ? server_.origin() + endpoint : endpoint));
    return result;
  }
  // The log covers every request since the fixture was built, in arrival order, so callers slice
  // it to see a single check's requests.
  std::vector<std::string> requested_paths() const {
    std::vector<std::string> paths;
    for (const auto& request : server_.requests()) paths.push_back(request.path);
    return paths;
  }

  // Fixed paths come from the answer table. Any path under /linux/ gets release 0.2.1, which is
  // what the filled-in template endpoint asks for; anything else gets no answer, which the server
  // turns into a 404.
  HttpServer server_{[](const HttpRequest& request) -> std::optional<HttpResponse> {
    if (const auto found = answers.find(request.path); found != answers.end()) return found->second;
    if (request.path.starts_with("/linux/")) return HttpResponse{200, "application/json", {}, release("0.2.1").dump()};
    return std::nullopt;
  }};
};

// Starts the asynchronous check and blocks until its completion callback delivers the outcome.
pane::updater::CheckOutcome check(const UpdateChecker& checker) {
  return test_support::await_outcome<pane::updater::CheckOutcome>(
      [&checker](auto done) { pane::updater::check_for_update(checker, std::move(done)); });
}

// An address on loopback where nothing listens.
std::string closed_endpoint() {
  // The server is destroyed on return, so the origin read here then names a loopback port with no
  // listener.
  const HttpServer gone;
  return gone.origin() + "/gone";
}

TEST_F(UpdateCheck, FollowsTheStatusRulesAcrossEndpoints) {
  const std::string closed = closed_endpoint();
  struct Row {
    std::vector<std::string> endpoints;
    std::string outcome;  // "update X", "none", or the start of the error text
    std::vector<std::string> requested;
  };
  // A 204 ends the search with no update. Other failing statuses, a refused connection and a
  // release missing its version fall through to the next endpoint, while a body that is not JSON
  // or is nested too deeply ends the search. When all fail, the shape or connection error is
  // reported rather than a later 500. The leading v of /newer's version is accepted, build
  // metadata counts as newer than 0.2.0, pre-releases order below their own release, and /generic
  // shows the fallback from linux-x86_64-deb to linux-x86_64.
  const Row rows[] = {
      {{"/newer"}, "update 0.2.1", {"/newer"}},
      {{"/204", "/newer"}, "none", {"/204"}},
      {{"/500", "/404", "/newer", "/same"}, "update 0.2.1", {"/500", "/404", "/newer"}},
      {{"/shape", "/newer"}, "update 0.2.1", {"/shape", "/newer"}},
      {{"/newer", "/shape"}, "update 0.2.1", {"/newer"}},
      {{"/shape", "/500"}, "missing field `version`", {"/shape", "/500"}},
      {{"/html", "/newer"}, "error decoding response body: not valid JSON at byte 1: invalid literal", {"/html"}},
      {{"/deep", "/newer"}, "error decoding response body: more than 512 levels of nesting", {"/deep"}},
      {{"/500"}, "Could not fetch a valid release JSON from the remote", {"/500"}},
      {{closed, "/500"}, "Couldn't connect to server", {"/500"}},
      {{closed, "/newer"}, "update 0.2.1", {"/newer"}},
      {{"/generic"}, "update 0.3.0", {"/generic"}},
      {{"/same"}, "none", {"/same"}},
      {{"/build"}, "update 0.2.0+2", {"/build"}},
      {{"/beta-newer"}, "update 0.2.1-beta", {"/beta-newer"}},
      {{"/beta-older"}, "none", {"/beta-older"}},
      {{"/elsewhere"}, "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]`", {"/elsewhere"}},
  };
  // The log is cumulative, so seen marks where this row's requests begin; the closed address never
  // appears because it is not this server.
  std::size_t seen = 0;
  for (const auto& row : rows) {
    const auto result = check(checker(row.endpoints));
    std::string outcome;
    if (!result)
      outcome = result.error().message;
    else
      outcome = *result ? "update " + (*result)->version.to_string() : "none";
    // Only a prefix is compared, since error messages may carry more text after it.
    EXPECT_TRUE(outcome.starts_with(row.outcome)) << row.endpoints.front() << ": " << outcome;
    const auto paths = requested_paths();
    EXPECT_EQ(std::vector<std::string>(paths.begin() + static_cast<std::ptrdiff_t>(seen), paths.end()), row.requested)
        << row.endpoints.front();
    seen = paths.size();
  }
}

TEST_F(UpdateCheck, SendsItsHeadersToTheFilledInEndpointAndHandsOnTheChosenEntry) {
  // The placeholders become linux, x86_64, the current version and the bundle kind, giving the
  // target checked below, which the /linux/ branch answers with release 0.2.1.
  const auto result =
      check(checker({"/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}"}));
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->download_url.href(), "https://dl.example/0.2.1.deb");
  EXPECT_EQ((*result)->signature, "sig-0.2.1");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/linux/x86_64/0.2.0?kind=deb");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].header("user-agent"), std::string(pane::updater::updater_user_agent));

  // A caller's own Accept header replaces the default rather than joining it.
  auto own = checker({"/newer"});
  own.headers = {{"accept", "application/vnd.release+json"}};
  ASSERT_TRUE(check(own));
  // A copy: the list of requests is a temporary, and a loop over a member of it would outlive it.
  const HttpRequest last = server_.requests().back();
  // Counting by name would catch a default Accept header sent alongside the caller's own.
  std::size_t accepts = 0;
  for (const auto& [name, value] : last.headers) accepts += name == "accept";
  EXPECT_EQ(accepts, 1U);
  EXPECT_EQ(last.header("accept"), "application/vnd.release+json");
}

TEST_F(UpdateCheck, SendsNothingOverPlainHttpUnlessTheSettingsAllowIt) {
  // With plain HTTP refused, the check fails before connecting, so the server logs nothing.
  const auto result = check(checker({"/newer"}, false));
  ASSERT_FALSE(result);
  EXPECT_TRUE(server_.requests().empty());
}

TEST(CertificateLocations, AreSetWhenUnsetAndLeftAloneOtherwise) {
  // Each variable is handled on its own: an unset one gets its default and a set one is kept, as
  // the second half shows with the file set and the directory unset.
  test_support::ScopedEnv env;
  env.unset("SSL_CERT_FILE");
  env.unset("SSL_CERT_DIR");
  pane::updater::set_certificate_location_defaults();
  EXPECT_STREQ(std::getenv("SSL_CERT_FILE"), "/etc/ssl/certs/ca-certificates.crt");
  EXPECT_STREQ(std::getenv("SSL_CERT_DIR"), "/etc/ssl/certs");

  env.set("SSL_CERT_FILE", "/home/me/ca.pem");
  env.unset("SSL_CERT_DIR");
  pane::updater::set_certificate_location_defaults();
  EXPECT_STREQ(std::getenv("SSL_CERT_FILE"), "/home/me/ca.pem");
  EXPECT_STREQ(std::getenv("SSL_CERT_DIR"), "/etc/ssl/certs");
}

}  // namespace
