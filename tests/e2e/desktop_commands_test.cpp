// The shell, opener, OS, notification and process commands in the real program, called by a page at the
// service origin: links reach a stand-in desktop opener on PATH (a click on a target="_blank" link
// included), a notification reaches a stand-in notification service on a private session bus, and the
// page's exit ends the program with its code.
//
// The page driver runs the steps the test queues: commands to call, and a click on a link.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/page_driver.hpp"
#include "tests/support/program.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::PageDriver;
using test_support::TempDir;

constexpr auto step_timeout = 20s;

// A click on the page's link, as the user's would be; answers whether the page let the program take it.
constexpr const char* click_blank_link = R"js(
const event = new MouseEvent('click', {bubbles: true, cancelable: true, button: 0});
return document.getElementById('blank').dispatchEvent(event) ? 'not taken' : 'taken';)js";

class DesktopCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = PageDriver::unavailable_reason()) GTEST_SKIP() << *reason;
    // A desktop opener that appends its arguments, one call a line, to a record beside it.
    auto opener = bin_.write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$0.calls\"\n");
    fs::permissions(opener, fs::perms(0755));
    notifications_ = test_support::notification_service(bus_.address());

    driver_.emplace(test_support::PageDriverOptions{
        .page_html = R"(<a id="blank" href="https://example.test/new window" target="_blank">help</a>)"});
    const char* path = std::getenv("PATH");
    driver_->start({{"PATH", bin_.path().string() + ":" + (path ? path : "/usr/bin:/bin")},
                    {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                    {"LC_ALL", std::nullopt},
                    {"LC_MESSAGES", std::nullopt},
                    {"LANG", "de_AT.UTF-8"}});
  }

  json call(const std::string& command, json args = json::object()) { return driver_->call(command, std::move(args)); }

  // The desktop opener's calls so far, one line each.
  std::vector<std::string> opened() const {
    std::ifstream in(bin_.path() / "xdg-open.calls");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempDir bin_;
  test_support::PrivateSessionBus bus_;
  std::unique_ptr<test_support::StandInService> notifications_;
  std::optional<PageDriver> driver_;
};

TEST_F(DesktopCommandsTest, EachPlugInAnswersThePageAndExitEndsTheProgram) {
  const json ok_null = {{"ok", true}, {"value", nullptr}};
  EXPECT_EQ(call("plugin:os|platform"), (json{{"ok", true}, {"value", "linux"}}));
  EXPECT_EQ(call("plugin:os|locale"), (json{{"ok", true}, {"value", "de-AT"}}));

  // Links: through the shell, the opener and a click; a scheme outside the scope opens nothing.
  EXPECT_EQ(call("plugin:shell|open", {{"path", "https://example.test/shell"}}), ok_null);
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "mailto:help@example.test"}}), ok_null);
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
            (json{{"ok", false}, {"value", "open_url: not allowed to open url file:///etc/passwd"}}));
  EXPECT_EQ(driver_->run(click_blank_link), (json{{"ok", true}, {"value", "taken"}}));
  // The launcher runs detached: its record may come after the answers.
  const std::vector<std::string> links = {"https://example.test/shell", "mailto:help@example.test",
                                          "https://example.test/new%20window"};
  EXPECT_TRUE(test_support::eventually([&] { return opened().size() >= links.size(); }, step_timeout));
  EXPECT_EQ(opened(), links);

  EXPECT_EQ(call("plugin:notification|notify", {{"title", "Upload done"}, {"body", "3 photos"}}), ok_null);
  ASSERT_TRUE(notifications_->wait_for_calls(1));
  base::GCharsPtr shown(g_variant_print(notifications_->calls().at(0).parameters.get(), FALSE));
  EXPECT_NE(std::string(shown.get()).find("'Upload done', '3 photos'"), std::string::npos) << shown.get();

  // The page's exit never answers: the program ends with the page's code.
  const std::size_t exit_step = driver_->queue({{"cmd", "plugin:process|exit"}, {"args", {{"code", 7}}}});
  auto& program = driver_->program();
  auto status = program.wait_exit(step_timeout);
  ASSERT_TRUE(status) << "still running";
  EXPECT_TRUE(status->exited && status->code == 7) << test_support::describe(*status) << "\n" << program.standard_error();
  EXPECT_FALSE(driver_->outcome(exit_step, 0ms));
}

}  // namespace
