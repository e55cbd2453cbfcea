// The real program registers its URL scheme at start: the desktop entry in its (temporary) home and the
// two desktop programs, here stand-ins on a PATH that holds nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "tests/support/desktop_entry.hpp"
#include "tests/support/program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/x11.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto start_timeout = 60s;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

class ProgramSchemeRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/run-tests starts one)";
    fs::create_directories(temp_.path() / "home");
    fs::create_directories(temp_.path() / "bin");
  }

  // Writes an executable shell script under bin that appends one line, its name and then its
  // arguments, to the log, so the log shows which desktop programs ran, in what order and with
  // what.
  void stand_in(const std::string& name) const {
    const auto script = temp_.write("bin/" + name, "#!/bin/sh\necho \"" + name + " $*\" >> '" + log_path().string() +
                                                       "'\n");
    fs::permissions(script, fs::perms::owner_all);
  }

  // The caller's environment changes come first, then PATH set to the bin folder alone and a
  // target URL on the loopback address; a non-empty executable replaces the program's own path, as
  // the symbolic-link case needs.
  std::unique_ptr<test_support::ChildProcess> start(std::vector<test_support::EnvironmentChange> environment = {},
                                                    const fs::path& executable = {}) {
    environment.emplace_back("PATH", (temp_.path() / "bin").string());
    environment.emplace_back("OMBRELTA_TARGET_URL", "http://127.0.0.1:9");
    auto options = test_support::program_options(temp_.path() / "home", std::move(environment));
    if (!executable.empty()) options.executable = executable;
    return std::make_unique<test_support::ChildProcess>(options);
  }

  fs::path log_path() const { return temp_.path() / "log"; }
  fs::path applications() const { return temp_.path() / "home/.local/share/applications"; }
  // The entry under the home's XDG data folder; the xdg-mime line expected in the log names this
  // same file.
  fs::path entry() const { return applications() / "ombrelta-desktop-handler.desktop"; }

  test_support::TempDir temp_;
};

TEST_F(ProgramSchemeRegistration, WritesTheEntryAndRunsBothPrograms) {
  stand_in("update-desktop-database");
  stand_in("xdg-mime");
  const std::string program_path = fs::canonical(OMBRELTA_EXECUTABLE).string();
  const std::string appimage = (temp_.path() / "Ombrelta.AppImage").string();
  const fs::path link = temp_.path() / "other-name";
  fs::create_symlink(program_path, link);
  struct Case {
    const char* name;
    std::vector<test_support::EnvironmentChange> environment;
    fs::path executable;  // empty: the program itself
    std::string exec_path;
  };
  // With APPIMAGE set, the Exec line names that path, even though no file exists there; started
  // through the link, it names the link's target, the canonical program path.
  const Case cases[] = {
      {"plain", {}, {}, program_path},
      {"from an AppImage", {{"APPIMAGE", appimage}}, {}, appimage},
      {"through a symbolic link: names from its target", {}, link, program_path},
  };
  const std::string both = "update-desktop-database " + applications().string() +
                           "\nxdg-mime default ombrelta-desktop-handler.desktop x-scheme-handler/ombrelta\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing both before each case keeps one case's output from satisfying the next; removing a
    // missing file just returns false.
    fs::remove(log_path());
    fs::remove(entry());
    auto program = start(c.environment, c.executable);
    // The log is compared whole, so a missing, extra or repeated run fails the case.
    EXPECT_TRUE(test_support::eventually([&] { return read_text(log_path()) == both; }, start_timeout))
        << read_text(log_path()) << program->standard_error();
    EXPECT_EQ(read_text(entry()), "[Desktop Entry]\nType=Application\nName=Ombrelta\nExec=\"" + c.exec_path +
                                      "\" %u\nTerminal=false\nMimeType=x-scheme-handler/ombrelta\nNoDisplay=true\n");
  }
}

// The entry the program writes, opened through GLib, starts the AppImage with the link as its one argument.
TEST_F(ProgramSchemeRegistration, AnAppImageAtAPathWithShellCharactersGetsTheLinkAsOneArgument) {
  stand_in("update-desktop-database");
  stand_in("xdg-mime");
  // The folder name holds a single quote, a double-quoted variable, backticks and a backslash, and
  // each of these has to survive the Exec line's quoting.
  const fs::path appimage = temp_.path() / "it's \"$HOME\" `id` \\" / "Ombrelta.AppImage";
  const fs::path record = temp_.path() / "record";
  test_support::write_argument_recorder(appimage, record);
  auto program = start({{"APPIMAGE", appimage.string()}});
  // The test waits for the xdg-mime line before it reads the entry.
  ASSERT_TRUE(test_support::eventually([&] { return read_text(log_path()).find("xdg-mime") != std::string::npos; },
                                       start_timeout))
      << program->standard_error();

  // An ampersand, a command substitution, a semicolon and a space, all of which must reach the
  // AppImage unchanged, as one argument.
  const std::string link = "ombrelta://open?a=1&b=$(id);x y";
  EXPECT_EQ(test_support::desktop_entry_complaints(entry()), std::nullopt) << read_text(entry());
  ASSERT_EQ(test_support::launch_desktop_entry(entry(), link), std::nullopt) << read_text(entry());
  EXPECT_EQ(test_support::recorded_arguments(record, start_timeout),
            (std::vector<std::string>{appimage.string(), link}));
}

TEST_F(ProgramSchemeRegistration, WithoutTheDesktopProgramsTheProgramGoesOn) {
  // With update-desktop-database absent from PATH, the log must never appear, so xdg-mime never
  // runs either.
  stand_in("xdg-mime");  // not run: the first program is missing
  auto program = start();
  ASSERT_TRUE(test_support::x11::wait_for_window("Ombrelta", program->pid(), start_timeout))
      << program->standard_error();
  // Even so, the entry is written, and the program keeps running.
  EXPECT_TRUE(test_support::eventually([&] { return fs::exists(entry()); }, start_timeout));
  EXPECT_TRUE(program->running()) << program->standard_error();
  EXPECT_FALSE(fs::exists(log_path()));
}

}  // namespace
