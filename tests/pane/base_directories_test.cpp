// The base folders by name and by scope variable, from a home of the test's own.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pane/core/base_directories.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using pane::BaseDirectory;

class BaseDirectories : public ::testing::Test {
 protected:
  // Points HOME at a fresh temp folder and clears the XDG variables and TMPDIR, so each result
  // depends only on what the test sets.
  BaseDirectories() {
    env_.set("HOME", home_.path().string());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "XDG_BIN_HOME",
                             "TMPDIR"})
      env_.unset(name);
  }
  // "com.example.app" is the identifier that the app_* folders append.
  std::optional<fs::path> resolve(BaseDirectory directory) {
    return pane::resolve_base_directory(directory, "com.example.app");
  }
  test_support::TempDir home_;
  test_support::ScopedEnv env_;
};

// Every directory must map to a distinct name and back. Scope variables are uppercase and are a
// separate mapping from names.
TEST_F(BaseDirectories, NamesAndVariablesRoundTrip) {
  std::set<std::string_view> names;
  for (auto directory : pane::all_base_directories()) {
    const auto name = pane::base_directory_name(directory);
    names.insert(name);
    EXPECT_EQ(pane::base_directory_from_name(name), directory) << name;
  }
  // 24 distinct names: no two directories share a name.
  EXPECT_EQ(names.size(), 24u);
  EXPECT_EQ(pane::base_directory_from_variable("DOWNLOAD"), BaseDirectory::download);
  EXPECT_EQ(pane::base_directory_from_variable("APPLOCALDATA"), BaseDirectory::app_local_data);
  EXPECT_EQ(pane::base_directory_from_variable("EXE"), BaseDirectory::executable);
  // Both lookups are case-sensitive.
  EXPECT_FALSE(pane::base_directory_from_variable("download"));
  EXPECT_FALSE(pane::base_directory_from_name("Download"));
}

TEST_F(BaseDirectories, FoldersFromTheHomeTheXdgVariablesAndUserDirs) {
  const fs::path home = home_.path();
  // With only HOME set, the defaults are built under it.
  EXPECT_EQ(resolve(BaseDirectory::home), home);
  EXPECT_EQ(resolve(BaseDirectory::config), home / ".config");
  EXPECT_EQ(resolve(BaseDirectory::app_data), home / ".local/share/com.example.app");
  EXPECT_EQ(resolve(BaseDirectory::app_log), home / ".local/share/com.example.app/logs");
  EXPECT_EQ(resolve(BaseDirectory::app_cache), home / ".cache/com.example.app");
  EXPECT_EQ(resolve(BaseDirectory::download), home / "Downloads");
  // With TMPDIR unset, temp is /tmp.
  EXPECT_EQ(resolve(BaseDirectory::temp), fs::path("/tmp"));
  // Picture and runtime have no default and stay empty until user-dirs.dirs or XDG_RUNTIME_DIR
  // provide one.
  EXPECT_FALSE(resolve(BaseDirectory::picture));
  EXPECT_FALSE(resolve(BaseDirectory::runtime));

  // A relative XDG_CONFIG_HOME is ignored, so app_config below still uses HOME/.config.
  env_.set("XDG_CONFIG_HOME", "relative/ignored");
  env_.set("XDG_CACHE_HOME", "/var/cache/me");
  env_.set("XDG_RUNTIME_DIR", "/run/user/1000");
  // Written after the first lookups, yet picked up below, so the file is read when a folder is
  // resolved rather than once and kept. "$HOME" is expanded, and an absolute path is used as is.
  home_.write(".config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_DOWNLOAD_DIR=\"/srv/in\"\n");
  EXPECT_EQ(resolve(BaseDirectory::app_config), home / ".config/com.example.app");
  EXPECT_EQ(resolve(BaseDirectory::app_cache), fs::path("/var/cache/me/com.example.app"));
  EXPECT_EQ(resolve(BaseDirectory::runtime), fs::path("/run/user/1000"));
  EXPECT_EQ(resolve(BaseDirectory::picture), home / "Bilder");
  EXPECT_EQ(resolve(BaseDirectory::download), fs::path("/srv/in"));
}

}  // namespace
