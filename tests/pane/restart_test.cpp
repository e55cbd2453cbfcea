// The way out of build_and_run_app: what a restart relaunches, and, with a real process, the relaunch
// after a restart request, the main loop's exit code, no display, and a plug-in that fails to start.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pane/core/restart.hpp"
#include "pane/core/testing.hpp"
#include "pane/plugins/plugins.hpp"
#include "tests/support/plugin_call.hpp"
#include "tests/support/program.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using Strings = std::vector<std::string>;

// relaunch_command chooses the AppImage path when one is given, otherwise the executable,
// otherwise no command. The arguments pass through unchanged, including one with a space and an
// empty one.
TEST(RelaunchCommand, AppImageFirstThenTheExecutableWithTheArgumentsKept) {
  using Optional = std::optional<std::string>;
  const Strings arguments = {"ombrelta://open?a=1&b=2", "two words", ""};
  struct Case {
    Optional appimage, executable;
    Optional program;  // nothing: no relaunch
  };
  const Case cases[] = {
      {"/opt/Ombrelta.AppImage", "/tmp/.mount_x/usr/bin/ombrelta-desktop", "/opt/Ombrelta.AppImage"},
      {"/opt/Ombrelta.AppImage", std::nullopt, "/opt/Ombrelta.AppImage"},
      {std::nullopt, "/usr/bin/ombrelta-desktop", "/usr/bin/ombrelta-desktop"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appimage.value_or("-") + " " + c.executable.value_or("-"));
    auto command = pane::relaunch_command(c.appimage, c.executable, arguments);
    ASSERT_EQ(command.has_value(), c.program.has_value());
    if (command) {
      EXPECT_EQ(command->program, *c.program);
      EXPECT_EQ(command->arguments, arguments);
    }
  }
  // With no arguments there is still a command, and its argument list is empty.
  auto bare = pane::relaunch_command(std::nullopt, "/usr/bin/ombrelta-desktop", {});
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->arguments.empty());
}

// Start-up of a GTK program on a loaded machine can take a while; these are upper bounds only.
constexpr auto run_timeout = 60s;

// Runs the restart probe in an isolated home, with PANE_PROBE_MODE choosing its behaviour, and
// reads back the marker file it appends to. Tab-separated "start" lines carry program, pid and
// arguments; lines with a single field name the steps reached.
class ProbeProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The probe starts a GTK program, so it cannot run without an X display.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/run-tests starts one)";
  }

  // Later environment entries take the place of earlier ones. The AppImage test depends on this:
  // its extra APPIMAGE value replaces the unset entry made here.
  test_support::ChildOptions options(const std::string& mode, std::vector<test_support::EnvironmentChange> extra = {},
                                     Strings arguments = {}) const {
    test_support::ChildOptions options;
    options.executable = PANE_RESTART_PROBE;
    options.arguments = std::move(arguments);
    std::filesystem::create_directories(folder_.path() / "home");
    options.environment = test_support::isolated_home(folder_.path() / "home");
    // Without a session bus GLib would autolaunch one that outlives the test.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      options.environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder_.path() / "no-bus").string());
    // APPIMAGE is unset so that a value inherited from the test runner cannot send the relaunch to
    // some other file.
    options.environment.emplace_back("APPIMAGE", std::nullopt);
    options.environment.emplace_back("PANE_PROBE_MODE", mode);
    // Relaunched copies inherit this variable, so every start writes to the same marker.
    options.environment.emplace_back("PANE_PROBE_MARKER", marker().string());
    for (auto& change : extra) options.environment.push_back(std::move(change));
    return options;
  }

  std::filesystem::path marker() const { return folder_.path() / "marker"; }

  // The marker's lines, split at tabs.
  std::vector<Strings> lines() const {
    std::vector<Strings> result;
    std::ifstream in(marker());
    for (std::string line; std::getline(in, line);) {
      Strings fields;
      std::stringstream split(line);
      for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
      result.push_back(fields);
    }
    return result;
  }

  // Start lines hold [0] "start", [1] program, [2] pid and [3…] the arguments, as the AppImage
  // script below also writes them.
  std::vector<Strings> starts() const {
    std::vector<Strings> result;
    for (auto& line : lines())
      if (!line.empty() && line[0] == "start") result.push_back(line);
    return result;
  }

  // Step lines hold one field only, which tells them apart from start lines.
  std::vector<std::string> steps() const {
    std::vector<std::string> result;
    for (auto& line : lines())
      if (line.size() == 1) result.push_back(line[0]);
    return result;
  }

  // Runs the probe to its end, and waits until everything it started has closed its output too.
  test_support::ExitStatus run(ChildProcess& probe) const {
    // On timeout the whole process group is killed, so no relaunched copy is left running, and
    // that kill's status is returned.
    auto status = probe.wait_exit(run_timeout);
    if (!status) {
      ADD_FAILURE() << "the probe did not end; stderr:\n" << probe.standard_error();
      return probe.kill_group();
    }
    EXPECT_TRUE(probe.wait_for_end_of_output(run_timeout)) << "a relaunched process did not end";
    return *status;
  }

  test_support::TempDir folder_;
};

