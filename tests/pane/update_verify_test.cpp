// The whole operation on one update: the package reaches the disk only after its signature checked out.
// With a bad signature nothing is created in any folder an installation writes to, and nothing runs.
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "pane/core/testing.hpp"
#include "pane/plugins/updater/update.hpp"
#include "tests/support/await.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/program.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::HttpRequest;
using test_support::HttpResponse;

// A valid deb header followed by 100000 filler bytes; the server's flipped copy changes byte 5000,
// which lies inside the filler.
const std::string package = "!<arch>\ndebian-binary   " + std::string(100000, 'p');

// Reads the whole file as bytes. A file that does not exist gives an empty string, which lets a
// failure message print a log that was never written.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Everything created below the folders it watches, as inotify saw it.
class CreationWatch {
 public:
  // The descriptor is non-blocking, so created() returns once queued events are drained instead of
  // waiting for new ones. IN_MOVED_TO also counts a file renamed into a folder. inotify watches
  // are not recursive, so only the direct entries of each folder are seen.
  explicit CreationWatch(const std::vector<fs::path>& folders) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const auto& folder : folders) inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~CreationWatch() { close(fd_); }
  std::vector<std::string> created() const {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    // Reads until read() gives nothing more. Each event is a header followed by len bytes of name,
    // so the cursor advances by both. Events without a name are skipped.
    for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;)
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len) names.emplace_back(event->name);
        at += sizeof(inotify_event) + event->len;
      }
    return names;
  }

 private:
  int fd_;
};

class VerifiedInstall : public ::testing::Test {
 protected:
  // Two key pairs are made: release, whose public key update() trusts, and other, a wrong signer.
  // The only program on PATH is a pkexec script that appends its arguments to log_, so an existing
  // log means an install command ran.
  void SetUp() override {
    for (const auto& folder : {bin_, tmp_, cache_, app_}) fs::create_directories(folder);
    env_.set("HOME", dir_.path().string());
    env_.set("PATH", bin_.string());
    env_.set("TMPDIR", tmp_.string());
    env_.set("XDG_CACHE_HOME", cache_.string());
    package_path_ = dir_.write("package.deb", package);
    ASSERT_TRUE(make_key("release"));
    ASSERT_TRUE(make_key("other"));
    dir_.write("bin/pkexec", fmt::format("#!/bin/sh\nprintf '%s\\n' \"$*\" >> {}\n", log_.string()));
    fs::permissions(bin_ / "pkexec", fs::perms::owner_all);
  }
  // -W makes the secret key without a password, so signing needs no prompt.
  bool make_key(const std::string& name) const {
    return test_support::run_tool({"/usr/bin/minisign", "-G", "-W", "-p", (dir_.path() / (name + ".pub")).string(),
                                   "-s", (dir_.path() / (name + ".key")).string()})
        .has_value();
  }
  // The signature file's text; `legacy` gives the "Ed" form, else the prehashed "ED" form.
  std::string signature_text(const std::string& key, bool legacy) const {
    const auto signature = dir_.path() / (key + (legacy ? ".legacy" : ".hashed") + ".minisig");
    std::vector<std::string> argv = {"/usr/bin/minisign", "-S", "-s", (dir_.path() / (key + ".key")).string(), "-m",
                                     package_path_.string(), "-x", signature.string(), "-t", "release 0.2.1"};
    if (legacy) argv.push_back("-l");
    EXPECT_TRUE(test_support::run_tool(argv));
    return read_file(signature);
  }
  // Signature and public key are passed as base64 of the whole minisign file text, and the
  // executable lies inside app_, one of the watched folders.
  pane::updater::AvailableUpdate update(const std::string& path, const std::string& signature) const {
    pane::updater::AvailableUpdate update;
    update.version = *base::SemVer::parse("0.2.1");
    update.download_url = *base::Url::parse(server_.origin() + path);
    update.signature = base::base64_encode(signature);
    update.settings.pubkey = base::base64_encode(read_file(dir_.path() / "release.pub"));
    update.settings.dangerous_insecure_transport_protocol = true;  // the test server speaks plain http
    update.executable = app_ / "ombrelta-desktop";
    return update;
  }
  // Blocks until the callback passed to download_and_install_update delivers its result.
  base::Result<void> download_and_install(const pane::updater::AvailableUpdate& update) const {
    return test_support::await_outcome<base::Result<void>>([&](auto done) {
      pane::updater::download_and_install_update(app_handle_, update, {}, {}, std::move(done));
    });
  }

