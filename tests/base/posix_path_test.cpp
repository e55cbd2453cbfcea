#include "base/posix_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base::posix_path {
namespace {

struct TextCase {
  std::string path;
  std::string normalized, dir, base, ext;
};

// One row per path: what each operation makes of it.
const TextCase text_cases[] = {
    {"", ".", ".", "", ""},
    {"/", "/", "/", "", ""},
    {"//", "/", "/", "", ""},
    {".", ".", ".", ".", ""},
    {"..", "..", ".", "..", ""},
    {"./", "./", ".", ".", ""},
    {"../", "../", ".", "..", ""},
    {"/..", "/", "/", "..", ""},
    {"/../a/", "/a/", "/..", "a", ""},
    {"a", "a", ".", "a", ""},
    {"a/", "a/", ".", "a", ""},
    {"/a", "/a", "/", "a", ""},
    {"//a", "/a", "/", "a", ""},
    {"/a/b/", "/a/b/", "/a", "b", ""},
    {"/a//b", "/a/b", "/a", "b", ""},
    {"a//b/./c/..", "a/b", "a//b/./c", "..", ""},
    {"a/../..", "..", "a/..", "..", ""},
    {"a/../../b/", "../b/", "a/../..", "b", ""},
    {"/a/../../..", "/", "/a/../..", "..", ""},
    {"./a/./b", "a/b", "./a/.", "b", ""},
    {"...", "...", ".", "...", ""},
    {"a/.../b", "a/.../b", "a/...", "b", ""},
    {"/home/me/file.txt", "/home/me/file.txt", "/home/me", "file.txt", "txt"},
    {"/home/me/file.txt///", "/home/me/file.txt/", "/home/me", "file.txt", "txt"},
    {"archive.tar.gz", "archive.tar.gz", ".", "archive.tar.gz", "gz"},
    {"/a.b/c", "/a.b/c", "/a.b", "c", ""},
    {".profile", ".profile", ".", ".profile", ""},
    {".profile.bak", ".profile.bak", ".", ".profile.bak", "bak"},
    {"name.", "name.", ".", "name.", ""},
    {"b..", "b..", ".", "b..", ""},
    {"/Bilder/Überlauf.jpeg", "/Bilder/Überlauf.jpeg", "/Bilder", "Überlauf.jpeg", "jpeg"},
    {"a b/c d.e f", "a b/c d.e f", "a b", "c d.e f", "e f"},
};

TEST(PosixPath, TextOperations) {
  for (const auto& c : text_cases) {
    SCOPED_TRACE("path \"" + c.path + "\"");
    EXPECT_EQ(normalize(c.path), c.normalized);
    EXPECT_EQ(dirname(c.path), c.dir);
    EXPECT_EQ(basename(c.path), c.base);
    EXPECT_EQ(extname(c.path), c.ext);
    EXPECT_EQ(is_absolute(c.path), c.path.starts_with('/'));
    // Normalising never changes the meaning again.
    EXPECT_EQ(normalize(c.normalized), c.normalized);
  }
}

TEST(PosixPath, BasenameDropsAMatchingSuffixButNeverTheWholeName) {
  EXPECT_EQ(basename("/a/b.html", ".html"), "b");
  EXPECT_EQ(basename("/a/b.html/", ".html"), "b");
  EXPECT_EQ(basename("/a/b.html", "html"), "b.");
  EXPECT_EQ(basename("/a/b.html", ".htm"), "b.html");
  EXPECT_EQ(basename("/a/.html", ".html"), ".html");
  EXPECT_EQ(basename("/a/b.html", "b.html"), "b.html");
  EXPECT_EQ(basename("/", "/"), "");
}

TEST(PosixPath, JoinAndResolve) {
  struct Case {
    std::vector<std::string> parts;
    std::string joined, resolved;
  };
  const std::string cwd = "/work/here";
  const Case cases[] = {
      {{}, ".", "/work/here"},
      {{"", ""}, ".", "/work/here"},
      {{"a", "b"}, "a/b", "/work/here/a/b"},
      {{"a/", "/b/"}, "a/b/", "/b"},
      {{"/a", "", "b"}, "/a/b", "/a/b"},
      {{"a", "..", ".."}, "..", "/work"},
      {{"..", "..", "..", "x"}, "../../../x", "/x"},
      {{"/", "a", "/b", "c/"}, "/a/b/c/", "/b/c"},
      {{"a", "/"}, "a/", "/"},
      {{".", "./"}, "./", "/work/here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.parts));
    EXPECT_EQ(join(c.parts), c.joined);
    EXPECT_EQ(resolve(c.parts, cwd), c.resolved);
  }
  EXPECT_EQ(resolve(std::vector<std::string>{"a"}, "/"), "/a");
  EXPECT_EQ(resolve(std::vector<std::string>{}, "/"), "/");
}

}  // namespace
}  // namespace base::posix_path
