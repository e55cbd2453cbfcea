#include "pane/plugins/deep_link/register_scheme.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "pane/core/app_core.hpp"
#include "pane/core/testing.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

using pane::deep_link::register_url_scheme;
using pane::deep_link::SchemeRegistrationInputs;

constexpr const char* EXECUTABLE = "/opt/ombrelta/ombrelta-desktop";
constexpr const char* ENTRY_NAME = "ombrelta-desktop-handler.desktop";
constexpr const char* FIRST_ENTRY =
    "[Desktop Entry]\nType=Application\nName=Ombrelta\nExec=\"/opt/ombrelta/ombrelta-desktop\" %u\n"
    "Terminal=false\nMimeType=x-scheme-handler/ombrelta\nNoDisplay=true\n";
constexpr const char* REWRITTEN_ENTRY =
    "[Desktop Entry]\nType=Application\nName=Ombrelta\nTerminal=false\nNoDisplay=true\n"
    "MimeType=x-scheme-handler/ombrelta\nExec=\"/opt/ombrelta/ombrelta-desktop\" %u\n";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A temporary home, and stand-ins for the two desktop programs on a PATH that holds nothing else.
// Each stand-in appends "name|arg|arg..." to one log, so order and arguments can be checked.
class SchemeRegistration : public ::testing::Test {
 protected:
  SchemeRegistration() {
    env.set("HOME", home().native());
    env.set("XDG_DATA_HOME", data_home().native());
    env.set("PATH", (temp.path() / "bin").native());
    fs::create_directories(temp.path() / "bin");
    fs::create_directories(home());
    stand_in("update-desktop-database", 0);
    stand_in("xdg-mime", 0);
  }

  fs::path home() const { return temp.path() / "home"; }
  fs::path data_home() const { return temp.path() / "data"; }
  fs::path applications() const { return data_home() / "applications"; }
  fs::path entry() const { return applications() / ENTRY_NAME; }

