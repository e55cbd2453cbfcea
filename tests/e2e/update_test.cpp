// The self-update in the real program, end to end: a build at 0.2.0 finds 0.2.1 in a manifest made by the
// release step, downloads the package that the packaging step made, has it installed, and starts again
// with the same arguments, the old process ending with status 0. Both builds carry a test key and an
// endpoint that the HTTPS harness serves; their endpoint tells the version that asks.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/http_server.hpp"
#include "tests/support/https_harness.hpp"
#include "tests/support/program.hpp"
#include "tests/support/service_host.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;
using test_support::HttpsHarness;
using test_support::TempDir;

constexpr auto update_timeout = 120s;
const std::vector<std::string> arguments = {"--first", "two words"};
const std::string update_host = "updates.ombrelta.test";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What an installation left in a temporary folder (other programs may keep files there too).
std::vector<std::string> pane_folders(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with("pane-")) found.push_back(entry.path().string());
  return found;
}

struct Process {
  pid_t pid;
  fs::path executable;                    // what /proc/PID/exe names (the webview's helpers run others)
  std::vector<std::string> command_line;  // program first
};

// The live processes whose environment holds this HOME: the program, its webview's helpers and whatever
// it started again, wherever the relaunch put them.
std::vector<Process> processes_with_home(const fs::path& home) {
  const std::string wanted = "HOME=" + home.string();
  std::vector<Process> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.substr(close + 2, 1) == "Z") continue;
    bool ours = false;
    std::istringstream environment(read_file(entry.path() / "environ"));
    for (std::string variable; std::getline(environment, variable, '\0');) ours = ours || variable == wanted;
    if (!ours) continue;
    std::error_code unreadable;
    Process process{static_cast<pid_t>(std::stoi(pid)), fs::read_symlink(entry.path() / "exe", unreadable), {}};
    std::istringstream command(read_file(entry.path() / "cmdline"));
    for (std::string part; std::getline(command, part, '\0');) process.command_line.push_back(part);
    if (!process.command_line.empty()) found.push_back(std::move(process));
  }
  return found;
}

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/run-tests starts one)";
    if (auto reason = HttpsHarness::unavailable_reason()) GTEST_SKIP() << "no HTTPS harness: " << *reason;
    manifest_ = read_file(release_dir_ / "update.json");
    ASSERT_FALSE(manifest_.empty()) << "no release files in " << release_dir_;
    server_ = std::make_unique<HttpServer>([this](const HttpRequest& request) -> std::optional<HttpResponse> {
      if (request.host() != update_host) return HttpResponse::html("<!doctype html><title>app</title>");
      if (request.path == "/releases/update.json") {
        // One update per test: once the package went out, the manifest says there is nothing newer.
        if (served_package_) return HttpResponse{204, "text/plain", {}, ""};
        return HttpResponse{200, "application/json", {}, manifest_};
      }
      const fs::path file = release_dir_ / fs::path(request.path).filename();
      if (request.path.starts_with("/releases/") && fs::is_regular_file(file)) {
        served_package_ = true;
        return HttpResponse{200, "application/octet-stream", {}, read_file(file)};
      }
      return std::nullopt;
    });
    harness_ = std::make_unique<HttpsHarness>(std::vector<std::string>{update_host, test_support::service_host()},
                                              server_->port());
    fs::create_directories(bin_);
    fs::create_directories(tmp_);
  }

  test_support::ChildOptions options(const fs::path& program, std::vector<test_support::EnvironmentChange> extra) {
    std::vector<test_support::EnvironmentChange> environment = {
        {"PATH", bin_.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
        {"TMPDIR", tmp_.string()},
        {"APPIMAGE", std::nullopt},
        {"SSL_CERT_FILE", std::nullopt},  // the program sets both when they are unset
        {"SSL_CERT_DIR", std::nullopt}};
    for (auto& change : extra) environment.push_back(std::move(change));
    auto options = test_support::program_options(home_.path(), std::move(environment), arguments);
    options.executable = program;
    options.bind_mounts = harness_->bind_mounts();
    return options;
  }

  void TearDown() override {
    for (const auto& process : processes_with_home(home_.path())) kill(process.pid, SIGKILL);
  }

  // Waits until the manifest has been asked for `times` times by the version given.
  bool asked_by(const std::string& version, std::size_t times = 1) const {
    return test_support::eventually(
        [&] {
          std::size_t asked = 0;
          for (const auto& r : server_->requests())
            asked += r.path == "/releases/update.json" && r.query == "current=" + version;
          return asked >= times;
        },
        update_timeout, 50ms);
  }

  // Waits for the first process to end with status 0 and returns the processes left that run `program`.
  std::vector<Process> after_restart(ChildProcess& first, const fs::path& program) {
    auto status = first.wait_exit(update_timeout);
    EXPECT_TRUE(status && status->success()) << (status ? test_support::describe(*status) : "still running")
                                             << "\n" << first.standard_error();
    std::vector<Process> left;
    test_support::eventually(
        [&] {
          left = processes_with_home(home_.path());
          std::erase_if(left, [&](const Process& process) { return process.executable != program; });
          return !left.empty();
        },
        update_timeout);
    return left;
  }

  fs::path release_dir_ = UPDATE_TEST_RELEASE_DIR;
  std::string manifest_;
  std::atomic<bool> served_package_ = false;
  TempDir home_, folder_;
  fs::path bin_ = folder_.path() / "bin";
  fs::path tmp_ = folder_.path() / "tmp";
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<HttpsHarness> harness_;
};

