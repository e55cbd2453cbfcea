/*
 * Tests the lookup of XDG user folders, the home folder and the data folder against files and
 * environment variables set up inside a temporary folder. The fixture points HOME at a home below
 * that folder and clears XDG_CONFIG_HOME and XDG_DATA_HOME, so each test starts from the default
 * locations. Each test then writes user-dirs.dirs files or changes the variables. It compares
 * base::user_dir, home_dir and data_home with the paths it expects.
 */
#include "base/xdg_user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

using test_support::ScopedEnv;

class XdgUserDirs : public ::testing::Test {
 protected:
  XdgUserDirs() {
    env.set("HOME", home().native());
    env.unset("XDG_CONFIG_HOME");
    env.unset("XDG_DATA_HOME");
  }
  fs::path home() const { return temp.path() / "home"; }
  // With XDG_CONFIG_HOME unset, this path below HOME is where user_dir reads its entries.
  void write_dirs_file(std::string_view content) const { temp.write("home/.config/user-dirs.dirs", content); }

  test_support::TempDir temp;
  ScopedEnv env;
};

TEST_F(XdgUserDirs, PicturesFolderFromTheFile) {
  struct Row {
    const char* name;
    std::optional<std::string> content;  // none: no file
    std::optional<fs::path> folder;      // relative: below the home folder
  };
  const Row rows[] = {
      {"no file", std::nullopt, std::nullopt},
      {"home-relative entry", "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n", "Pictures"},
      {"line without '='", "XDG_PICTURES_DIR \"$HOME/Pictures\"\n", std::nullopt},
      {"spaces and tabs around key and value", " \tXDG_PICTURES_DIR \t=\t \"$HOME/Bilder\" \t\n", "Bilder"},
      {"disabled with \"$HOME/\" alone", "XDG_PICTURES_DIR=\"$HOME/\"\n", std::nullopt},
      {"absolute entry", "XDG_PICTURES_DIR=\"/srv/photos\"", fs::path("/srv/photos")},
      {"relative entry is skipped", "XDG_PICTURES_DIR=\"Pictures\"\n", std::nullopt},
      {"backslash before a blank", "XDG_PICTURES_DIR=\"$HOME/My\\ Photos\"\n", "My Photos"},
      {"escaped quote in an absolute entry", "XDG_PICTURES_DIR=\"/a\\\"b\"\n", fs::path("/a\"b")},
      {"trailing backslash is dropped", "XDG_PICTURES_DIR=\"$HOME/x\\\"\n", "x"},
      {"value without quotes", "XDG_PICTURES_DIR=$HOME/Pictures\n", std::nullopt},
      {"a lone quote", "XDG_PICTURES_DIR=\"\n", std::nullopt},
      {"keys are case-sensitive and exact", "xdg_pictures_dir=\"/a\"\nXDG_PICTURES_DIRS=\"/b\"\n", std::nullopt},
      {"'=' inside the value", "XDG_PICTURES_DIR=\"/a=b\"\n", fs::path("/a=b")},
      {"first usable line wins",
       "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_PICTURES_DIR=\"$HOME/\"\n"
       "XDG_PICTURES_DIR=\"relative\"\nXDG_PICTURES_DIR=\"/first\"\nXDG_PICTURES_DIR=\"/second\"\n",
       fs::path("/first")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the previous row's file, so each row starts with no configuration and the "no file"
    // row really sees none.
    fs::remove_all(home());
    if (row.content) write_dirs_file(*row.content);
    // Joining with an absolute path replaces the left side, so home() / "/srv/photos" yields
    // "/srv/photos", while "Pictures" yields home()/Pictures.
    const auto expected = row.folder ? std::optional(home() / *row.folder) : std::nullopt;
    // user_dir takes the middle of the key: "PICTURES" reads XDG_PICTURES_DIR.
    EXPECT_EQ(base::user_dir("PICTURES"), expected);
  }
}

TEST_F(XdgUserDirs, ConfigurationFolderAndOtherNames) {
  write_dirs_file("XDG_PICTURES_DIR=\"$HOME/FromDotConfig\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  temp.write("elsewhere/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/FromXdgConfigHome\"\n");
  EXPECT_EQ(base::user_dir("DOWNLOAD"), home() / "Downloads");

  // An absolute XDG_CONFIG_HOME takes the place of ~/.config, so the other file's entry is now the
  // answer.
  env.set("XDG_CONFIG_HOME", (temp.path() / "elsewhere").native());
  EXPECT_EQ(base::user_dir("PICTURES"), home() / "FromXdgConfigHome");
  // A relative XDG_CONFIG_HOME does not count.
  const fs::path previous = fs::current_path();
  // Moving into the temporary folder makes the relative "elsewhere" name the real folder, so the
  // next expectation shows that the value is ignored rather than just not found.
  fs::current_path(temp.path());
  env.set("XDG_CONFIG_HOME", "elsewhere");
  EXPECT_EQ(base::user_dir("PICTURES"), home() / "FromDotConfig");
  fs::current_path(previous);
}

TEST_F(XdgUserDirs, HomeAndDataFolders) {
  EXPECT_EQ(base::home_dir(), home());
  EXPECT_EQ(base::data_home(), home() / ".local" / "share");
  // A relative XDG_DATA_HOME is ignored, like a relative XDG_CONFIG_HOME; an absolute one is used
  // as it stands.
  env.set("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(base::data_home(), home() / ".local" / "share");
  env.set("XDG_DATA_HOME", "/var/data");
  EXPECT_EQ(base::data_home(), fs::path("/var/data"));

  // An empty HOME falls back to the password database.
  env.set("HOME", "");
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(base::home_dir(), fs::path(entry->pw_dir));
}

}  // namespace
