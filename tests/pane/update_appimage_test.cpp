// The AppImage route: the new program from a tar.gz or from the bytes themselves, and the old file back
// at its path, byte for byte and with its mode, at every point where the replacement can fail.
#include "pane/plugins/updater/appimage.hpp"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pane/plugins/updater/update.hpp"
#include "tests/support/program.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using pane::updater::replace_appimage;

// The old program is a few dozen bytes, small enough to be written back under every limit used
// below.
const std::string old_program = "#!/bin/sh\necho old program\n";
// About 300 000 bytes: past the 100 000-byte file size limit of the write error rows; doubled
// (about 600 000) it overflows the 256k tmpfs, while one copy fits in the 1m one.
const std::string new_program = "#!/bin/sh\necho new program\n" + std::string(300000, '#') + "\n";

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns the permission bits with setuid, setgid and sticky, or 0 when stat fails, so a missing
// file never matches a mode.
unsigned mode_of(const fs::path& path) {
  struct stat details {};
  return stat(path.c_str(), &details) == 0 ? details.st_mode & 07777 : 0;
}

// Folders below `folder` that an installation left behind.
std::vector<std::string> leftovers(const fs::path& folder) {
  // Errors are ignored, so a missing folder yields an empty list.
  std::vector<std::string> found;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored))
    if (entry.path().filename().string().starts_with("pane-appimage-")) found.push_back(entry.path().string());
  return found;
}

class AppImageRoute : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(tmp_);
    fs::create_directories(cache_);
    fs::create_directories(app_ / "archive");
    // Points both candidate working folders into the test's own folder, where
    // `expect_nothing_left` looks.
    env_.set("TMPDIR", tmp_.string());
    env_.set("XDG_CACHE_HOME", cache_.string());
    place_old_program(0750);
  }
  void place_old_program(unsigned mode) const {
    // Truncates, so the old program replaces whatever an earlier row left at the target.
    std::ofstream(target_, std::ios::binary | std::ios::trunc) << old_program;
    fs::permissions(target_, static_cast<fs::perms>(mode));
  }
  // A gzip-compressed tar made by the system's tar of the files and links that `fill` puts in a folder,
  // with `order` (names in the folder) first when given.
  std::string archive(const std::function<void(const fs::path&)>& fill, std::vector<std::string> order = {"."}) const {
    const fs::path content = dir_.path() / "content";
    fs::remove_all(content);
    fs::create_directories(content);
    fill(content);
    const fs::path made = dir_.path() / "made.tar.gz";
    std::vector<std::string> argv = {"tar", "--no-recursion", "-C", content.string(), "-czf", made.string()};
    // With the default order tar gets "." and recurses over it; given names, each is added alone
    // in the given order, so a nested file needs its folder and its own path listed.
    if (order == std::vector<std::string>{"."}) argv.erase(argv.begin() + 1);
    argv.insert(argv.end(), order.begin(), order.end());
    // EXPECT rather than ASSERT, since this function returns a value; a failed tar yields whatever
    // `made` then holds.
    EXPECT_TRUE(test_support::run_tool(argv));
    return read_file(made);
  }
  static void file(const fs::path& path, const std::string& text, unsigned mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, static_cast<fs::perms>(mode));
  }
  void expect_old_program_in_place() const {
    EXPECT_EQ(read_file(target_), old_program);
    EXPECT_EQ(mode_of(target_), 0750u);
  }
  // Checks the temporary folder, the cache folder and the target's own folder, the three places a
  // working folder could be made.
  void expect_nothing_left() const {
    for (const auto& folder : {tmp_, cache_, app_}) EXPECT_EQ(leftovers(folder), std::vector<std::string>{});
  }

  // Declared first, so the path members below, which are built from `dir_.path()`, are initialized
  // after it.
  test_support::TempDir dir_;
  test_support::ScopedEnv env_;
  fs::path tmp_ = dir_.path() / "tmp";
  fs::path cache_ = dir_.path() / "cache";
  fs::path app_ = dir_.path() / "Applications";
  fs::path target_ = app_ / "Ombrelta.AppImage";
};

