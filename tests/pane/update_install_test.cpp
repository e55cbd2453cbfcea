/*
 * Tests the updater's install path: reading the package kind from a marker, checking a download's
 * header against that kind, and running a package manager with privileges. The UpdateInstall
 * fixture points PATH at a folder of generated shell scripts, so every program the installer may
 * start is a script that logs its arguments and whether the package file existed. The tests then
 * compare those logs and the temporary folders left behind. Each table row clears the logs and,
 * where needed, the scripts, so rows cannot see each other's programs or output.
 */
#include "pane/plugins/updater/package_kind.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pane/plugins/updater/install.hpp"
#include "pane/plugins/updater/update.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using pane::updater::PackageKind;

// A code is exactly three upper-case letters after the whole prefix: "deb" in lower case, "DEBX"
// with a fourth letter, "DE" with only two, and a prefix whose first character is replaced by "X"
// all give nullopt.
TEST(PackageKind, ReadsTheCodeAfterTheFixedPrefix) {
  const std::string prefix(pane::updater::package_kind_prefix());
  struct Row {
    std::string marker;
    std::optional<PackageKind> kind;
  };
  const Row rows[] = {
      {prefix + "DEB", PackageKind::deb},   {prefix + "RPM", PackageKind::rpm},
      {prefix + "APP", PackageKind::appimage}, {prefix + "MSI", PackageKind::msi},
      {prefix + "NSS", PackageKind::nsis},  {prefix + "deb", std::nullopt},
      {prefix + "DEBX", std::nullopt},      {prefix + "DE", std::nullopt},
      {"X" + prefix.substr(1) + "DEB", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(pane::updater::package_kind_from_marker(row.marker), row.kind) << row.marker;
}

TEST(PackageKind, ThisProgramCarriesDebInAWholeMarker) {
  // The marker is checked at its full length of 27 characters, and package_kind() must read deb
  // from it.
  EXPECT_EQ(std::string_view(pane::updater::PACKAGE_KIND_MARKER).size(), 27u);
  EXPECT_EQ(pane::updater::package_kind(), PackageKind::deb);
}

}  // namespace

namespace {

namespace fs = std::filesystem;
using pane::updater::check_package_format;
using pane::updater::install_with_privileges;

// The deb sample's first 21 bytes are "!<arch>\n" (8) plus "debian-binary" (13), so the 21-byte
// cut passes and the 20-byte cut, which loses the final "y", is refused. The rpm sample is 4
// leading bytes plus 93 filler bytes, 97 in all; its 96-byte cut is refused, so an rpm needs more
// than 96 bytes. A deb padded past that length is still refused as rpm, because its leading bytes
// differ.
TEST(UpdatePackageFormat, RefusesFilesThatAreNotOfTheRoutesKind) {
  const std::string deb = "!<arch>\ndebian-binary   1.0";
  const std::string rpm = std::string("\xED\xAB\xEE\xDB") + std::string(93, 'r');
  const std::string appimage = "\x7F" "ELF" + std::string(200, 'a');
  struct Row {
    PackageKind kind;
    std::string bytes;
    bool accepted;
  };
  const Row rows[] = {
      {PackageKind::deb, deb, true},
      {PackageKind::deb, deb.substr(0, 21), true},  // the header alone is enough
      {PackageKind::deb, deb.substr(0, 20), false},
      {PackageKind::deb, rpm, false},
      {PackageKind::deb, appimage, false},
      {PackageKind::deb, "", false},
      {PackageKind::rpm, rpm, true},
      {PackageKind::rpm, rpm.substr(0, 96), false},
      {PackageKind::rpm, deb + std::string(100, 'd'), false},
  };
  for (const auto& row : rows) {
    auto verdict = check_package_format(row.kind, row.bytes);
    // The size identifies a failing row, since the rpm and ELF samples start with bytes that do
    // not print.
    EXPECT_EQ(verdict.has_value(), row.accepted) << row.bytes.size();
    if (!verdict) {
      // Every refusal carries this one message, whatever the reason.
      EXPECT_EQ(verdict.error().message, "invalid updater binary format");
    }
  }
}

// Stand-ins for pkexec, zenity, kdialog and sudo on a PATH that holds nothing else. Each records its
// arguments (the package path apart), whether the package was there, and what sudo -S read.
class UpdateInstall : public ::testing::Test {
 public:
  // PATH holds only bin_, so a program without a script there cannot be found at all. HOME and
  // TMPDIR point inside the temporary directory, and XDG_CACHE_HOME is dropped so the host's cache
  // folder never becomes a package location.
  void SetUp() override {
    fs::create_directories(bin_);
    fs::create_directories(tmp_);
    env_.set("PATH", bin_.string());
    env_.set("HOME", (dir_.path() / "home").string());
    env_.set("TMPDIR", tmp_.string());
    env_.unset("XDG_CACHE_HOME");
  }
  // Writes through dir_ using a path relative to it, adds the sh shebang, and sets owner-only rwx
  // so the script can be run.
  void stub(const std::string& name, const std::string& body) const {
    const auto path = bin_ / name;
    dir_.write(fs::relative(path, dir_.path()), "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
  }
  // Installer stand-in: exits with `status`, or `with_password` when called as "sudo -S".
  void installer(const std::string& name, int status, int with_password = 1) const {
    // The script logs its name and every argument except the last, which it takes as the package
    // path; it then notes whether that file exists and appends the path to packages_. Called as
    // "sudo -S dpkg -i <path>", it first reads one line from stdin and logs it as "stdin
    // [<line>]", then logs "sudo -S dpkg -i present" and exits with with_password. Any other call
    // exits with status.
    stub(name, fmt::format(R"(log={0}
if [ "$1" = "-S" ]; then IFS= read -r pw; printf 'stdin [%s]\n' "$pw" >> "$log"; code={3}; else code={2}; fi
printf '%s' {1} >> "$log"
for a in "$@"; do last="$a"; done
for a in "$@"; do [ "$a" = "$last" ] || printf ' %s' "$a" >> "$log"; done
if [ -f "$last" ]; then printf ' present\n' >> "$log"; else printf ' missing\n' >> "$log"; fi
printf '%s\n' "$last" >> {4}
exit $code
)", log_.string(), name, status, with_password, packages_.string()));
  }
  // Logs the name and each argument in brackets, prints `output` to stdout as the password answer,
  // and exits with status, so a non-zero status stands for a cancelled prompt.
  void dialog(const std::string& name, int status, const std::string& output = "") const {
    stub(name, fmt::format(R"(printf '%s' {0} >> {1}
for a in "$@"; do printf ' [%s]' "$a" >> {1}; done
printf '\n' >> {1}
printf '%s' '{2}'
exit {3}
)", name, log_.string(), output, status));
  }
  // A file that was never written gives an empty vector, which the tables use for "nothing ran".
  std::vector<std::string> lines(const fs::path& file) const {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // dir_ is declared before the paths below, so it exists when their initialisers call
  // dir_.path().
  test_support::TempDir dir_;
  test_support::ScopedEnv env_;
  fs::path bin_ = dir_.path() / "bin";
  fs::path tmp_ = dir_.path() / "tmp";
  fs::path log_ = dir_.path() / "log";
  fs::path packages_ = dir_.path() / "packages";
  fs::path executable_ = dir_.path() / "app" / "ombrelta";
};

// The rows trace this order. pkexec runs first. If it exits non-zero, zenity asks for a password,
// then kdialog if zenity fails. The answer is trimmed ("  hunter 2 \n" becomes "hunter 2", with
// the inner space kept) and fed to sudo -S. If that fails, plain sudo runs as a last resort. With
// no pkexec and no prompt program, plain sudo runs directly, and with no program at all the call
// fails without any log.
TEST_F(UpdateInstall, TriesPkexecThenAPromptedPasswordThenSudo) {
  struct Row {
    std::string name;
    std::function<void(const UpdateInstall&)> stubs;
    std::vector<std::string> log;
    std::string error;  // empty: installed; "os": the system's text for a program that is missing
  };
  const std::string zenity =
      "zenity [--password] [--title=Authentication Required] [--text=Enter your password to install the update:]";
  const std::string kdialog = "kdialog [--password] [Enter your password to install the update:]";
  const Row rows[] = {
      {"pkexec installs",
       [](const UpdateInstall& t) {
         t.installer("pkexec", 0);
         t.dialog("zenity", 0, "pw");
         t.installer("sudo", 0);
       },
       {"pkexec dpkg -i present"}, ""},
      {"cancelled pkexec, zenity password",
       [](const UpdateInstall& t) {
         t.installer("pkexec", 126);
         t.dialog("zenity", 0, "  hunter 2 \n");
         t.installer("sudo", 1, 0);
       },
       {"pkexec dpkg -i present", zenity, "stdin [hunter 2]", "sudo -S dpkg -i present"}, ""},
      {"cancelled zenity, kdialog password",
       [](const UpdateInstall& t) {
         t.installer("pkexec", 1);
         t.dialog("zenity", 1, "ignored");
         t.dialog("kdialog", 0, "secret\n");
         t.installer("sudo", 1, 0);
       },
       {"pkexec dpkg -i present", zenity, kdialog, "stdin [secret]", "sudo -S dpkg -i present"}, ""},
      {"no prompt program, last-resort sudo", [](const UpdateInstall& t) { t.installer("sudo", 0); },
       {"sudo dpkg -i present"}, ""},
      {"wrong password, last-resort sudo fails",
       [](const UpdateInstall& t) {
         t.installer("pkexec", 1);
         t.dialog("zenity", 0, "wrong");
         t.installer("sudo", 1, 1);
       },
       {"pkexec dpkg -i present", zenity, "stdin [wrong]", "sudo -S dpkg -i present", "sudo dpkg -i present"},
       "Failed to install package"},
      {"nothing to run", [](const UpdateInstall&) {}, {}, "os"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from an empty bin_ and no log or packages file, so a script from an earlier
    // row cannot answer.
    fs::remove_all(bin_);
    fs::create_directories(bin_);
    fs::remove(log_);
    fs::remove(packages_);
    row.stubs(*this);

    auto result = install_with_privileges("!<arch>\ndebian-binary package", "dpkg", "-i", "deb", executable_);
    if (row.error.empty()) {
      EXPECT_TRUE(result) << result.error().message;
    } else {
      ASSERT_FALSE(result);
      if (row.error == "os")
        EXPECT_NE(result.error().message.find("os error"), std::string::npos) << result.error().message;
      else
        EXPECT_EQ(result.error().message, row.error);
    }
    EXPECT_EQ(lines(log_), row.log);
    // Whatever the outcome, each path an installer saw is package.deb inside a folder directly
    // under TMPDIR named pane-update-deb-..., and that folder is removed before
    // install_with_privileges returns.
    for (const auto& package : lines(packages_)) {
      const fs::path path(package);
      EXPECT_EQ(path.filename(), "package.deb");
      EXPECT_EQ(path.parent_path().parent_path(), tmp_);
      EXPECT_TRUE(path.parent_path().filename().string().starts_with("pane-update-deb-"));
      EXPECT_FALSE(fs::exists(path.parent_path())) << "left behind: " << path.parent_path();
    }
    EXPECT_TRUE(fs::is_empty(tmp_));
  }
}

// The package folder goes in TMPDIR, else in XDG_CACHE_HOME, else next to the executable. A
// location whose parent does not exist is passed over. When none works, nothing runs and the error
// names the temporary directory.
TEST_F(UpdateInstall, PlacesThePackageInTheFirstFolderThatTakesIt) {
  const fs::path cache = dir_.path() / "cache";
  fs::create_directories(cache);
  fs::create_directories(executable_.parent_path());
  const fs::path missing = dir_.path() / "missing";
  struct Row {
    fs::path tmpdir;
    std::optional<fs::path> cache;
    fs::path executable;
    std::optional<fs::path> folder;  // nothing: no folder took it
  };
  const Row rows[] = {
      {tmp_, cache, executable_, tmp_},
      {missing, cache, executable_, cache},
      {missing, std::nullopt, executable_, executable_.parent_path()},
      {missing, missing / "cache", executable_, executable_.parent_path()},
      {missing, missing / "cache", missing / "ombrelta", std::nullopt},
  };
  // One succeeding pkexec script serves every row; only the folder choice varies.
  installer("pkexec", 0);
  for (const auto& row : rows) {
    fs::remove(packages_);
    env_.set("TMPDIR", row.tmpdir.string());
    if (row.cache)
      env_.set("XDG_CACHE_HOME", row.cache->string());
    else
      env_.unset("XDG_CACHE_HOME");
    // Deb bytes installed through rpm succeed here, so install_with_privileges does not check the
    // header itself. The extension argument names the file package.rpm.
    auto result = install_with_privileges("!<arch>\ndebian-binary package", "rpm", "-U", "rpm", row.executable);
    const auto packages = lines(packages_);
    if (!row.folder) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, "failed to create temporary directory");
      EXPECT_TRUE(packages.empty());
      continue;
    }
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(packages.size(), 1u);
    const fs::path path(packages[0]);
    EXPECT_EQ(path.filename(), "package.rpm");
    EXPECT_EQ(path.parent_path().parent_path(), *row.folder);
    EXPECT_FALSE(fs::exists(path.parent_path()));
  }
}

}  // namespace

namespace {

// install_update_of_kind checks the header against the kind first. A mismatch is refused with the
// format error, and the empty log shows that no program ran. A match goes to dpkg -i for deb and
// to rpm -U for rpm.
TEST_F(UpdateInstall, RoutesDebAndRpmToTheirPackageManagerAfterTheHeaderTest) {
  const std::string deb = "!<arch>\ndebian-binary package";
  const std::string rpm = std::string("\xED\xAB\xEE\xDB") + std::string(120, 'r');
  struct Row {
    PackageKind kind;
    std::string bytes;
    std::vector<std::string> log;
    std::string error;
  };
  const Row rows[] = {
      {PackageKind::deb, deb, {"pkexec dpkg -i present"}, ""},
      {PackageKind::rpm, rpm, {"pkexec rpm -U present"}, ""},
      {PackageKind::deb, rpm, {}, "invalid updater binary format"},
      {PackageKind::rpm, deb, {}, "invalid updater binary format"},
  };
  installer("pkexec", 0);
  for (const auto& row : rows) {
    fs::remove(log_);
    auto installed = pane::updater::install_update_of_kind(row.kind, row.bytes, executable_);
    if (row.error.empty()) {
      EXPECT_TRUE(installed) << installed.error().message;
    } else {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error().message, row.error);
    }
    EXPECT_EQ(lines(log_), row.log);
    EXPECT_TRUE(fs::is_empty(tmp_));
  }
}

}  // namespace
