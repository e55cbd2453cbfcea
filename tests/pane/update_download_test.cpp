/*
 * Tests downloading an update from a local plain-HTTP server, parsing a Content-Length value, and
 * verifying a package's signature against a public key. A blocking wrapper runs the asynchronous
 * download and passes the progress and finished callbacks through, so a test can count how often
 * each fires. The signature fixture works in a fresh temporary directory. There it writes a small
 * package, creates two key pairs with the minisign tool, and hands the verifier base64 text of the
 * signature and public-key files.
 */
#include "pane/plugins/updater/download.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "tests/support/await.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/program.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using pane::updater::AvailableUpdate;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;

// The exact body every download of /package.deb must return.
const std::string package(200000, 'p');

AvailableUpdate update_at(const std::string& url) {
  AvailableUpdate update;
  update.version = *base::SemVer::parse("0.2.1");
  update.download_url = *base::Url::parse(url);
  update.settings.dangerous_insecure_transport_protocol = true;  // the test server speaks plain http
  return update;
}

// Blocks until download_update reports through its completion callback; progress and finished are
// handed on unchanged and may be empty.
pane::updater::DownloadOutcome download(const AvailableUpdate& update, pane::updater::DownloadProgress progress,
                                        pane::updater::DownloadFinished finished) {
  return test_support::await_outcome<pane::updater::DownloadOutcome>([&](auto done) {
    pane::updater::download_update(update, std::move(progress), std::move(finished), std::move(done));
  });
}

class UpdateDownload : public ::testing::Test {
 protected:
  // Any other path gets no answer, which the server turns into a 404, as the /missing row below
  // expects.
  HttpServer server_{[](const HttpRequest& request) -> std::optional<HttpResponse> {
    if (request.path == "/package.deb") return HttpResponse{200, "application/octet-stream", {}, package};
    if (request.path == "/teapot") return HttpResponse::text(418, "short and stout");
    if (request.path == "/odd") return HttpResponse::text(599, "odd");
    return std::nullopt;
  }};
};

TEST_F(UpdateDownload, ReadsTheWholeBodyAndReportsEveryChunkAgainstTheAnnouncedTotal) {
  std::size_t received = 0;
  std::vector<std::optional<std::uint64_t>> totals;
  int finished = 0;
  auto bytes = download(
      update_at(server_.origin() + "/package.deb"),
      [&](std::size_t length, std::optional<std::uint64_t> total) {
        received += length;
        totals.push_back(total);
      },
      [&] { ++finished; });
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(bytes->view(), package);
  EXPECT_EQ(received, package.size());
  ASSERT_FALSE(totals.empty());
  // Every progress call carries the same total, the announced length of the body, and the lengths
  // add up to the whole body.
  for (const auto& total : totals) EXPECT_EQ(total, package.size());
  // The finished callback fires exactly once for a successful download.
  EXPECT_EQ(finished, 1);

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("accept"), "application/octet-stream");
  EXPECT_EQ(requests[0].header("user-agent"), std::string(pane::updater::updater_user_agent));
}