  void stand_in(const std::string& name, int status) const {
    const auto script = temp.write("bin/" + name, "#!/bin/sh\n{ printf '%s' '" + name + "'; for a in \"$@\"; do printf '|%s' \"$a\"; done; echo; } >> '" +
                                                      (temp.path() / "log").string() + "'\nexit " +
                                                      std::to_string(status) + "\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  void remove_stand_in(const std::string& name) const { fs::remove(temp.path() / "bin" / name); }

  std::string log() const { return read_text(temp.path() / "log"); }
  void clear_log() const { fs::remove(temp.path() / "log"); }
  std::string both_programs(const std::string& entry_name = ENTRY_NAME) const {
    return "update-desktop-database|" + applications().string() + "\nxdg-mime|default|" + entry_name +
           "|x-scheme-handler/ombrelta\n";
  }

  static SchemeRegistrationInputs inputs() { return {EXECUTABLE, std::nullopt, "Ombrelta"}; }

  test_support::TempDir temp;
  test_support::ScopedEnv env;
};

TEST_F(SchemeRegistration, FirstStartWritesTheEntryAndLaterStartsMoveMimeTypeAndExecLast) {
  const mode_t old_mask = umask(022);
  const auto first = register_url_scheme(inputs(), "ombrelta");
  umask(old_mask);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(read_text(entry()), FIRST_ENTRY);
  EXPECT_EQ(fs::status(entry()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(log(), both_programs());

  // The Exec line as read has lost its quotes, so it never equals the new one: every start rewrites.
  for (int start = 2; start <= 3; ++start) {
    SCOPED_TRACE(start);
    clear_log();
    ASSERT_TRUE(register_url_scheme(inputs(), "ombrelta").has_value());
    EXPECT_EQ(read_text(entry()), REWRITTEN_ENTRY);
    EXPECT_EQ(log(), both_programs());
  }
}

TEST_F(SchemeRegistration, NewEntryFromTheInputs) {
  struct Case {
    const char* name;
    SchemeRegistrationInputs inputs;
    const char* entry_name;
    const char* entry;
  };
  const Case cases[] = {
      {"AppImage on the Exec line, file name from the executable",
       {EXECUTABLE, "/home/u/Apps/Ombrelta x86_64.AppImage", "Ombrelta"}, ENTRY_NAME,
       "[Desktop Entry]\nType=Application\nName=Ombrelta\nExec=\"/home/u/Apps/Ombrelta x86_64.AppImage\" %u\n"
       "Terminal=false\nMimeType=x-scheme-handler/ombrelta\nNoDisplay=true\n"},
      {"invalid UTF-8 in the path replaced", {"/opt/o\xFF/om\xC3rel", std::nullopt, "Ombrelta"},
       "om\uFFFDrel-handler.desktop",
       "[Desktop Entry]\nType=Application\nName=Ombrelta\nExec=\"/opt/o\uFFFD/om\uFFFDrel\" %u\n"
       "Terminal=false\nMimeType=x-scheme-handler/ombrelta\nNoDisplay=true\n"},
      {"no product name: the entry file name", {EXECUTABLE, std::nullopt, std::nullopt}, ENTRY_NAME,
       "[Desktop Entry]\nType=Application\nName=ombrelta-desktop-handler.desktop\n"
       "Exec=\"/opt/ombrelta/ombrelta-desktop\" %u\nTerminal=false\nMimeType=x-scheme-handler/ombrelta\n"
       "NoDisplay=true\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_log();
    const auto result = register_url_scheme(c.inputs, "ombrelta");
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(read_text(applications() / c.entry_name), c.entry);
    EXPECT_EQ(log(), both_programs(c.entry_name));
    fs::remove(applications() / c.entry_name);
  }
}

TEST_F(SchemeRegistration, ExistingEntries) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::string exec = "Exec=\"/opt/ombrelta/ombrelta-desktop\" %u\n";
  const Case cases[] = {
      {"type put before an old MIME list",
       "[Desktop Entry]\nName=X\nMimeType=text/html;\nExec=/usr/bin/x\nType=Application\n",
       "[Desktop Entry]\nName=X\nType=Application\nMimeType=x-scheme-handler/ombrelta;text/html;\n" + exec},
      {"no MimeType key", "[Desktop Entry]\nName=X\n",
       "[Desktop Entry]\nName=X\nMimeType=x-scheme-handler/ombrelta;\n" + exec},
      {"only exact pieces count", "[Desktop Entry]\nMimeType=x-scheme-handler/ombrelta2;X-Scheme-Handler/ombrelta\n",
       "[Desktop Entry]\nMimeType=x-scheme-handler/ombrelta;x-scheme-handler/ombrelta2;X-Scheme-Handler/ombrelta\n" +
           exec},
      {"first values kept, repeats dropped, first such section only, others kept",
       "# note\nlead=1\n[Other]\nk=v\n[Desktop Entry]\nMimeType=x-scheme-handler/ombrelta\nExec=a\nName=N\n"
       "MimeType=text/plain;\nExec=b\n[Desktop Entry]\nExec=keep\n",
       "lead=1\n\n[Other]\nk=v\n\n[Desktop Entry]\nName=N\nMimeType=x-scheme-handler/ombrelta\n" + exec +
           "\n[Desktop Entry]\nExec=keep\n"},
      {"same Exec and type listed: untouched",
       "# mine\n[Desktop Entry]\nExec=\\\"/opt/ombrelta/ombrelta-desktop\\\" %u\nMimeType=a/b;x-scheme-handler/ombrelta\n"
       "Name=Y\n",
       "# mine\n[Desktop Entry]\nExec=\\\"/opt/ombrelta/ombrelta-desktop\\\" %u\nMimeType=a/b;x-scheme-handler/ombrelta\n"
       "Name=Y\n"},
      {"same Exec, type missing: written", "[Desktop Entry]\nExec=\\\"/opt/ombrelta/ombrelta-desktop\\\" %u\n",
       "[Desktop Entry]\nMimeType=x-scheme-handler/ombrelta;\n" + exec},
      {"sections of other names only: untouched", "[desktop entry]\nExec=x\n# kept\n[Other]\n",
       "[desktop entry]\nExec=x\n# kept\n[Other]\n"},
      {"not UTF-8: replaced", "[Desktop Entry]\nName=\xFF\n", FIRST_ENTRY},
      {"not parsable: replaced", "[Desktop Entry]\nnot a key line\n", FIRST_ENTRY},
      {"empty file: no section, untouched", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_log();
    temp.write(entry().lexically_relative(temp.path()), c.before);
    const auto result = register_url_scheme(inputs(), "ombrelta");
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(read_text(entry()), c.after);
    EXPECT_EQ(log(), both_programs());
  }
}

TEST_F(SchemeRegistration, RelativeDataHomeIsIgnored) {
  env.set("XDG_DATA_HOME", "relative/share");
  ASSERT_TRUE(register_url_scheme(inputs(), "ombrelta").has_value());
  const auto apps = home() / ".local/share/applications";
  EXPECT_EQ(read_text(apps / ENTRY_NAME), FIRST_ENTRY);
  EXPECT_EQ(log(), "update-desktop-database|" + apps.string() + "\nxdg-mime|default|" + ENTRY_NAME +
                       "|x-scheme-handler/ombrelta\n");
}

TEST_F(SchemeRegistration, Stops) {
  // Without the first program the second is not run, but the entry is already there.
  remove_stand_in("update-desktop-database");
  EXPECT_FALSE(register_url_scheme(inputs(), "ombrelta").has_value());
  EXPECT_EQ(read_text(entry()), FIRST_ENTRY);
  EXPECT_EQ(log(), "");

  stand_in("update-desktop-database", 0);
  remove_stand_in("xdg-mime");
  EXPECT_FALSE(register_url_scheme(inputs(), "ombrelta").has_value());
  EXPECT_EQ(log(), "update-desktop-database|" + applications().string() + "\n");

  // An entry that cannot be written: neither program runs.
  clear_log();
  stand_in("xdg-mime", 0);
  fs::remove(entry());
  fs::create_directories(entry());
  EXPECT_FALSE(register_url_scheme(inputs(), "ombrelta").has_value());
  EXPECT_EQ(log(), "");

  // No executable path: nothing written, nothing run.
  fs::remove_all(applications());
  EXPECT_FALSE(register_url_scheme({std::nullopt, "/a.AppImage", "Ombrelta"}, "ombrelta").has_value());
  EXPECT_FALSE(fs::exists(applications()));
  EXPECT_EQ(log(), "");
}

TEST_F(SchemeRegistration, FailureStatusesAreNoFailure) {
  stand_in("update-desktop-database", 1);
  stand_in("xdg-mime", 3);
  EXPECT_TRUE(register_url_scheme(inputs(), "ombrelta").has_value());
  EXPECT_EQ(log(), both_programs());
}

TEST_F(SchemeRegistration, InputsFromTheApplication) {
  auto app = pane::testing::make_detached_app();
  app.core().executable = EXECUTABLE;
  app.core().appimage = "/x.AppImage";
  app.core().context.config.product_name = "Ombrelta";
  const auto inputs = pane::deep_link::scheme_registration_inputs(app);
  EXPECT_EQ(inputs.executable, EXECUTABLE);
  EXPECT_EQ(inputs.appimage, "/x.AppImage");
  EXPECT_EQ(inputs.product_name, "Ombrelta");
  app.core().context.config.product_name.clear();
  EXPECT_FALSE(pane::deep_link::scheme_registration_inputs(app).product_name.has_value());

  ASSERT_TRUE(pane::deep_link::register_url_scheme(app, "ombrelta").has_value());
  EXPECT_NE(read_text(entry()).find("Exec=\"/x.AppImage\" %u\n"), std::string::npos);
}

}  // namespace