TEST_F(SelfUpdate, ADebianBuildInstallsTheNewPackageThroughPkexecAndStartsAgain) {
  // pkexec's stand-in checks the package it is given as dpkg would read it, and records what it ran.
  const fs::path log = folder_.path() / "pkexec.log";
  folder_.write("bin/pkexec", "#!/bin/sh\nprintf '%s\\n' \"$*\" \"SSL_CERT_FILE=$SSL_CERT_FILE\" > '" + log.string() + "'\n"
                              "dpkg-deb --field \"$3\" Package Version >> '" + log.string() + "' || exit 1\n");
  fs::permissions(bin_ / "pkexec", fs::perms::owner_all);

  ChildProcess first(options(UPDATE_TEST_OLD_PROGRAM, {}));
  ASSERT_TRUE(asked_by("0.2.0")) << first.standard_error();
  const auto left = after_restart(first, fs::canonical(UPDATE_TEST_OLD_PROGRAM));
  const std::string ran = read_file(log);
  EXPECT_TRUE(ran.starts_with("dpkg -i " + tmp_.string() + "/pane-update-deb-")) << ran;
  EXPECT_NE(ran.find("/package.deb\nSSL_CERT_FILE=/etc/ssl/certs/ca-certificates.crt\n"
                     "Package: ombrelta-desktop\nVersion: 0.2.1\n"),
            std::string::npos)
      << ran;

  // The same program again (the stand-in installed nothing), with the same arguments.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].command_line,
            (std::vector<std::string>{fs::canonical(UPDATE_TEST_OLD_PROGRAM).string(), "--first", "two words"}));
  EXPECT_TRUE(asked_by("0.2.0", 2)) << "the program did not start again";
  EXPECT_EQ(pane_folders(tmp_), std::vector<std::string>{});
}

TEST_F(SelfUpdate, AnAppImageReplacesItselfAndStartsAsTheNewVersion) {
  const fs::path app = folder_.path() / "Applications" / "Ombrelta.AppImage";
  fs::create_directories(app.parent_path());
  fs::copy_file(UPDATE_TEST_OLD_PROGRAM, app);
  ASSERT_TRUE(test_support::run_tool({SOURCE_DIR "/scripts/mark-package-kind", app.string(), "APP"}));

  ChildProcess first(options(app, {{"APPIMAGE", app.string()}}));
  ASSERT_TRUE(asked_by("0.2.0")) << first.standard_error();
  ASSERT_TRUE(asked_by("0.2.1")) << "the new version did not start\n" << first.standard_error();
  const auto left = after_restart(first, app);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].command_line, (std::vector<std::string>{app.string(), "--first", "two words"}));

  // The file now holds the archive's program, with its mode, and nothing was left beside it.
  const fs::path unpacked = folder_.path() / "unpacked";
  fs::create_directories(unpacked);
  ASSERT_TRUE(test_support::run_tool(
      {"tar", "-xzf", (release_dir_ / "Ombrelta-0.2.1-x86_64.AppImage.tar.gz").string(), "-C", unpacked.string()}));
  EXPECT_TRUE(read_file(app) == read_file(unpacked / "Ombrelta-0.2.1-x86_64.AppImage"));
  EXPECT_EQ(fs::status(app).permissions(), static_cast<fs::perms>(0755));
  EXPECT_EQ(pane_folders(tmp_), std::vector<std::string>{});
}

}  // namespace