// The README, the folder and the symlink named .AppImage are passed over, and of the two regular
// .AppImage files the one that comes first in the archive wins, with the 0755 it has there.
TEST_F(AppImageRoute, UnpacksTheFirstAppImageFileOfAnArchiveWithItsMode) {
  const std::string bytes = archive([](const fs::path& content) {
    file(content / "README", "read me", 0644);
    fs::create_directories(content / "folder.AppImage");
    fs::create_symlink("/bin/sh", content / "link.AppImage");
    file(content / "bin" / "Ombrelta-0.2.1-x86_64.AppImage", new_program, 0755);
    file(content / "second.AppImage", "second", 0755);
  }, {"README", "folder.AppImage", "link.AppImage", "bin", "bin/Ombrelta-0.2.1-x86_64.AppImage", "second.AppImage"});
  auto replaced = replace_appimage(bytes, target_);
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_TRUE(read_file(target_) == new_program);
  EXPECT_EQ(mode_of(target_), 0755u);
  // The target is written as a file of its own, never as the archive's link.
  EXPECT_FALSE(fs::is_symlink(target_));
  expect_nothing_left();
}

// Bytes that are not an archive are written unchanged and keep the old file's 0750.
TEST_F(AppImageRoute, WritesOtherBytesAsTheyAreWithTheOldMode) {
  auto replaced = replace_appimage(new_program, target_);
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_TRUE(read_file(target_) == new_program);
  EXPECT_EQ(mode_of(target_), 0750u);
  expect_nothing_left();
}

TEST_F(AppImageRoute, PutsTheOldFileBackWhereverTheReplacementFails) {
  struct Row {
    std::string name;
    std::function<std::string(const AppImageRoute&)> bytes;
    std::string error;
    rlim_t file_size_limit = RLIM_INFINITY;  // a smaller one makes writing the new file fail
  };
  // Each row's bytes fail the replacement at a different step: no readable archive, only near-miss
  // names (wrong case, a further suffix, no name before the suffix), only a link, or a write past
  // the file size limit while unpacking or while writing plain bytes.
  const Row rows[] = {
      {"gzip signature, then no archive",
       [](const AppImageRoute&) { return std::string("\x1F\x8B\x08") + std::string(5000, '\x55'); },
       "binary for the current target not found in the archive"},
      {"archive without an AppImage",
       [](const AppImageRoute& t) {
         return t.archive([](const fs::path& content) {
           file(content / "Ombrelta.appimage", new_program, 0755);
           file(content / "Ombrelta.AppImage.txt", new_program, 0755);
           file(content / ".AppImage", new_program, 0755);
         });
       },
       "binary for the current target not found in the archive"},
      {"only a link named AppImage",
       [](const AppImageRoute& t) {
         return t.archive([](const fs::path& content) { fs::create_symlink("/bin/sh", content / "x.AppImage"); });
       },
       "binary for the current target not found in the archive"},
      {"write error while unpacking",
       [](const AppImageRoute& t) {
         return t.archive([](const fs::path& content) { file(content / "new.AppImage", new_program, 0755); });
       },
       "File too large (os error 27)", 100000},
      {"write error for plain bytes", [](const AppImageRoute&) { return new_program; }, "File too large (os error 27)",
       100000},
  };
  // Writing past the limit fails with EFBIG instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
  // Each row starts from the old program in place, since a row that fails partway could leave the
  // target changed.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    place_old_program(0750);
    const std::string bytes = row.bytes(*this);
    // The soft limit is lowered just around the call and restored right after, so the test's own
    // file writes are not limited.
    rlimit unlimited{}, limited{};
    getrlimit(RLIMIT_FSIZE, &unlimited);
    limited = unlimited;
    limited.rlim_cur = row.file_size_limit;
    setrlimit(RLIMIT_FSIZE, &limited);
    auto replaced = replace_appimage(bytes, target_);
    setrlimit(RLIMIT_FSIZE, &unlimited);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().message, row.error);
    expect_old_program_in_place();
    expect_nothing_left();
  }
}

// Runs `body` in a child process with a mount namespace of its own, in which a tmpfs with `options` is
// mounted on `mount_point`, so that nothing outside sees the mount. Returns what the body reported.
std::string in_private_tmpfs(const fs::path& mount_point, const char* options,
                             const std::function<std::string()>& body) {
  fs::create_directories(mount_point);
  int report[2];
  if (pipe(report) != 0) return "setup: no pipe";
  const pid_t child = fork();
  if (child < 0) return "setup: no child";
  if (child == 0) {
    close(report[0]);
    // A new mount namespace, with "/" made recursively private so the tmpfs mount does not
    // propagate out of it.
    const std::string outcome =
        unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options) != 0
            ? "setup: cannot mount"
            : body();
    (void)!write(report[1], outcome.data(), outcome.size());
    // `_exit` keeps the child from running the test framework's exit handlers.
    _exit(0);
  }
  // Closing the write end here lets the read below end once the child exits.
  close(report[1]);
  std::string outcome;
  char buffer[512];
  // Reads until end of file, which arrives when the child's write end closes at its exit.
  for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, got);
  close(report[0]);
  int status = 0;
  // Reaps the child; the outcome comes only from the pipe, and the exit status is not looked at.
  waitpid(child, &status, 0);
  return outcome;
}

