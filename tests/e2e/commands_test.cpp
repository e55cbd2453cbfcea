// The page commands in the real program, called by a page at the service origin: a backup watch on a
// temporary folder reports new and renamed media files as page events, a missing folder leaves the
// running watch alone, a stop ends the events, and a named file comes back as Base64.
//
// The page runs the calls the test queues through the page driver and reports every
// "ombrelta://backup/new-file" event it receives.
#include <fcntl.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/gref.hpp"
#include "tests/support/page_driver.hpp"
#include "tests/support/program.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::PageDriver;
using test_support::PageDriverOptions;
using test_support::TempDir;

constexpr auto step_timeout = 20s;
constexpr const char* new_file_event = "ombrelta://backup/new-file";

// An empty file: its creation is the one change that passes the handler (closing it does not).
void touch(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  ::close(fd);
}

std::string os_error(int number) { return std::string(std::strerror(number)) + " (os error " + std::to_string(number) + ")"; }

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = PageDriver::unavailable_reason()) GTEST_SKIP() << *reason;
    driver_.emplace(PageDriverOptions{.events = {new_file_event}});
    driver_->start();
  }

  json call(const std::string& command, json args = json::object()) { return driver_->call(command, std::move(args)); }

  // The payloads of the page events so far, in the order in which the page received them.
  std::vector<json> events() const {
    std::vector<json> payloads;
    for (const auto& event : driver_->events()) {
      EXPECT_EQ(event.value("event", ""), new_file_event);
      payloads.push_back(event["payload"]);
    }
    return payloads;
  }

  // Waits until the page has received as many new events as `expected` holds, then compares every
  // event that came since the last check with them (so an extra one shows where it came).
  void expect_new_events(const std::vector<json>& expected, const char* after) {
    test_support::eventually([&] { return events().size() >= checked_ + expected.size(); }, step_timeout);
    auto all = events();
    const std::vector<json> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(checked_, all.size())), all.end());
    EXPECT_EQ(json(fresh).dump(1), json(expected).dump(1)) << "after " << after;
    checked_ = all.size();
  }

  std::optional<PageDriver> driver_;
  std::size_t checked_ = 0;  // events compared so far
};

TEST_F(CommandsTest, WatchReportsNewAndRenamedMediaFilesUntilStopped) {
  TempDir watched, other;
  const fs::path top = watched.path();
  auto at = [&](const std::string& name) { return (top / name).string(); };

  auto started = call("cmd_start_backup_watch", {{"folder", top.string()}});
  ASSERT_EQ(started, (json{{"ok", true}, {"value", top.string()}}));

  // Capitals in the extension still match; a text file renamed to a media name is reported by its new
  // name only; a media file renamed to another media name gives from, to, and both with the old path first.
  touch(top / "a.jpg");
  touch(top / "b.JPG");
  touch(top / "notes.txt");
  fs::rename(top / "notes.txt", top / "notes.png");
  touch(top / "c.jpg");
  fs::rename(top / "c.jpg", top / "d.mov");
  expect_new_events({{at("a.jpg")},
                     {at("b.JPG")},
                     {at("notes.png")},
                     {at("notes.png")},
                     {at("c.jpg")},
                     {at("c.jpg")},
                     {at("d.mov")},
                     {at("c.jpg"), at("d.mov")}},
                    "creations and renames");

  // A tree made after the watch began: its watches are in place once an event that the watcher saw
  // after the folders' own creation has arrived, since the watcher adds them before going on.
  fs::create_directories(top / "later/deeper");
  touch(top / "marker.gif");
  expect_new_events({{at("marker.gif")}}, "a new folder tree");
  touch(top / "later/one.heic");
  touch(top / "later/deeper/two.webp");
  expect_new_events({{at("later/one.heic")}, {at("later/deeper/two.webp")}}, "files in the new folder tree");

  // A missing folder fails, and the watcher that ran before goes on reporting.
  const std::string missing = at("absent");
  auto failed = call("cmd_start_backup_watch", {{"folder", missing}});
  EXPECT_EQ(failed.value("ok", true), false) << failed.dump();
  EXPECT_TRUE(failed.value("value", "").starts_with("watch " + missing + ": " + os_error(ENOENT))) << failed.dump();
  touch(top / "still.png");
  expect_new_events({{at("still.png")}}, "a failed start");

  // After a stop, a file in the old folder gives nothing: a later watch elsewhere reports its own file,
  // and nothing came before it.
  EXPECT_EQ(call("cmd_stop_backup_watch"), (json{{"ok", true}, {"value", nullptr}}));
  touch(top / "after-stop.jpg");
  ASSERT_EQ(call("cmd_start_backup_watch", {{"folder", other.path().string()}}),
            (json{{"ok", true}, {"value", other.path().string()}}));
  touch(other.path() / "sentinel.bmp");
  expect_new_events({{(other.path() / "sentinel.bmp").string()}}, "a stop and a watch elsewhere");

  // Stopping twice, the second time with no watcher, answers null both times.
  EXPECT_EQ(call("cmd_stop_backup_watch"), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(call("cmd_stop_backup_watch"), (json{{"ok", true}, {"value", nullptr}}));
}

TEST_F(CommandsTest, ReadDroppedFileAnswersTheBytesAsBase64OrTheSystemsError) {
  TempDir files;
  // Bytes outside ASCII and a NUL, and a length that needs padding.
  const std::string bytes("Man\0\xFF\xFE" "a", 7);
  auto file = files.write("photo.jpg", bytes);
  EXPECT_EQ(call("cmd_read_dropped_file", {{"path", file.string()}}), (json{{"ok", true}, {"value", "TWFuAP/+YQ=="}}));

  auto empty = files.write("empty.jpg", "");
  EXPECT_EQ(call("cmd_read_dropped_file", {{"path", empty.string()}}), (json{{"ok", true}, {"value", ""}}));

  // Many channel pieces and a rest of two bytes: the page's promise gets the one whole text.
  std::string large(12 * 3 * (std::size_t{1} << 18) + 2, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) >> 5);
  auto video = files.write("video.mov", large);
  const std::string text = base::base64_encode(large);
  const base::GCharsPtr digest(g_compute_checksum_for_string(G_CHECKSUM_SHA256, text.data(), static_cast<gssize>(text.size())));
  EXPECT_EQ(call("cmd_read_dropped_file", {{"path", video.string()}}),
            (json{{"ok", true}, {"value", {{"length", text.size()}, {"sha256", digest.get()}}}}));

  const std::string missing = (files.path() / "missing.jpg").string();
  EXPECT_EQ(call("cmd_read_dropped_file", {{"path", missing}}),
            (json{{"ok", false}, {"value", "read " + missing + ": " + os_error(ENOENT)}}));
}

}  // namespace
