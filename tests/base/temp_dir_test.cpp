// Temporary folders: made owner-only with a random name, removed with their content (and nothing beyond
// it) when dropped, kept when released.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "base/temp_dir.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(TempDir, OwnerOnlyRandomNamesRemovedWithTheirContent) {
  test_support::TempDir parent;
  const auto outside = parent.write("outside/keep.txt", "kept");
  fs::path first_path;
  {
    auto first = base::TempDir::create(parent.path(), "pkg-");
    auto second = base::TempDir::create(parent.path(), "pkg-");
    ASSERT_TRUE(first && second) << (first ? second.error().message : first.error().message);
    EXPECT_NE(first->path(), second->path());
    EXPECT_EQ(first->path().parent_path(), parent.path());
    EXPECT_TRUE(first->path().filename().string().starts_with("pkg-"));
    struct stat details;
    ASSERT_EQ(::stat(first->path().c_str(), &details), 0);
    EXPECT_EQ(details.st_mode & 0777, 0700u);

    first_path = first->path();
    fs::create_directories(first_path / "a/b");
    std::ofstream(first_path / "a/b/file") << "x";
    // A link to a folder outside is removed as a link; what it points to stays.
    fs::create_directory_symlink(outside.parent_path(), first_path / "a/link");

    base::TempDir moved = std::move(*first);  // ownership moves; the moved-from one removes nothing
    EXPECT_EQ(moved.path(), first_path);
  }
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(std::distance(fs::directory_iterator(parent.path()), fs::directory_iterator()), 1);  // only "outside"
}

TEST(TempDir, ReleaseKeepsTheFolderAndAMissingParentIsAnError) {
  test_support::TempDir parent;
  fs::path kept;
  {
    auto dir = base::TempDir::create(parent.path(), "keep-");
    ASSERT_TRUE(dir);
    kept = dir->release();
  }
  EXPECT_TRUE(fs::is_directory(kept));

  auto missing = base::TempDir::create(parent.path() / "absent", "x-");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

}  // namespace