TEST_F(UpdateDownload, KeepsAnAcceptHeaderTheUpdateAlreadyHas) {
  auto update = update_at(server_.origin() + "/package.deb");
  update.headers.emplace_back("accept", "application/x-deb");
  // Empty progress and finished callbacks are accepted.
  ASSERT_TRUE(download(update, {}, {}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("accept"), "application/x-deb");
  int accepts = 0;
  for (const auto& [name, value] : requests[0].headers) accepts += name == "accept";
  EXPECT_EQ(accepts, 1);
}

TEST_F(UpdateDownload, RefusesStatusesOutsideTwoHundredsWithTheReasonPhrase) {
  // A status outside 2xx fails with its reason phrase, and 599 has no standard phrase, so a
  // placeholder appears instead. Neither callback runs for a refused answer.
  const std::pair<std::string, std::string> rows[] = {
      {"/missing", "`Download request failed with status: 404 Not Found`"},
      {"/teapot", "`Download request failed with status: 418 I'm a teapot`"},
      {"/odd", "`Download request failed with status: 599 <unknown status code>`"},
  };
  for (const auto& [path, text] : rows) {
    int progress = 0;
    int finished = 0;
    auto bytes = download(
        update_at(server_.origin() + path), [&](std::size_t, std::optional<std::uint64_t>) { ++progress; },
        [&] { ++finished; });
    ASSERT_FALSE(bytes) << path;
    EXPECT_EQ(bytes.error().message, text);
    EXPECT_EQ(progress, 0) << path;
    EXPECT_EQ(finished, 0) << path;
  }
}

TEST_F(UpdateDownload, RefusesPlainHttpUnlessTheSettingsAllowIt) {
  auto update = update_at(server_.origin() + "/package.deb");
  update.settings.dangerous_insecure_transport_protocol = false;
  // With plain HTTP refused, the download fails before any request reaches the server.
  EXPECT_FALSE(download(update, {}, {}));
  EXPECT_TRUE(server_.requests().empty());
}

TEST(UpdateContentLength, AcceptsOnlyAPlainUnsignedNumber) {
  // Only an optional leading plus and decimal digits are accepted. The largest 64-bit value parses
  // while one more overflows to no value, and empty text, a lone sign, a minus, an inner space or
  // hex all give none.
  const std::pair<std::string, std::optional<std::uint64_t>> rows[] = {
      {"1234", 1234},
      {"+7", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"12 3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [text, length] : rows) EXPECT_EQ(pane::updater::parse_content_length(text), length) << text;
}

// Keys and signatures made by the real minisign tool, so the format is the one releases carry.
class UpdateSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    // HOME points into the temporary directory, so any file the tool looks for or writes under the
    // home directory lands there.
    env_.set("HOME", dir_.path().string());
    package_path_ = dir_.write("package.deb", "!<arch>\ndebian-binary   the package");
    // One pair signs; the other's public key is the one that must be refused.
    ASSERT_TRUE(make_key("release"));
    ASSERT_TRUE(make_key("other"));
  }
  std::string file_base64(const std::filesystem::path& path) const {
    // Read as raw bytes, since the verifier takes the signature and public key as base64 of their
    // whole files.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return base::base64_encode(text.str());
  }
  bool make_key(const std::string& name) const {
    // Generates a key pair without a password; a result from the tool counts as success.
    return test_support::run_tool({"minisign", "-G", "-W", "-p", (dir_.path() / (name + ".pub")).string(), "-s",
                                   (dir_.path() / (name + ".key")).string()})
        .has_value();
  }
  // Base64 of the signature file; `legacy` gives the "Ed" form, else the prehashed "ED" form.
  std::optional<std::string> sign(const std::string& key, bool legacy) const {
    // Each form gets its own file name, so signing both forms with one key keeps both files.
    const auto signature = dir_.path() / (key + (legacy ? ".legacy" : ".hashed") + ".minisig");
    std::vector<std::string> argv = {"minisign", "-S", "-s", (dir_.path() / (key + ".key")).string(),
                                     "-m", package_path_.string(), "-x", signature.string(), "-t", "release 0.2.1"};
    if (legacy) argv.push_back("-l");
    if (!test_support::run_tool(argv)) return std::nullopt;
    return file_base64(signature);
  }
  std::string pubkey(const std::string& name) const { return file_base64(dir_.path() / (name + ".pub")); }
  // The package's raw bytes, read back through a base64 round trip; value() throws if the decode
  // fails.
  std::string package_bytes() const { return base::base64_decode(file_base64(package_path_)).value(); }

  test_support::TempDir dir_;
  test_support::ScopedEnv env_;
  std::filesystem::path package_path_;
};

TEST_F(UpdateSignature, AcceptsBothFormsFromTheRightKeyAndRefusesAnotherKey) {
  // Each form is checked three ways: the right key and bytes pass, another key is refused as a
  // different key, and one appended byte fails verification.
  for (const bool legacy : {true, false}) {
    const auto signature = sign("release", legacy);
    ASSERT_TRUE(signature);
    auto verdict = pane::updater::verify_update_signature(package_bytes(), *signature, pubkey("release"));
    EXPECT_TRUE(verdict) << (legacy ? "legacy: " : "prehashed: ") << verdict.error().message;

    auto other = pane::updater::verify_update_signature(package_bytes(), *signature, pubkey("other"));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message, "The signature was created with a different key than the one provided");

    auto altered = pane::updater::verify_update_signature(package_bytes() + "x", *signature, pubkey("release"));
    ASSERT_FALSE(altered);
    EXPECT_EQ(altered.error().message, "The signature verification failed");
  }
}

}  // namespace