  test_support::TempDir dir_;
  test_support::ScopedEnv env_;
  fs::path bin_ = dir_.path() / "bin";
  fs::path tmp_ = dir_.path() / "tmp";
  fs::path cache_ = dir_.path() / "cache";
  fs::path app_ = dir_.path() / "app";
  fs::path log_ = dir_.path() / "pkexec.log";
  fs::path package_path_;
  pane::ApplicationHandle app_handle_ = pane::testing::make_detached_app();
  // Only /package.deb and /flipped.deb are served; for any other path the handler returns nothing,
  // and the missing-package row expects a 404 for it.
  test_support::HttpServer server_{[](const HttpRequest& request) -> std::optional<HttpResponse> {
    if (request.path == "/package.deb") return HttpResponse{200, "application/octet-stream", {}, package};
    if (request.path == "/flipped.deb") {
      std::string flipped = package;
      flipped[5000] ^= 0x01;
      return HttpResponse{200, "application/octet-stream", {}, flipped};
    }
    return std::nullopt;
  }};
};

// Each row must end in an error before any file is created in tmp_, cache_ or app_ and before
// pkexec runs. Replacing the 13 characters "release 0.2.1" with "release 9.9.9" changes only the
// trusted comment, which the signature also covers. Cutting the text before "trusted comment:"
// leaves data that cannot be decoded.
TEST_F(VerifiedInstall, RefusesABadSignatureBeforeAnythingReachesTheDisk) {
  const std::string good = signature_text("release", false);
  std::string altered_comment = good;
  altered_comment.replace(altered_comment.find("release 0.2.1"), 13, "release 9.9.9");
  const std::string truncated = good.substr(0, good.find("trusted comment:"));
  struct Row {
    std::string name, path, signature, error;
  };
  const Row rows[] = {
      {"another key", "/package.deb", signature_text("other", false),
       "The signature was created with a different key than the one provided"},
      {"another key, legacy", "/package.deb", signature_text("other", true),
       "The signature was created with a different key than the one provided"},
      {"altered trusted comment", "/package.deb", altered_comment, "The signature verification failed"},
      {"flipped package byte", "/flipped.deb", good, "The signature verification failed"},
      {"flipped package byte, legacy", "/flipped.deb", signature_text("release", true),
       "The signature verification failed"},
      {"truncated signature", "/package.deb", truncated, "Invalid encoding in minisign data"},
      {"missing package", "/missing.deb", good, "`Download request failed with status: 404 Not Found`"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CreationWatch watch({tmp_, cache_, app_});
    auto installed = download_and_install(update(row.path, row.signature));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, row.error);
    EXPECT_EQ(watch.created(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(log_)) << read_file(log_);
  }
}

// Signatures from the right key install in both the legacy form and the prehashed form. The pkexec
// log holds its arguments without its own name, so it starts with "dpkg -i" followed by the
// package's folder under tmp_.
TEST_F(VerifiedInstall, InstallsWhatEitherFormOfTheRightKeySigned) {
  for (const bool legacy : {true, false}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    fs::remove(log_);
    CreationWatch watch({tmp_});
    auto installed = download_and_install(update("/package.deb", signature_text("release", legacy)));
    ASSERT_TRUE(installed) << installed.error().message;
    const std::string ran = read_file(log_);
    EXPECT_TRUE(ran.starts_with("dpkg -i " + tmp_.string() + "/pane-update-deb-")) << ran;
    // Exactly one creation event is seen in tmp_, and that folder is gone once the call returns.
    EXPECT_EQ(watch.created().size(), 1u);  // the package's own folder, gone again
    EXPECT_TRUE(fs::is_empty(tmp_));
  }
}

}  // namespace