const Strings probe_arguments = {"ombrelta://open?x=1", "two words"};

// Expects two starts, each naming the canonical probe path with the same arguments. The first pid
// is the probe's own; the second belongs to a new process.
TEST_F(ProbeProcess, RestartRelaunchesTheSameExecutableWithTheSameArgumentsAndExitsWithZero) {
  ChildProcess probe(options("restart", {}, probe_arguments));
  auto status = run(probe);
  EXPECT_TRUE(status.success()) << test_support::describe(status) << "\n" << probe.standard_error();

  const std::string executable = std::filesystem::canonical(PANE_RESTART_PROBE).string();
  auto started = starts();
  ASSERT_EQ(started.size(), 2u);
  for (const auto& start : started) {
    // 3 + arguments: the "start" tag, the program and the pid come before the arguments.
    ASSERT_EQ(start.size(), 3 + probe_arguments.size());
    EXPECT_EQ(start[1], executable);
    EXPECT_EQ(Strings(start.begin() + 3, start.end()), probe_arguments);
  }
  EXPECT_EQ(started[0][2], std::to_string(probe.pid()));
  EXPECT_NE(started[1][2], started[0][2]);
  // The second one ran up to its own setup (which ends it without another restart).
  EXPECT_EQ(steps(), (Strings{"setup", "setup"}));
}

TEST_F(ProbeProcess, RestartStartsTheAppImageFileWhenOneIsRecorded) {
  const auto script = folder_.write("Ombrelta.AppImage",
                                    "#!/bin/sh\n"
                                    "line=\"start\tscript:$0\t$$\"\n"
                                    "for a in \"$@\"; do line=\"$line\t$a\"; done\n"
                                    "printf '%s\\n' \"$line\" >> \"$PANE_PROBE_MARKER\"\n");
  // owner_all makes the script executable, so the relaunch can run it directly.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);

  ChildProcess probe(options("restart", {{"APPIMAGE", script.string()}}, probe_arguments));
  auto status = run(probe);
  EXPECT_TRUE(status.success()) << test_support::describe(status) << "\n" << probe.standard_error();

  auto started = starts();
  ASSERT_EQ(started.size(), 2u);
  // The first start is still the probe itself; only the relaunch goes to the recorded AppImage.
  EXPECT_EQ(started[0][1], std::filesystem::canonical(PANE_RESTART_PROBE).string());
  EXPECT_EQ(started[1][1], "script:" + script.string());
  EXPECT_EQ(Strings(started[1].begin() + 3, started[1].end()), probe_arguments);
}

// In exit7 mode the main loop ends with code 7. The process exits with that code, starts once and
// reaches setup once.
TEST_F(ProbeProcess, ExitsWithTheMainLoopsExitCode) {
  ChildProcess probe(options("exit7", {}, probe_arguments));
  auto status = run(probe);
  EXPECT_TRUE(status.exited && status.code == 7) << test_support::describe(status) << "\n" << probe.standard_error();
  EXPECT_EQ(starts().size(), 1u);
  EXPECT_EQ(steps(), Strings{"setup"});
}