// The target stays on the test folder's file system while TMPDIR is on a tmpfs, so the temporary
// folder is on another file system; the replacement still succeeds and leaves nothing in either
// folder.
TEST_F(AppImageRoute, PassesOverATemporaryFolderOnAnotherFileSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  const fs::path other = dir_.path() / "other";
  const auto outcome = in_private_tmpfs(other, "size=1m", [&] {
    // Set only in the child, so the parent's environment stays as the fixture made it.
    setenv("TMPDIR", other.c_str(), 1);
    auto replaced = replace_appimage(new_program, target_);
    std::string found = replaced ? "replaced" : replaced.error().message;
    found += read_file(target_) == new_program ? "|new" : "|old";
    found += leftovers(other).empty() && leftovers(cache_).empty() ? "|clean" : "|leftovers";

    // The next candidate, the cache folder, cannot take a folder: that ends the installation.
    place_old_program(0750);
    // A cache folder that does not exist gives the system's "No such file or directory" and the
    // old program stays with its mode.
    setenv("XDG_CACHE_HOME", (dir_.path() / "no-cache").c_str(), 1);
    replaced = replace_appimage(new_program, target_);
    found += "|" + (replaced ? std::string("replaced") : replaced.error().message);
    found += read_file(target_) == old_program && mode_of(target_) == 0750 ? "|intact" : "|changed";
    return found;
  });
  EXPECT_EQ(outcome, "replaced|new|clean|No such file or directory (os error 2)|intact");
  expect_nothing_left();
}

// The error is the system's own, and no file is created at the target's path.
TEST_F(AppImageRoute, AMissingTargetIsTheSystemsError) {
  fs::remove(target_);
  auto replaced = replace_appimage(new_program, target_);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(target_));
  expect_nothing_left();
}

// A full or read-only file system. The body reports the error text and what it found afterwards.
TEST_F(AppImageRoute, PutsTheOldFileBackOnAFullOrReadOnlyFileSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  const fs::path mount_point = dir_.path() / "small";
  // The same full tmpfs is mounted afresh in a new child for each case.
  for (const bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only" : "full");
    const auto outcome = in_private_tmpfs(mount_point, "size=256k", [&]() -> std::string {
      const fs::path target = mount_point / "Ombrelta.AppImage";
      // The target is on the small tmpfs too, so writing the new program is what runs out of room.
      file(target, old_program, 0750);
      setenv("TMPDIR", mount_point.c_str(), 1);
      // Remounted read-only after the old program is placed, so the old program is there to be
      // kept.
      if (read_only && mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return "setup: cannot remount";
      // About 600 000 bytes against 256k fails with "No space left on device"; on the read-only
      // mount the error is "Read-only file system", and in both the old file remains with nothing
      // left behind.
      auto replaced = replace_appimage(new_program + new_program, target);
      const bool intact = read_file(target) == old_program && mode_of(target) == 0750;
      return (replaced ? std::string("replaced") : replaced.error().message) + (intact ? "|intact" : "|changed") +
             (leftovers(mount_point).empty() ? "|clean" : "|leftovers");
    });
    EXPECT_EQ(outcome, read_only ? "Read-only file system (os error 30)|intact|clean"
                                 : "No space left on device (os error 28)|intact|clean");
  }
}

// The route follows the package kind: deb and rpm go to the package manager (tested with the installers'
// stand-ins in update_install_test), everything else replaces the file.
TEST_F(AppImageRoute, EveryKindButDebAndRpmReplacesTheFile) {
  using pane::updater::PackageKind;
  // The empty optional, a kind not known, takes the file route as well.
  for (const auto kind : {std::optional(PackageKind::appimage), std::optional(PackageKind::msi),
                          std::optional(PackageKind::nsis), std::optional<PackageKind>()}) {
    place_old_program(0750);
    auto installed = pane::updater::install_update_of_kind(kind, new_program, target_);
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_TRUE(read_file(target_) == new_program);
  }
}

}  // namespace