// With both display variables removed, GTK cannot start. The process aborts with GTK's message
// before any step is logged.
TEST_F(ProbeProcess, WithoutADisplayStartUpFails) {
  ChildProcess probe(options("exit7", {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}));
  auto status = run(probe);
  EXPECT_EQ(status.signal, SIGABRT) << test_support::describe(status);
  EXPECT_NE(probe.standard_error().find("Failed to initialize gtk backend!"), std::string::npos)
      << probe.standard_error();
  EXPECT_TRUE(steps().empty());
}

// In failing-plugin mode a plug-in called flaky fails with "bad settings". The process exits with
// code 3, its error text names both, and only the init steps up to flaky are logged.
TEST_F(ProbeProcess, AFailingPluginEndsTheBuildWithItsNameBeforeAnyLaterStep) {
  ChildProcess probe(options("failing-plugin"));
  auto status = run(probe);
  EXPECT_TRUE(status.exited && status.code == 3) << test_support::describe(status) << "\n" << probe.standard_error();
  const std::string error = probe.standard_error();
  EXPECT_NE(error.find("flaky"), std::string::npos) << error;
  EXPECT_NE(error.find("bad settings"), std::string::npos) << error;
  // The plug-ins after it are not initialised, and the ready step (windows, setup) never comes.
  EXPECT_EQ(steps(), (Strings{"init before", "init flaky"}));
}

// exit's code must parse as a 32-bit signed integer. A missing key, a string, a fraction and
// 4294967296 (2^32, above the largest i32) each get a "! " error answer, and the test process
// keeps running.
TEST(ProcessPlugin, ExitRefusesACodeThatIsNotAnI32AndKeepsRunning) {
  auto plugin = pane::plugins::make_process_plugin();
  auto app = pane::testing::make_detached_app();
  const std::pair<nlohmann::json, std::string> cases[] = {
      {nlohmann::json::object(), "! invalid args `code` for command `exit`: command exit missing required key code"},
      {{{"code", "1"}}, "! invalid args `code` for command `exit`: invalid type: string \"1\", expected i32"},
      {{{"code", 1.5}}, "! invalid args `code` for command `exit`: invalid type: floating point `1.5`, expected i32"},
      {{{"code", 4294967296}}, "! invalid args `code` for command `exit`: invalid value: integer `4294967296`, expected i32"},
  };
  for (const auto& [body, answer] : cases) EXPECT_EQ(test_support::call_plugin(*plugin, app, "exit", body).text(), answer);
}

// The process plug-in's commands end the process inside the call, after the clean-up (the page's handles
// go), never going back to the main loop; the plug-ins get no exit event.
TEST_F(ProbeProcess, PageExitEndsTheProcessWithItsCodeAfterTheCleanUp) {
  // In page-exit mode the page asks to exit with code 5. The steps end at the released handle with
  // no exit marker, and there is no second start.
  ChildProcess probe(options("page-exit", {}, probe_arguments));
  auto status = run(probe);
  EXPECT_TRUE(status.exited && status.code == 5) << test_support::describe(status) << "\n" << probe.standard_error();
  EXPECT_EQ(starts().size(), 1u);
  EXPECT_EQ(steps(), (Strings{"init marker", "setup", "handle released"}));
}

// When the page asks for a restart, the second start line names the canonical probe path with the
// original arguments. This is the same relaunch a restart from native code makes.
TEST_F(ProbeProcess, PageRestartRelaunchesWithTheSameArgumentsAndExitsWithZero) {
  ChildProcess probe(options("page-restart", {}, probe_arguments));
  auto status = run(probe);
  EXPECT_TRUE(status.success()) << test_support::describe(status) << "\n" << probe.standard_error();
  auto started = starts();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1][1], std::filesystem::canonical(PANE_RESTART_PROBE).string());
  EXPECT_EQ(Strings(started[1].begin() + 3, started[1].end()), probe_arguments);
  // The first start's clean-up ran before the second start's steps; the second one ends through its loop,
  // with the exit event.
  EXPECT_EQ(steps(), (Strings{"init marker", "setup", "handle released", "init marker", "setup", "exit marker"}));
}

}  // namespace
